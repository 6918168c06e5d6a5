#pragma once

// A sendmail on PATH for the windows' tests: it writes each recipient to a log and then waits
// while the hold file exists, so that a test can catch a run in the middle of a recipient.

#include "BurstFixture.h"
#include "MailTestSupport.h"

#include <QFile>
#include <QStringList>

namespace quire::test {

class HeldSendmail
{
public:
    explicit HeldSendmail(const QString &root)
        : m_log(root + QStringLiteral("/sent.log")), m_hold(root + QStringLiteral("/hold")),
          m_path(root + QStringLiteral("/bin"), true)
    {
        installSendmailScript(root + QStringLiteral("/bin"),
                              QStringLiteral("cat > /dev/null\nprintf '%s\\n' \"$3\" >> '%1'\n"
                                             "while [ -e '%2' ]; do sleep 0.02; done")
                                  .arg(m_log, m_hold));
    }
    ~HeldSendmail() { release(); } // a failing test must not leave a run waiting
    HeldSendmail(const HeldSendmail &) = delete;
    HeldSendmail &operator=(const HeldSendmail &) = delete;

    void hold() const { WorkingFolderFixture::writeFile(m_hold, "held"); }
    void release() const { QFile::remove(m_hold); }
    // The recipients handed to sendmail so far, in order.
    QStringList sent() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString m_log;
    QString m_hold;
    PathGuard m_path;
};

} // namespace quire::test
