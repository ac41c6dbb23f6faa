// Memory the program holds but need not keep in use.
#pragma once

#include <cstddef>

namespace platform {

// The whole pages within `length` bytes from `start` (memory of the
// caller's own, from the heap) go back to the system while the caller
// keeps the memory: their contents are lost, and the next use of them
// is served fresh. Where the system has no such call, nothing happens.
void releasePages(void* start, std::size_t length);

}  // namespace platform
