#include "tools/generator/forge.h"

#include <zlib.h>

#include <array>

namespace gen {

namespace {

struct CrcTables {
    std::array<std::uint32_t, 256> table{};    // the standard byte table
    std::array<std::uint8_t, 256> byTopByte{};  // table index for each top byte of an entry
};

const CrcTables& tables() {
    static const CrcTables t = [] {
        CrcTables t;
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t r = n;
            for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
            t.table[n] = r;
            // The top bytes of the 256 entries are all different, which is
            // what makes one step of the register reversible.
            t.byTopByte[r >> 24] = static_cast<std::uint8_t>(n);
        }
        return t;
    }();
    return t;
}

// One step of the (uncomplemented) register backwards: the register before
// `byte` was fed, given the register after it.
std::uint32_t stepBack(std::uint32_t after, std::uint8_t byte) {
    const CrcTables& t = tables();
    std::uint8_t index = t.byTopByte[after >> 24];
    return ((after ^ t.table[index]) << 8) | static_cast<std::uint8_t>(index ^ byte);
}

}  // namespace

std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length) {
    return static_cast<std::uint32_t>(crc32_z(previous, data, length));
}

void forgeCrc(std::uint8_t* data, std::size_t length, std::size_t position, std::uint32_t target) {
    // Register (uncomplemented) after the bytes in front of the patch.
    std::uint32_t before = ~crc32(0, data, position);
    // Register needed right behind the patch: run the final register back
    // over the bytes that follow it.
    std::uint32_t after = ~target;
    for (std::size_t i = length; i > position + 4; --i) after = stepBack(after, data[i - 1]);
    // Feeding four bytes x into register r equals feeding four zero bytes
    // into r ^ x (little-endian), so x = r ^ (after, stepped back over four zeros).
    for (int k = 0; k < 4; ++k) after = stepBack(after, 0);
    std::uint32_t patch = before ^ after;
    for (int k = 0; k < 4; ++k) data[position + k] = static_cast<std::uint8_t>(patch >> (8 * k));
}

}  // namespace gen
