// CRC-32 (the ZIP/iNES polynomial, reflected 0xEDB88320) and its inversion:
// choosing four bytes of a buffer so that the buffer's CRC becomes a given value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gen {

// Standard CRC-32 continued from `previous` (0 to start).
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length);

// Overwrites data[position .. position+3] so that crc32(0, data, length)
// equals `target`. Needs position + 4 <= length. Every other byte stays.
void forgeCrc(std::uint8_t* data, std::size_t length, std::size_t position, std::uint32_t target);

}  // namespace gen
