#include "common/memory_release.h"

#include "common/idle_release.h"
#include "common/worker_pool.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::common {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);  // see the header: malloc_trim gives back the main heap's top only
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // A heap's free top is given back only by returnFreedMemory, never by free() itself.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

MemoryHold holdFreedMemory() {
  static IdleRelease release(std::chrono::milliseconds(kQuietBeforeReturnMs), runInBackgroundAfter, returnFreedMemory);
  static char token;
  release.started();
  return MemoryHold(&token, [](void*) { release.finished(); });
}

}  // namespace qv::common
