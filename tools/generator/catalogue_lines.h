// The catalogue lines the generator draws its images from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gen {

// One KnownRomLine, as far as the generator needs it.
struct CatalogueLine {
    std::uint32_t crc = 0;
    std::uint8_t flags6Low = 0;  // V, B, T, 4 as header byte 6 bits 0..3
    int mapper = 0;
    int prg = 0;  // 16 KiB units (000..999 in the line); 0 when the size is unknown
    int chr = 0;  // 8 KiB units
    std::string name;
};

// Parses a line "crc8 VBT4 mapper3 sample8 sample8 prg3 chr3 name"; false
// when it does not have that form.
bool parseCatalogueLine(std::string_view line, CatalogueLine& out);

// Reads every line of the file (a "\r" before the newline is dropped). On a
// malformed line or a file that cannot be read, `error` says why and the
// result is empty.
std::vector<CatalogueLine> readCatalogue(const std::string& path, std::string& error);

}  // namespace gen
