// The catalogue's in-memory form: one line per known image, addressed by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Character offset (from 0) at which a catalogue line's name begins.
constexpr std::size_t kNameOffset = 42;

struct RomEntry {
    std::string_view line;  // the whole catalogue line
    std::uint32_t crc = 0;  // its first 8 characters read as hexadecimal
    std::string_view name() const { return line.substr(kNameOffset); }
};

struct KnownRomTable {
    std::string text;  // owns the lines the entries point into (empty for the built-in catalogue)
    std::vector<RomEntry> entries;
    int size() const { return static_cast<int>(entries.size()); }
    bool loaded() const { return !entries.empty(); }
};
