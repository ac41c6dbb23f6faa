// Image identification, the CRC-32 routine and the image buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct RunContext;

// Lengths accepted as an image: one 16 KiB bank behind the 16-byte header,
// up to 0x380800 bytes.
inline constexpr std::uint64_t kMinImageLength = 16400;
inline constexpr std::uint64_t kMaxImageLength = 3672064;

// The image buffer never grows beyond this, far above any accepted image:
// a larger claim (an archive member's stated size, a huge file) is refused.
inline constexpr std::size_t kImageBufferLimit = 64u * 1024 * 1024;

// Standard CRC-32 continued from `previous` (0 to start).
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length);

// Grows the image buffer to hold `length` bytes (old contents are lost).
// False when the buffer cannot hold `length` bytes afterwards: absent after
// a failed allocation (the next growth tries again), or `length` above
// kImageBufferLimit (the buffer is then left as it was).
bool growImageBuffer(RunContext& ctx, std::size_t length);

// True when `name` is read as the first part of a split image, further
// parts joined behind it (list and scan modes only).
bool joinsParts(const RunContext& ctx, const std::string& name);

// Reads (unless already unpacked), checks and identifies one image, and
// hands it on by mode. The identity CRC when the image was handed on,
// nothing when it was reported and skipped.
std::optional<std::uint32_t> identifyImage(RunContext& ctx, const std::string& name, std::uint64_t length);
