// The image being identified: the lengths an image may have and the buffer
// that holds it (its CRC-32 routine is core/crc.h's). Shared by the reading
// (candidates, archives, the read-ahead) and identification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "core/crc.h"

// Lengths accepted as an image: one 16 KiB bank behind the 16-byte header,
// up to 0x380800 bytes.
inline constexpr std::uint64_t kMinImageLength = 16400;
inline constexpr std::uint64_t kMaxImageLength = 3672064;

// Grows `image` to hold `length` bytes (old contents are lost): reallocated
// with 64 KiB of slack when `length` exceeds its recorded capacity. False
// when it cannot hold `length` bytes afterwards: absent after a failed
// allocation (the next growth tries again), or `length` above
// kImageBufferLimit (the buffer is then left as it was).
bool growBuffer(ImageBuffer& image, std::size_t length);

// Grows the run's image buffer to hold `length` bytes, as growBuffer does.
bool growImageBuffer(RunContext& ctx, std::size_t length);

