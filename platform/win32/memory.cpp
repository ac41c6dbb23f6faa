// Windows: the heap's pages stay; the system trims a working set by itself.
#include "platform/memory.h"

namespace platform {

void releasePages(void*, std::size_t) {}

}  // namespace platform
