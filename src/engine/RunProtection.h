#pragma once

// A run that locks its recipients' PDFs with their passwords (RunState::protect): the
// recipients file read once before anything is written, and each file's lock.

#include "RunContext.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace quire {

// Whether the run about to start locks its files: as its front end asked, or as [Protect]
// Encrypt=1 of qln.ini asks of every run, whatever starts it (kept in `state.protect`).
bool runLocksFiles(RunState &state);

// The recipients file of `options` read: null with `problem` set when it cannot be read;
// `warning` set when others can read it.
std::shared_ptr<const RecipientPasswords> readPasswords(const ProtectOptions &options, QString *problem,
                                                        QString *warning);

// Reads the recipients file for a run that locks its PDFs, after its scan and before its
// review, into RunState::recipientPasswords (emptied otherwise). A file that cannot be read
// is told in a notice and stops the run (false) before anything is written or mailed; one
// that others can read gets one warning and the run goes on. A print run in automatic mode
// writes only the print set, which is never locked, and reads nothing.
bool readRunPasswords(RunContext &run);

// How `key`'s file is written: nullopt unlocked (the run does not lock its PDFs, or the key
// is the print set's); else locked with `password`, or, where the recipients file gives the
// key no password, not written at all for the reason in `refusal`.
struct FileLock
{
    QByteArray password;
    QString refusal;
};
std::optional<FileLock> fileLockFor(const RunState &desk, const QString &key);

} // namespace quire
