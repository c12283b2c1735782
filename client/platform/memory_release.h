#pragma once

namespace platform {

// Large blocks (answers, arrays of records) get mappings of their own that go back to
// the system when freed. Otherwise the allocator raises that bound after the first large
// block is freed, and later ones land in the heap among long-lived records, where their
// pages stay resident after they are freed. Not at start-up: there, mapping every large
// block afresh costs more time than it saves memory.
void returnLargeBlocksWhenFreed();

// Hands the heap's free pages back to the system. After a large transient read (a long
// history parsed on a worker thread) the allocator keeps the freed pages mapped; this
// lets the resident size return to what is still in use. Takes a few milliseconds.
void releaseFreeMemory();
// The same on a worker thread, for the UI thread after it let go of a large structure.
void releaseFreeMemoryInBackground();

} // namespace platform
