// The read handle's ownership, the same on every system.
#include "platform/fs.h"

namespace platform {

ReadHandle::~ReadHandle() { close(); }

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = kClosed;
    }
    return *this;
}

}  // namespace platform
