// CRC-32 arithmetic over polynomials modulo the CRC polynomial, in the
// reflected bit order of the standard CRC-32: bit 31 of a word is the
// coefficient of x^0, bit 0 that of x^31.
//
// Appending n zero bytes to a data multiplies its (unconditioned) CRC by
// x^(8n); the preset and final complement of the two pieces cancel out, so
//   crc(A + B) = crc(A) * x^(8 len(B)) xor crc(B)
// and crc(B) is crc(A + B) xor crc(A) * x^(8 len(B)).
#include "core/crc.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>

namespace {

constexpr std::uint32_t kPolynomial = 0xedb88320;  // reflected
constexpr std::uint32_t kOne = 0x80000000;          // x^0

// a * b modulo the polynomial.
constexpr std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;  // b * x
    }
    return product;
}

// x^(2^k) modulo the polynomial, for k from 0 to 63: each the square of the one before.
constexpr std::array<std::uint32_t, 64> kPowersOfTwo = [] {
    std::array<std::uint32_t, 64> powers{};
    powers[0] = kOne >> 1;  // x^1
    for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = multiplyModulo(powers[k - 1], powers[k - 1]);
    return powers;
}();

// x^(8 n) modulo the polynomial: the factor that appending n bytes applies.
std::uint32_t shiftByBytes(std::uint64_t n) {
    std::uint32_t power = kOne;
    for (std::size_t k = 3; n != 0 && k < kPowersOfTwo.size(); n >>= 1, ++k)
        if (n & 1) power = multiplyModulo(kPowersOfTwo[k], power);
    return power;
}

// The CRC-32 of a few bytes, one bit at a time.
std::uint32_t crc32OfFew(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
    }
    return ~crc;
}

}  // namespace

std::optional<std::uint32_t> crc32Behind(std::uint32_t wholeCrc, const std::uint8_t* head, std::size_t headLength,
                                         std::uint64_t wholeLength) {
    if (wholeLength < headLength) return std::nullopt;
    return wholeCrc ^ multiplyModulo(shiftByBytes(wholeLength - headLength), crc32OfFew(head, headLength));
}

// The table-driven byte-wise form and libdeflate's crc32 share one contract
// (reflected 0xEDB88320, preset and final complement, continued from
// `previous`, 0 for no data); libdeflate's folds many bytes per step with
// carry-less multiplication and is many times faster on whole images.
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length) {
    if (!data) return 0;
    return libdeflate_crc32(previous, data, length);
}

std::uint32_t crc32Combined(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Image lengths fit the 32-bit offsets of every zlib build.
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}
