// CRC-32: the routine every image and archive member is checked and known
// by, and its arithmetic: what the CRC of a piece of data tells once another
// piece's CRC is taken away from it. An archive's directory gives each
// member's CRC-32 over all its bytes, while an image is known by the CRC of
// the bytes behind its header; the one follows from the other and the
// header's bytes, without reading the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The standard CRC-32 (reflected polynomial 0xEDB88320, preset and final
// complement) of the bytes of a data that follow its first `headLength`
// bytes, from the CRC-32 of the whole data (`wholeCrc`), those first bytes
// (`head`) and the whole data's length. The inverse of joining two CRCs
// (zlib's crc32_combine): whole = combine(crc(head), crc(rest), length of
// rest). None when the data is shorter than its head.
std::optional<std::uint32_t> crc32Behind(std::uint32_t wholeCrc, const std::uint8_t* head, std::size_t headLength,
                                         std::uint64_t wholeLength);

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
