// Identification of one image: CRC-32, the image buffer, the size window,
// the "NES" magic and reading a file into the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "db/catalogue.h"
#include "scan/identify.h"
#include "support/support.h"

namespace {

// The first argument carries the CRC of the bytes before, so a long input can be summed in pieces.
// Other code can rely on the three properties checked here: pieces join, an empty piece changes
// nothing, and a null pointer restarts the sum.
TEST(Crc32, CheckValueAndPieces) {
    const auto* digits = reinterpret_cast<const std::uint8_t*>("123456789");
    EXPECT_EQ(crc32(0, digits, 9), 0xcbf43926u);
    EXPECT_EQ(formatCrcText(crc32(0, digits, 9)), "cbf43926");
    // Cuts 0 and 9 leave one piece empty; a cut of 4 feeds the CRC of "1234" into the sum over
    // "56789".
    for (std::size_t cut = 0; cut <= 9; ++cut)
        EXPECT_EQ(crc32(crc32(0, digits, cut), digits + cut, 9 - cut), 0xcbf43926u) << cut;
    EXPECT_EQ(crc32(0x12345678u, digits, 0), 0x12345678u);
    // A null pointer gives the starting value 0, whatever CRC and length come with it.
    EXPECT_EQ(crc32(0x12345678u, nullptr, 9), 0u);
}

TEST(Crc32, MatchesBitwiseReferenceAtEveryAlignmentAndLength) {
    // The furthest read ends at 7 + 65536 = 65543, inside these 70000 bytes.
    test::Bytes data(70000);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // Eight successive offsets meet each alignment to an 8-byte word, and the lengths 63, 64 and
    // 65 step across a 64-byte boundary, where a routine working in blocks changes to its tail.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t length : {0, 1, 3, 63, 64, 65, 129, 1000, 65536})
            EXPECT_EQ(crc32(0, data.data() + offset, length), test::referenceCrc(data.data() + offset, length))
                << offset << " " << length;
}

// The text is always eight lower-case digits: 0x12abc has five, so three zeros go in front.
// Without them it would not match a catalogue line that begins with the CRC.
TEST(Crc32, TextKeepsLeadingZeros) {
    EXPECT_EQ(formatCrcText(0x00012abcu), "00012abc");
    EXPECT_EQ(formatCrcText(0u), "00000000");
    EXPECT_EQ(formatCrcText(0xffffffffu), "ffffffff");
}

TEST(ImageBuffer, GrowsOnlyBeyondCapacityAndNeverPastTheLimit) {
    test::TestContext t;
    ImageBuffer& image = t.ctx.image;
    ASSERT_TRUE(growImageBuffer(t.ctx, 5242880));
    // The capacity is exactly the size asked for; the 65536 bytes allocated beyond it are not
    // counted in it.
    EXPECT_EQ(image.capacity, 5242880u);
    EXPECT_EQ(image.allocated, 5242880u + 65536u);
    const std::uint8_t* first = image.data.get();

    EXPECT_TRUE(growImageBuffer(t.ctx, 16400));  // fits: the same buffer
    EXPECT_EQ(image.data.get(), first);
    EXPECT_EQ(image.capacity, 5242880u);

    EXPECT_TRUE(growImageBuffer(t.ctx, 6000000));
    EXPECT_EQ(image.capacity, 6000000u);
    EXPECT_EQ(image.allocated, 6000000u + 65536u);

    // A claim beyond the limit is refused and the buffer left as it was.
    const std::uint8_t* kept = image.data.get();
    // One byte over the limit is the smallest request that must fail.
    EXPECT_FALSE(growImageBuffer(t.ctx, kImageBufferLimit + 1));
    EXPECT_EQ(image.data.get(), kept);
    EXPECT_EQ(image.capacity, 6000000u);
}

// Identification of files in a fresh folder, without hand-off (no mode set).
struct IdentifyTest : ::testing::Test {
    // Declared first because the two members below take its path: it is built before them and
    // destroyed after them.
    test::TempDir dir;
    test::ChangeDir cd{dir.path()};
    test::TestContext t{dir.path()};

