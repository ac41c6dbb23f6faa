// A small ZIP writer (PKWARE APPNOTE): local headers, central directory and
// end record, members deflated with zlib or stored, no data descriptors, no
// extra fields, version needed to extract 2.0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gen {

using Bytes = std::vector<std::uint8_t>;

struct ZipMember {
    std::string name;
    Bytes data;
    bool deflate = true;
    bool text = false;  // sets the internal "text file" attribute
};

// Raw deflate (no zlib header) of `data` at `level` 1..9.
Bytes deflateRaw(const Bytes& data, int level);

// The whole archive. `damageAt` >= 0 flips bits in the compressed data of
// the first member at that offset (modulo its length), leaving every header
// intact, so that only unpacking fails.
Bytes buildZip(const std::vector<ZipMember>& members, int level, long damageAt = -1);

}  // namespace gen
