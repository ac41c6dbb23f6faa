// A run of bytes in memory, one piece of what is hashed or written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct ByteSpan {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

}  // namespace platform
