/*
 * Turns off core dumps unless QUIRELINE_ALLOW_CORE is exactly "1", and reports whether every step
 * this platform has succeeded.
 */
#include "CoreDumps.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace quire {

bool turnOffCoreDumps()
{
    const char *allow = std::getenv("QUIRELINE_ALLOW_CORE");
    if (allow && std::strcmp(allow, "1") == 0)
        return false;
    bool off = true;
#if defined(__unix__)
    const rlimit none{0, 0};
    // The && keeps an earlier failure: off stays false once any step fails.
    off = setrlimit(RLIMIT_CORE, &none) == 0 && off;
#endif
#if defined(__linux__)
    off = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && off;
#endif
    return off;
}

} // namespace quire
