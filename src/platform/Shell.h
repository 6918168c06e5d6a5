#pragma once

// The desktop shell: hands a link ("mailto:", "http://") or a local document to the program
// the desktop registered for it, without waiting for that program.

#include <QString>

namespace quire {

// Opens `target` with the desktop's default handler: a link as it stands, anything else as a
// local file path. True when the desktop accepted it; callers may ignore the result.
bool shellOpen(const QString &target);

} // namespace quire
