#pragma once

// The desktop shell: hands a link ("mailto:", "http://") or a local document to the program
// the desktop registered for it, without waiting for that program.

#include <QString>

#include <functional>

class QObject;

namespace quire {

// Opens `target` with the desktop's default handler: a link as it stands, anything else as a
// local file path. True when the desktop accepted it; callers may ignore the result.
bool shellOpen(const QString &target);

// Opens `target` as above and calls `failed` when nothing could show it: the desktop refused
// it at once, or the desktop's opener (xdg-open, where there is one on PATH) ended with an
// error, as it does when no browser or viewer is installed. `failed` runs on the calling
// thread, maybe later, and not at all once `context` is gone.
void shellOpen(const QString &target, QObject *context, std::function<void()> failed);

} // namespace quire
