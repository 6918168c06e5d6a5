#pragma once

// Files the program reads by a name it was given (a report, a template, the settings file)
// are read only when they are regular files: a FIFO, a device or a folder at that name is
// refused at once, with a reason, instead of blocking or reading without end.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <limits>

namespace quire {

enum class FileRead { Ok, Missing, Failed };

// Reads the whole regular file at path, at most limit bytes of it. Missing: nothing at that
// name (*error says so). Failed: it exists but is not a regular file, is larger than limit, or
// cannot be read; *error gives the reason in the system's words (without the path).
FileRead readRegularFile(const QString &path, QByteArray *bytes, QString *error,
                         qint64 limit = std::numeric_limits<qint64>::max());

// What one of the files the program reads whole may hold at most.
constexpr qint64 kTemplateLimit = 1024 * 1024;              // a message template
constexpr qint64 kCoverPageLimit = 100 * 1024 * 1024;       // header.pdf
constexpr qint64 kAttachmentLimit = 256 * 1024 * 1024;      // a recipient's file, to mail

// True when path names an existing regular file that can be opened for reading; else false
// with the reason (without the path) in *error. Opening does not wait on a FIFO.
bool checkRegularFile(const QString &path, QString *error);

// Whether others than the file's owner (its group, or anyone) may read the file at path.
bool othersCanRead(const QString &path);

// The system's words for an errno value ("No space left on device", ...).
QString systemError(int errnoValue);

// Whether a failure text ends in the system's words for a full disk or an exhausted quota:
// every later write to the same place would fail as well.
bool tellsOfFullDisk(const QString &failure);

// Why a write or flush through a Qt file failed: call with errno as it is right after the
// failed call (set to 0 before it). A write the system cut short (a disk that filled up
// midway) leaves the file without a reason of its own ("Unknown error"); errno still has it.
QString writeFailure(const QFileDevice &file, int errnoAfter);

} // namespace quire
