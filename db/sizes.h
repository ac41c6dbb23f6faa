// The size of each catalogue image without its header: the catalogue line
// has no room for it, and a DAT of the missing images must state it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

struct RunContext;

// Keyed by the catalogue CRC.
struct SizeTable {
    std::unordered_map<std::uint32_t, std::uint64_t> sizes;
    // The size of the image with this CRC; 0 when the table does not know it.
    std::uint64_t sizeOf(std::uint32_t crc) const {
        const auto found = sizes.find(crc);
        return found == sizes.end() ? 0 : found->second;
    }
};

// The size data carried inside the executable.
std::string_view embeddedSizeData();

// Parses size data: one line "<crc> <size>" per catalogue line, the CRC as
// 8 lower-case hexadecimal digits, the size in decimal digits. On a line not
// of that form, writes "<source>: line <n>: <what>" to `err` and returns false.
bool parseSizeData(std::string_view text, const std::string& source, SizeTable& table, std::FILE* err);

// The sizes of the catalogue in use: those of the data set in use
// (db/dataset.h), else the built-in data, each used only when its lines are the
// catalogue's (an override that is not, or cannot be read, is named on
// standard error). An empty table when neither can be used.
SizeTable loadSizeTable(RunContext& ctx);
