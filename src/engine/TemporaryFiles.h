#pragma once

// The temporary files the program writes beside its outputs (a save's file before it is
// renamed over the target, the run's copy of the cover page): short names whatever the
// output's name, carrying the id of the process that writes them, so that what a process left
// behind when it ended can be told apart from what a running one is still writing.

#include <QString>
#include <QStringList>

namespace quire {

// ".quireline-<process id>-<tag>.part". `tag` (letters and digits) tells apart the files of
// one process.
QString temporaryFileName(const QString &tag);

// Removes from `folder` every temporary file named as above whose process is no longer
// running. Files of running processes, and every other file, stay. Returns the names removed.
QStringList removeStaleTemporaries(const QString &folder);

} // namespace quire
