// CRC-32 arithmetic: what the CRC of a piece of data tells once another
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
