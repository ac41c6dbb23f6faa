// The image being identified: the lengths an image may have, the buffer
// that holds it, and the CRC-32 routine that identifies it. Shared by the
// reading (candidates, archives, the read-ahead) and identification.
#pragma once

#include <cstddef>
#include <cstdint>

struct RunContext;
struct ImageBuffer;

// Lengths accepted as an image: one 16 KiB bank behind the 16-byte header,
// up to 0x380800 bytes.
inline constexpr std::uint64_t kMinImageLength = 16400;
inline constexpr std::uint64_t kMaxImageLength = 3672064;

// The image buffer never grows beyond this, far above any accepted image:
// a larger claim (an archive member's stated size, a huge file) is refused.
inline constexpr std::size_t kImageBufferLimit = 64u * 1024 * 1024;

// Standard CRC-32 continued from `previous` (0 to start).
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length);
// Started from a literal 0: where std::size_t is zlib's uInt (32-bit
// systems) zlib's crc32 would fit the call as well as the one above.
inline std::uint32_t crc32(int previous, const std::uint8_t* data, std::size_t length) {
    return crc32(static_cast<std::uint32_t>(previous), data, length);
}

// The CRC-32 of two pieces of data one after the other, from the first
// piece's CRC, the second's and the second's length.
std::uint32_t crc32Combined(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// Grows `image` to hold `length` bytes (old contents are lost): reallocated
// with 64 KiB of slack when `length` exceeds its recorded capacity. False
// when it cannot hold `length` bytes afterwards: absent after a failed
// allocation (the next growth tries again), or `length` above
// kImageBufferLimit (the buffer is then left as it was).
bool growBuffer(ImageBuffer& image, std::size_t length);

// Grows the run's image buffer to hold `length` bytes, as growBuffer does.
bool growImageBuffer(RunContext& ctx, std::size_t length);

