#pragma once

// An xdg-open on PATH for the windows' tests, in the place of the desktop's: it writes each
// target it is handed to a log and ends with the status given. 0 is a browser or viewer that
// started; 3 is what xdg-open answers when it finds no program for the target, as on a
// machine without a browser.

#include "MailTestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace quire::test {

class OpenerStandIn
{
public:
    OpenerStandIn(const QString &root, int status)
        : m_log(root + QStringLiteral("/opened.log")), m_path(root + QStringLiteral("/opener-bin"))
    {
        const QString folder = root + QStringLiteral("/opener-bin");
        QDir().mkpath(folder);
        QFile script(folder + QStringLiteral("/xdg-open"));
        if (script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n")
                             .arg(m_log)
                             .arg(status)
                             .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The targets handed over so far, in order.
    QStringList opened() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString m_log;
    PathGuard m_path;
};

} // namespace quire::test
