// The header search: finds the canonical header of an image the header
// database cannot describe, by trying every header of the small set of
// values that the dump catalogue's NES 2.0 headers are drawn from, and
// keeping those that, in front of the image's data, give the CRC of its
// headered twin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "db/ines.h"

namespace importer {

// The space searched, for an image of a given data length: bytes 0-3 the
// magic; PRG-ROM and CHR-ROM sizes powers of two that add up to the data
// length (PRG-ROM 16 KiB to 2 MiB, CHR-ROM none or 8 KiB to 2 MiB, in the
// unit counts of bytes 4 and 5); mapper 0 to 599 (bytes 6 to 8); submapper
// 0 to 7; byte 6 low nibble (mirroring, battery, four-screen) one of
// kSearchFlags; byte 7 the NES 2.0 identifier for the NES console; bytes 10
// and 11 (RAM sizes) and 15 (expansion device) one of the values below;
// timing 0 to 3; bytes 9, 13 and 14 zero.
inline constexpr int kSearchMappers = 600;
inline constexpr int kSearchSubmappers = 8;
inline constexpr std::uint8_t kSearchFlags[] = {0, 1, 2, 3, 8, 9, 10, 11};
inline constexpr std::uint8_t kSearchPrgRam[] = {0x00, 0x70, 0x07, 0x90, 0x77, 0x10};
inline constexpr std::uint8_t kSearchChrRam[] = {0, 7, 9, 5, 6};
inline constexpr int kSearchTimings = 4;
inline constexpr std::uint8_t kSearchDevices[] = {1, 2, 8, 0x2a, 0x21, 3, 0x20, 0};

// Whether a header lies in the space for this data length.
bool inSearchSpace(const InesHeader& header, std::uint64_t dataLength);

// How many headers the space holds for this data length.
std::uint64_t searchCandidates(std::uint64_t dataLength);

// One image to find a header for.
struct SearchEntry {
    std::uint64_t dataLength = 0;
    std::uint32_t identityCrc = 0;
    std::uint32_t headeredCrc = 0;
};

// What the search found for one image: how many headers of the space prove
// out, and the least of them (byte by byte).
struct SearchResult {
    std::size_t hits = 0;
    InesHeader header{};
};

// Tries every header of the space for each entry, on `threads` threads
// (at least one). The results come in the order of the entries, the same
// whatever the number of threads.
// Told the parts of the search done and the parts in all.
using SearchProgress = std::function<void(std::size_t done, std::size_t total)>;

// `progress`, when given, is called on the calling thread after each part
// it searched itself.
std::vector<SearchResult> searchHeaders(const std::vector<SearchEntry>& entries, unsigned threads,
                                        const SearchProgress& progress = {});

}  // namespace importer
