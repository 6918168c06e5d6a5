#pragma once

namespace quire {

// Gives the memory the allocator holds free back to the system at once: after a step that let
// go of much (the reading of a long report's words), so that what the next step takes does not
// come on top of it. The allocator may hold on to freed memory for a while, or for the thread
// that freed it.
void returnFreeMemory();

} // namespace quire
