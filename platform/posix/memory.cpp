// POSIX: pages given back with madvise, the mapping kept.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace platform {

// Drops only the pages lying wholly inside the range, so neighbouring data that shares an edge
// page keeps its contents.
void releasePages(void* start, std::size_t length) {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || !start) return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    // The start rounds up and the end down: with 4096-byte pages, bytes 100 to 9000 give 4096 to
    // 8192.
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t end = (from + length) / page * page;
    if (end <= first) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace platform
