// CRC-32 arithmetic: the CRC of the bytes behind a data's head, from the
// whole data's CRC and the head alone, checked against CRCs taken over the
// bytes themselves (libdeflate's, and zlib's way of joining two CRCs).
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>

#include "core/crc.h"
#include "support/support.h"

namespace {

test::Bytes randomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    test::Bytes data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

TEST(CrcBehind, TakesTheHeadOutOfTheWholeCrc) {
    // Lengths around the head, around zlib's and libdeflate's block sizes,
    // and those of images.
    const std::size_t lengths[] = {16, 17, 18, 31, 32, 33, 64, 255, 256, 1000, 4096, 16400, 65552, 131088, 262160,
                                   3672064};
    std::uint32_t seed = 1;
    for (std::size_t length : lengths) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << length << " round " << round);
            const test::Bytes data = randomBytes(length, seed++);
            const std::uint32_t whole = libdeflate_crc32(0, data.data(), data.size());
            const std::uint32_t behind = libdeflate_crc32(0, data.data() + 16, data.size() - 16);
            EXPECT_EQ(crc32Behind(whole, data.data(), 16, length), behind);
            EXPECT_EQ(test::referenceCrc(data.data() + 16, length - 16), behind);
            // zlib's join of the two pieces gives the whole CRC back.
            const auto head = static_cast<std::uint32_t>(::crc32(0, data.data(), 16));
            EXPECT_EQ(crc32_combine(head, behind, static_cast<z_off_t>(length - 16)), whole);
        }
    }
}

TEST(CrcBehind, AnyHeadLengthAndLengthsBeyondFourGibibytes) {
    const test::Bytes data = randomBytes(5000, 99);
    const std::uint32_t whole = libdeflate_crc32(0, data.data(), data.size());
    for (std::size_t head : {0, 1, 7, 16, 100, 4999, 5000}) {
        SCOPED_TRACE(head);
        EXPECT_EQ(crc32Behind(whole, data.data(), head, data.size()),
                  libdeflate_crc32(0, data.data() + head, data.size() - head));
    }
    // Lengths no buffer here holds: the same arithmetic as zlib's join,
    // where zlib's offsets are 64 bits wide.
    if constexpr (sizeof(z_off_t) >= 8) {
        for (std::uint64_t rest : {std::uint64_t{1} << 32, (std::uint64_t{1} << 33) + 12345}) {
            SCOPED_TRACE(rest);
            const auto headCrc = static_cast<std::uint32_t>(::crc32(0, data.data(), 16));
            const std::uint32_t behind = 0x1234abcd;  // any CRC the rest may have
            const auto joined = static_cast<std::uint32_t>(crc32_combine(headCrc, behind, static_cast<z_off_t>(rest)));
            EXPECT_EQ(crc32Behind(joined, data.data(), 16, rest + 16), behind);
        }
    }
}

TEST(CrcBehind, DataShorterThanItsHeadHasNoCrcBehindIt) {
    const test::Bytes data = randomBytes(16, 5);
    for (std::size_t length = 0; length < 16; ++length) {
        const std::uint32_t whole = libdeflate_crc32(0, data.data(), length);
        EXPECT_EQ(crc32Behind(whole, data.data(), 16, length), std::nullopt) << length;
    }
    // Exactly the head: nothing behind it, whose CRC is 0.
    EXPECT_EQ(crc32Behind(libdeflate_crc32(0, data.data(), 16), data.data(), 16, 16), 0u);
}

}  // namespace
