#pragma once

// The programs hold the SMTP password and the OAuth2 tokens in memory; a core file of a crash
// would hold them too. Both programs call this first thing: it sets the core file size limit to
// 0 and marks the process not dumpable (which also keeps other processes of the same user from
// attaching to it or reading its memory). QUIRELINE_ALLOW_CORE=1 in the environment leaves both
// as they are, for debugging a crash.

namespace quire {

// True when core dumps were turned off, false when QUIRELINE_ALLOW_CORE=1 allowed them (or
// the system refused).
bool turnOffCoreDumps();

} // namespace quire
