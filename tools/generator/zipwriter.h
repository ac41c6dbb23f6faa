// The generator's archives: members deflated at a chosen level (version
// needed to extract 2.0), Zstandard-compressed or stored, optionally with
// damaged compressed data.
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

// The whole archive. `damageAt` >= 0 flips bits in the compressed data of
// the first member at that offset (modulo its length), leaving every header
// intact, so that only unpacking fails. With `zstandard` the members that
// would be deflated are one Zstandard frame each (method 93, level 19, as
// set managers write them) instead.
Bytes buildZip(const std::vector<ZipMember>& members, int level, long damageAt = -1, bool zstandard = false);

}  // namespace gen
