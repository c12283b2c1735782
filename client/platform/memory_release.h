#pragma once

namespace platform {

// Hands the heap's free pages back to the system. After a large transient read (a long
// history parsed on a worker thread) the allocator keeps the freed pages mapped; this
// lets the resident size return to what is still in use. Takes a few milliseconds.
void releaseFreeMemory();

} // namespace platform
