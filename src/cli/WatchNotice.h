#pragma once

// The folder watcher's notice of a run with failures, or of a report it could not run: one
// message to the address set as [Watch] NotifyAddress, with a short summary and the run's
// delivery report (CSV) or the reason (text) attached, through the mail path the runs use.

#include <QString>

namespace quire {

// Mails `subject` and `body` to `address` with the file at attachmentPath attached under its
// own name. False with `error` saying why when it was not sent.
bool mailRunNotice(const QString &address, const QString &subject, const QString &body,
                   const QString &attachmentPath, QString *error);

} // namespace quire
