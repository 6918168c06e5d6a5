/*
 * Creates the run log by opening a new hidden file beside the target and renaming it into place,
 * then appends UTF-8 lines ended by CR LF, throwing EngineError when a line cannot be written. The
 * constructor tries the given path first and the fallback path second, keeping a warning text when
 * the fallback was used. The banner and line helpers build the fixed texts the log is made of.
 */
#include "RunLog.h"

#include "Document.h"
#include "PrintableText.h"
#include "RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace quire {

namespace {

// A file name beside path that nothing else uses, created by this call (never an existing
// entry, never through a link). -1 with errno set when none can be made.
int createBeside(const QString &path, QString *tempPath)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString name = QFileInfo(path).fileName();
    // Up to 16 random names are tried; only EEXIST leads to another try, while success or any
    // other error returns at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        *tempPath = folder + QStringLiteral("/.") + name + u'.'
                    + QString::number(QRandomGenerator::system()->generate64(), 36);
        // O_EXCL with O_NOFOLLOW makes the open fail on any existing entry, a link included, so
        // the descriptor always belongs to a file this call made.
        const int fd = ::open(QFile::encodeName(*tempPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

RunLog::RunLog(const QString &path, const QString &fallbackPath)
{
    QString error;
    if (create(path, &error))
        return;
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // With no fallback, or a fallback that is the same file as path, no second try is made and the
    // error names the first failure.
    if (fallbackPath.isEmpty() || QFileInfo(fallbackPath).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
        throw EngineError(QStringLiteral("The run log %1 cannot be created in %2: %3")
                              .arg(QFileInfo(path).fileName(), folder, error)
                              .toStdString());
    QString fallbackError;
    if (!create(fallbackPath, &fallbackError))
        throw EngineError(QStringLiteral("The run log %1 cannot be created in %2 (%3) nor as %4 (%5)")
                              .arg(QFileInfo(path).fileName(), folder, error,
                                   QDir::toNativeSeparators(fallbackPath), fallbackError)
                              .toStdString());
    m_fallbackWarning = QStringLiteral("The run log %1 cannot be created in %2 (%3); it is written "
                                       "to %4 instead.")
                            .arg(QFileInfo(path).fileName(), folder, error,
                                 QDir::toNativeSeparators(fallbackPath));
}

bool RunLog::create(const QString &path, QString *error)
{
    QString tempPath;
    const int fd = createBeside(path, &tempPath);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    // The hidden name sits in the target's own folder, so the rename stays within one file system;
    // on failure the descriptor is closed and the hidden file removed.
    if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError(errno);
        ::close(fd);
        ::unlink(QFile::encodeName(tempPath).constData());
        return false;
    }
    m_path = path;
    // With AutoCloseHandle, m_file owns the descriptor once the open succeeds and closes it
    // itself.
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = m_file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

void RunLog::Writeline(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + QByteArrayLiteral("\r\n");
    // errno is reset so that writeFailure reports only an error of this write or flush; the flush
    // hands every line to the system as soon as it is written.
    errno = 0;
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        throw EngineError(QStringLiteral("The run log %1 cannot be written: %2")
                              .arg(m_path, writeFailure(m_file, errno))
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
    // Time-zone fields ("t" runs) and the blanks before them are dropped, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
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
    // The key goes through printableText before it is put in the line.
    return QStringLiteral("*** Email Processed **** ----->") + printableText(key);
}

} // namespace quire
