/*
 * Opens files through POSIX descriptors, so the type check and the read apply to the same opened
 * file. Reads a file whole under a size cap and turns errno values into the system's error texts.
 * openRegular is shared by readRegularFile and checkRegularFile; the other functions build or
 * classify error texts.
 */
#include "RegularFile.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quire {

namespace {

// An open descriptor of the regular file at path, or -1 with *error (and *missing) set.
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is taken off again for a
// regular file, where it means nothing anyway.
int openRegular(const QString &path, QString *error, bool *missing)
{
    *missing = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        *error = systemError(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = systemError(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder, not a file")
                                       : QStringLiteral("it is not a regular file");
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

bool othersCanRead(const QString &path)
{
    struct stat info {};
    // stat follows symbolic links; a path that cannot be looked up gives false.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0
           && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

QString systemError(int errnoValue)
{
    return qt_error_string(errnoValue);
}

bool tellsOfFullDisk(const QString &failure)
{
    // Matched on the end of the text, so a failure that begins with context and ends with the
    // system's reason still counts.
    return failure.endsWith(systemError(ENOSPC)) || failure.endsWith(systemError(EDQUOT));
}

QString writeFailure(const QFileDevice &file, int errnoAfter)
{
    return errnoAfter != 0 ? systemError(errnoAfter) : file.errorString();
}

FileRead readRegularFile(const QString &path, QByteArray *bytes, QString *error, qint64 limit)
{
    bool missing = false;
    const int fd = openRegular(path, error, &missing);
    if (fd < 0)
        return missing ? FileRead::Missing : FileRead::Failed;
    const auto tooLarge = [&] {
        *error = limit % (1024 * 1024) == 0
            ? QStringLiteral("it is larger than %1 MB").arg(limit / (1024 * 1024))
            : QStringLiteral("it is larger than %1 bytes").arg(limit);
        ::close(fd);
        return FileRead::Failed;
    };
    struct stat info {};
    // When fstat fails the early check is skipped, and the loop still enforces the limit.
    if (::fstat(fd, &info) == 0 && info.st_size > limit)
        return tooLarge();
    QByteArray content;
    char buffer[65536];
    for (;;) {
        // The check comes before each read, so content can pass the limit by up to one buffer
        // before it fails.
        if (content.size() > limit) // a file that grows while it is read
            return tooLarge();
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = systemError(errno);
            ::close(fd);
            return FileRead::Failed;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    *bytes = content;
    return FileRead::Ok;
}

bool checkRegularFile(const QString &path, QString *error)
{
    bool missing = false;
    // Opens and closes at once, so the same missing, folder and non-regular checks run without
    // reading anything.
    const int fd = openRegular(path, error, &missing);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace quire
