#include "FreeMemory.h"

#include <malloc.h>

// mimalloc's, when the program is linked with it (the programs are; the sanitizer builds and
// the tests are not): then it, not the C library, holds the freed memory.
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace quire {

void returnFreeMemory()
{
    if (mi_collect)
        mi_collect(true);
    else
        malloc_trim(0);
}

} // namespace quire
