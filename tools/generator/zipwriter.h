// The generator's archives: members deflated at a chosen level or stored,
// version needed to extract 2.0, optionally with damaged compressed data.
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
// intact, so that only unpacking fails.
Bytes buildZip(const std::vector<ZipMember>& members, int level, long damageAt = -1);

}  // namespace gen
