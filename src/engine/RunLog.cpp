#include "RunLog.h"

#include "Document.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace quire {

RunLog::RunLog(const QString &path) : m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EngineError(QStringLiteral("The run log %1 cannot be created: %2")
                              .arg(path, m_file.errorString())
                              .toStdString());
}

void RunLog::Writeline(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + QByteArrayLiteral("\r\n");
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        throw EngineError(QStringLiteral("The run log %1 cannot be written: %2")
                              .arg(m_file.fileName(), m_file.errorString())
                              .toStdString());
}

QString RunLog::startBanner()
{
    return QStringLiteral("======== Quireline: processing started ========");
}

QString RunLog::timeLine()
{
    // The general date-and-time form: the short date and the time with seconds, in the
    // system's own notation (its long time form without the time zone).
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return QStringLiteral("Time :") + locale.toString(now.date(), QLocale::ShortFormat)
        + u' ' + locale.toString(now.time(), timeFormat.trimmed());
}

QString RunLog::recipientsBanner()
{
    return QStringLiteral("======== Recipients processed ========");
}

QString RunLog::recipientLine(const QString &key)
{
    return QStringLiteral("*** Email Processed **** ----->") + key;
}

} // namespace quire