    // Lists the file at its true size. The buffer and the output of `t` carry over from one call
    // to the next within a test.
    std::optional<std::uint32_t> identifyFile(const test::Bytes& bytes, const std::string& name = "x.nes") {
        test::writeFile(dir / name, bytes);
        return identifyImage(t.ctx, test::plainCandidate(name, bytes.size()));
    }
};

TEST_F(IdentifyTest, SizeWindowLimits) {
    struct Case {
        std::size_t length;
        bool accepted;
    };
    // Both limits are inclusive and count the 16-byte header: 16400 is 16 + 16384, and 3672064 is
    // 16 + 3672048.
    const Case cases[] = {{0, false},       {10, false},      {16399, false},
                          {16400, true},    {3672064, true},  {3672065, false}};
    for (const Case& c : cases) {
        // A new context for each case, so the output compared below holds this case's message
        // alone.
        test::TestContext fresh{dir.path()};
        const test::Bytes image = test::makeImage(c.length, static_cast<std::uint32_t>(c.length));
        test::writeFile(dir / "x.nes", image);
        auto crc = identifyImage(fresh.ctx, test::plainCandidate("x.nes", image.size()));
        if (c.accepted) {
            ASSERT_TRUE(crc.has_value()) << c.length;
            EXPECT_EQ(*crc, test::imageCrc(image)) << c.length;  // bytes 16 to the end
            EXPECT_EQ(fresh.out.text(), "") << c.length;
        } else {
            EXPECT_FALSE(crc.has_value()) << c.length;
            EXPECT_EQ(fresh.out.text(), "Unrecognized image size in x.nes\n") << c.length;
        }
        EXPECT_EQ(fresh.err.text(), "");
    }
}

TEST_F(IdentifyTest, MagicIsExactlyNESWithAnyFourthByte) {
    struct Case {
        const char* magic;
        bool accepted;
    };
    const Case cases[] = {{"NES\x1a", true}, {"NESx", true},     {"NES\0", true},
                          {"nes\x1a", false}, {"NEs\x1a", false}, {"NEZ\x1a", false}};
    for (const Case& c : cases) {
        test::TestContext fresh{dir.path()};
        test::Bytes image = test::makeImage(16400, 3);
        // Copies four bytes whatever they are; a string copy would stop at the NUL of "NES\0" and
        // leave the fourth byte untested.
        std::memcpy(image.data(), c.magic, 4);
        test::writeFile(dir / "Game.nes", image);
        auto crc = identifyImage(fresh.ctx, test::plainCandidate("Game.nes", image.size()));
        EXPECT_EQ(crc.has_value(), c.accepted) << c.magic;
        EXPECT_EQ(fresh.out.text(), c.accepted ? "" : "NOT in Nintendo Famicom/NES Format --> Game.nes\n") << c.magic;
    }
}

TEST_F(IdentifyTest, TrainerBitDoesNotMoveTheCrcStart) {
    // The 512 extra bytes stand for the trainer that bit 0x04 announces. They are part of the sum,
    // which still starts at byte 16.
    const test::Bytes image = test::makeImage(16400 + 512, 11, 1, 0, 0x04);
    EXPECT_EQ(identifyFile(image), test::imageCrc(image));
}

TEST_F(IdentifyTest, UnopenableFileIsReportedFirstWhateverItsSize) {
    // 5 is below the size window and 40000 inside it. The same single message for both shows that
    // opening comes before the size check.
    for (std::uint64_t length : {std::uint64_t{5}, std::uint64_t{40000}}) {
        test::TestContext fresh{dir.path()};
        EXPECT_FALSE(identifyImage(fresh.ctx, test::plainCandidate("missing.nes", length)).has_value());
        EXPECT_EQ(fresh.err.text(), "Cannot open missing.nes\n");
        EXPECT_EQ(fresh.out.text(), "");
    }
}

TEST_F(IdentifyTest, AFileOfAnotherSizeThanListedIsReadAsItIsNow) {
    // A long image first fills the buffer with its bytes.
    const test::Bytes earlier = test::makeImage(40000, 1);
    ASSERT_TRUE(identifyFile(earlier, "a.nes").has_value());

    // The file holds fewer bytes than the listing said (it shrank meanwhile):
    // its own bytes are identified, neither zeros nor the earlier image's.
    const test::Bytes shorter = test::makeImage(20000, 2);
    test::writeFile(dir / "b.nes", shorter);
    // Trusting the listed 30000 would take in 10000 bytes left over from a.nes and change the CRC.
    EXPECT_EQ(identifyImage(t.ctx, test::plainCandidate("b.nes", 30000)), test::imageCrc(shorter));
    EXPECT_EQ(std::memcmp(t.ctx.image.data.get(), shorter.data(), shorter.size()), 0);

    // One that grew is read whole, and its size judged as it is now.
    EXPECT_EQ(identifyImage(t.ctx, test::plainCandidate("a.nes", 16399)), test::imageCrc(earlier));
    // The listed 16400 would be accepted, but the file is one byte short of it.
    test::writeFile(dir / "c.nes", test::makeImage(16399, 3));
    EXPECT_FALSE(identifyImage(t.ctx, test::plainCandidate("c.nes", 16400)).has_value());
    // The context is shared by the whole test, so this also shows that the earlier calls printed
    // nothing.
    EXPECT_EQ(t.out.text(), "Unrecognized image size in c.nes\n");
}

TEST_F(IdentifyTest, UnpackedMemberOpensNoFileAndMessagesNameTheArchive) {
    const test::Bytes image = test::makeImage(16400, 5);
    // The buffer must have room before the copy; the candidate made below then refers to bytes
    // already in place.
    ASSERT_TRUE(growImageBuffer(t.ctx, image.size()));
    std::memcpy(t.ctx.image.data.get(), image.data(), image.size());
    const Candidate member = test::unpackedCandidate(t.ctx, "Game.zip", image.size());
    EXPECT_EQ(identifyImage(t.ctx, member), test::imageCrc(image));  // no such file

    t.ctx.image.data[0] = 'n';
    EXPECT_FALSE(identifyImage(t.ctx, member).has_value());
    // The first byte is still 'n', yet only the size is reported: the size is judged before the
    // magic.
    EXPECT_FALSE(identifyImage(t.ctx, test::unpackedCandidate(t.ctx, "Game.zip", 5000000)).has_value());
    EXPECT_EQ(t.out.text(), "NOT in Nintendo Famicom/NES Format --> Game.zip\n"
                            "Unrecognized image size in Game.zip\n");
    EXPECT_EQ(t.err.text(), "");
}

}  // namespace
