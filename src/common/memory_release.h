#pragma once

#include <memory>

namespace qv::common {

// Photos pass through the station as buffers of tens of megabytes (decoded pixels, slides,
// previews, JPEGs, upload bodies), made and freed on whichever worker thread handles them. Called
// once at start, before any thread but the main one runs: every thread allocates from one heap,
// buffers up to 32 MiB (the most the C library allows) come from it, and memory freed there stays
// there until returnFreedMemory hands it back. While photos keep coming, each one reuses the pages
// the one before it touched instead of faulting in fresh ones (a fresh page costs a fault and its
// zeroing: on a virtual machine about 10 us each, which made a third of a photo's preparing). One
// heap, because the C library hands back the free top of the main heap only: memory kept in the
// heaps of other threads would stay resident. Both thresholds are fixed, so the library never
// moves them.
void keepFreedMemoryForReuse();

// Hands memory freed in the threads' heaps back to the system.
void returnFreedMemory();

// Work that makes and frees photo-sized buffers (preparing a photo, an upload's body) holds one of
// these while it runs. When the last hold ends and none starts for kQuietBeforeReturnMs, the freed
// memory is handed back (on the background pool, timed by the main loop): a burst of photos keeps
// its buffers from one photo to the next and leaves nothing resident once it is over.
using MemoryHold = std::shared_ptr<void>;
MemoryHold holdFreedMemory();
inline constexpr int kQuietBeforeReturnMs = 2000;

}  // namespace qv::common
