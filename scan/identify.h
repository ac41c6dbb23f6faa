// Image identification, the CRC-32 routine and the image buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RunContext;

// Standard CRC-32 continued from `previous` (0 to start).
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length);

// Grows the image buffer to hold `length` bytes (old contents are lost).
// False when the buffer is absent afterwards.
bool growImageBuffer(RunContext& ctx, std::size_t length);

// Reads (unless already unpacked), checks and identifies one image.
void identifyImage(RunContext& ctx, const std::string& name, std::uint64_t length);
