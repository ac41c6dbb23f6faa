// The catalogue's in-memory form: one line per known image, addressed by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rows.h"

// Character offset (from 0) at which a catalogue line's name begins.
constexpr std::size_t kNameOffset = 42;

struct RomEntry {
    std::string_view line;  // the whole catalogue line
    std::uint32_t crc = 0;  // its first 8 characters read as hexadecimal
    std::string_view name() const { return line.substr(kNameOffset); }
};

// An entry's CRC and index, for finding entries by CRC.
struct CrcSlot {
    std::uint32_t crc = 0;
    std::int32_t index = 0;
    friend bool operator==(const CrcSlot&, const CrcSlot&) = default;
    friend bool operator<(const CrcSlot& a, const CrcSlot& b) {
        return a.crc != b.crc ? a.crc < b.crc : a.index < b.index;
    }
};

struct KnownRomTable {
    std::string text;  // owns the lines the entries point into (empty for the built-in catalogue)
    Rows<RomEntry> entries;
    Rows<CrcSlot> byCrc;  // every entry, sorted by CRC, then index
    int size() const { return static_cast<int>(entries.size()); }
    bool loaded() const { return !entries.empty(); }
};
