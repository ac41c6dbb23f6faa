// Multipart images: numbering, part headers, the joined file, and the limits
// of the image buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/run.h"
#include "scan/identify.h"
#include "scan/listing.h"
#include "scan/multipart.h"
#include "support/support.h"

namespace {

using test::Bytes;

// The bytes are fixed by length and seed, so parts with different seeds differ. The term i * 31
// repeats every 256 bytes, so without the i >> 9 term a part read from offset 512 would look the
// same as one read from 0, and a header wrongly kept or skipped would go unnoticed.
Bytes pattern(std::size_t length, std::uint32_t seed) {
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) ^ (i >> 9));
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The range from + length must lie within b; nothing here checks it.
Bytes slice(const Bytes& b, std::size_t from, std::size_t length) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + length));
}

Bytes fileBytes(const std::string& path) {
    const std::string s = test::readFile(path);
    return Bytes(s.begin(), s.end());
}

// A temporary current folder and a context whose image buffer holds the
// first part, as identification leaves it before the join.
struct Join {
    // Members are built in this order and destroyed in reverse: the folder must exist before it
    // becomes the current one, and the context goes before both.
    test::TempDir dir;
    test::ChangeDir cd{dir.path()};
    test::TestContext t{dir.path()};
    // 16400 is 16 * 1024 + 16, so the expected lengths also show that the first part is kept
    // whole, unlike the later ones, which are cut to whole kilobytes.
    Bytes first = test::makeImage(16400, 9);
    bool fromArchive = false;  // the first part is an archive's member

    // The default gives a capacity of 5308416 - 65536 = 5242880 bytes, exactly 5 MiB. A buffer of
    // 65536 bytes or less has its whole size as capacity, which lets the tests of the limit set it
    // to the byte.
    explicit Join(std::size_t bufferBytes = 5308416) {
        t.ctx.image.data.reset(new std::uint8_t[bufferBytes]);
        t.ctx.image.allocated = bufferBytes;
        t.ctx.image.capacity = bufferBytes > 65536 ? bufferBytes - 65536 : bufferBytes;
        t.ctx.options.scan = true;
    }
    void write(const std::string& name, const Bytes& bytes) { test::writeFile(dir / name, bytes); }
    // Puts the first part both on disk and in the buffer, then returns the length joinParts
    // reports, which is the first part's own size when nothing was joined. The copy is unchecked,
    // so bufferBytes must be at least first.size().
    std::size_t join(const std::string& name) {
        write(name, first);
        std::memcpy(t.ctx.image.data.get(), first.data(), first.size());
        Candidate part = test::plainCandidate(name, first.size());
        part.fromArchive = fromArchive;
        return joinParts(t.ctx, part, first.size());
    }
    // Copies the start of the image buffer; length must not exceed the bytes allocated for it.
    Bytes buffer(std::size_t length) const { return Bytes(t.ctx.image.data.get(), t.ctx.image.data.get() + length); }
};

TEST(Multipart, DigitNumberingJoinsUntilTheFirstMissingPart) {
    Join j;
    const Bytes p2 = pattern(1048576, 2), p3 = pattern(1048576, 3);
    j.write("Game.2", p2);
    j.write("Game.3", p3);
    j.write("Game.5", pattern(2048, 5));  // after the gap at Game.4: not joined

    const std::size_t length = j.join("Game.1");
    EXPECT_EQ(length, 16400u + 2097152u);
    const Bytes joined = concat({j.first, p2, p3});
    EXPECT_EQ(j.buffer(length), joined);
    EXPECT_EQ(fileBytes(j.dir / "Game.smd"), joined);
    // The progress line appears once and names the second part, even though Game.3 is joined too.
    EXPECT_EQ(j.t.out.text(), "Scanning Multipart file Game.2\n");
    EXPECT_EQ(j.t.err.text(), "");
}

TEST(Multipart, QuietJoinsWithoutTheProgressLine) {
    Join j;
    j.t.ctx.options.quiet = true;
    j.write("Game.2", pattern(1024, 2));
    EXPECT_EQ(j.join("Game.1"), 16400u + 1024u);
    EXPECT_EQ(j.t.out.text(), "");
    EXPECT_TRUE(test::exists(j.dir / "Game.smd"));
}

TEST(Multipart, PartsContributeWholeKilobytesAfterA512ByteHeader) {
    struct Case {
        std::size_t size, skip, taken;
    };
    // What counts is the size modulo 1024. For 1536 the remainder is 512, so the first 512 bytes
    // are skipped and 1024 taken; for 2047 it is 1023, so 1024 bytes are taken from the start and
    // the rest dropped. Sizes 513, 512 and 100 hold no whole kilobyte after this and add nothing.
    const Case cases[] = {
        {1049088, 512, 1048576},  // 512 above a whole MiB: header skipped
        {1048676, 0, 1048576},    // other remainders are cut from the end
        {1536, 512, 1024},
        {2047, 0, 1024},
        {513, 0, 0},
        {512, 0, 0},
        {100, 0, 0},
    };
    for (const Case& c : cases) {
        Join j;
        const Bytes part = pattern(c.size, 4);
        j.write("Game.2", part);
        const std::size_t length = j.join("Game.1");
        // Stops the test on a wrong length, since the comparisons below read that many bytes from
        // the buffer.
        ASSERT_EQ(length, 16400u + c.taken) << c.size;
        const Bytes joined = concat({j.first, slice(part, c.skip, c.taken)});
        EXPECT_EQ(j.buffer(length), joined) << c.size;
        // This holds for the parts that add nothing as well: Game.smd is then still written, with
        // the first part alone.
        EXPECT_EQ(fileBytes(j.dir / "Game.smd"), joined) << c.size;
    }
}

TEST(Multipart, LetterNumberingForSfNames) {
    for (const char* prefix : {"SF", "sf", "Sf"}) {
        Join j;
        // The stem ends in a digit to show that it stays part of the name: SFGame1A.078 is
        // followed by SFGame1B.078, and the joined file drops only the part letter and extension,
        // giving SFGame1.smd.
        const std::string stem = std::string(prefix) + "Game1";
        const Bytes b = pattern(4096, 6), c = pattern(4096, 7);
        j.write(stem + "B.078", b);
        j.write(stem + "C.078", c);
        const std::size_t length = j.join(stem + "A.078");
        EXPECT_EQ(length, 16400u + 8192u);
        EXPECT_EQ(fileBytes(j.dir / (stem + ".smd")), concat({j.first, b, c}));
        EXPECT_EQ(j.t.out.text(), "Scanning Multipart file " + stem + "B.078\n");
    }
    Join lower;  // "a.078" counts as well, and the letter goes on in its own case
    lower.write("SFGameb.078", pattern(1024, 2));
    EXPECT_EQ(lower.join("SFGamea.078"), 16400u + 1024u);
    EXPECT_TRUE(test::exists(lower.dir / "SFGame.smd"));
}

TEST(Multipart, NamesThatAreNotJoined) {
    struct Case {
        const char* first;
        const char* next;
    };
    const Case cases[] = {
        {"XXGameA.078", "XXGameB.078"},  // A.078 without the SF prefix
        {"Game.078", "Game.079"},        // .078 without a part letter and without ".1"
        {"SFGameB.078", "SFGameC.078"},  // letter numbering starts only at A
    };
    // The file that would come next exists in each case, so a first name accepted by mistake would
    // change the length, the output and the folder.
    for (const Case& c : cases) {
        Join j;
        j.write(c.next, pattern(1024, 1));
        EXPECT_EQ(j.join(c.first), 16400u) << c.first;
        EXPECT_EQ(j.t.out.text(), "") << c.first;
        EXPECT_EQ(test::listTree(j.dir.path()), (std::vector<std::string>{c.first, c.next})) << c.first;
    }
}

TEST(Multipart, ArchiveMemberIsNeverJoined) {
    Join j;
    // Game.1 followed by Game.2 is a pair that joins in the tests above; only this flag makes the
    // difference.
    j.fromArchive = true;
    j.write("Game.2", pattern(1024, 2));
    EXPECT_EQ(j.join("Game.1"), 16400u);
    EXPECT_EQ(j.t.out.text(), "");
    EXPECT_FALSE(test::exists(j.dir / "Game.smd"));
}

TEST(Multipart, ExistingJoinedFileIsLeftAsItIs) {
    Join j;
    test::writeFile(j.dir / "Game.smd", std::string("keep me"));
    const Bytes p2 = pattern(2048, 2);
    j.write("Game.2", p2);
    const std::size_t length = j.join("Game.1");
    EXPECT_EQ(length, 16400u + 2048u);
    EXPECT_EQ(j.buffer(length), concat({j.first, p2}));  // identification still sees the joined image
    EXPECT_EQ(test::readFile(j.dir / "Game.smd"), "keep me");
}

TEST(Multipart, JoiningStopsBeforeAPartThatDoesNotFit) {
    // The buffer holds 19472 bytes. After Game.2 the image is 18448 long, leaving 1024 for the
    // 2048 of Game.3, which is refused whole rather than cut to fit.
    Join j(16400 + 3072);
    const Bytes p2 = pattern(2048, 2);
    j.write("Game.2", p2);
    j.write("Game.3", pattern(2048, 3));  // would end 1,024 bytes past the buffer
    const std::size_t length = j.join("Game.1");
    EXPECT_EQ(length, 16400u + 2048u);
    EXPECT_EQ(fileBytes(j.dir / "Game.smd"), concat({j.first, p2}));
    EXPECT_EQ(j.t.out.text(), "Scanning Multipart file Game.2\n"
                              "Multipart image too large ... stopping before Game.3\n");
}

TEST(Multipart, NoJoinedFileWhenNoPartFits) {
    // One byte too few for the smallest part that adds anything.
    Join j(16400 + 1023);
    j.write("Game.2", pattern(1024, 2));
    EXPECT_EQ(j.join("Game.1"), 16400u);
    // The progress line comes out before the size is found too large, so both lines name Game.2.
    EXPECT_EQ(j.t.out.text(), "Scanning Multipart file Game.2\n"
                              "Multipart image too large ... stopping before Game.2\n");
    EXPECT_FALSE(test::exists(j.dir / "Game.smd"));
}

// ---- Through the scan run: which files reach the joiner ----

TEST(MultipartScan, ScanListsTheJoinedImage) {
    test::TempDir dir;
    test::ChangeDir cd(dir.path());
    test::TestContext t(dir.path());
    t.ctx.options.scan = true;
    // Only Game.1 matches this list; Game.2 and Game.3 can get into the result through the join
    // alone.
    t.ctx.extensionList = ".nes.1";
    const Bytes first = test::makeImage(16400, 31), p2 = pattern(1048576, 2), p3 = pattern(1048576, 3);
    test::writeFile(dir / "Game.1", first);
    test::writeFile(dir / "Game.2", p2);
    test::writeFile(dir / "Game.3", p3);

    runScan(t.ctx);
    const Bytes joined = concat({first, p2, p3});
    EXPECT_EQ(t.out.text(), "Scanning ./*.nes.1\nScanning Multipart file Game.2\n");
    EXPECT_EQ(fileBytes(dir / "Game.smd"), joined);
    // The log is compared whole, so it holds a single line, with the CRC and size of the joined
    // image and none for the separate parts.
    EXPECT_EQ(test::readText(dir / "NESScan.txt"),
              formatScanLine(t.ctx, joined.data(), "Game", test::imageCrc(joined), joined.size()) + "\n");
    // Spells out the size, 16400 + 2 * 1048576 = 2113552, because the line above is built with the
    // program's own formatter and would share its mistakes.
    EXPECT_NE(test::readText(dir / "NESScan.txt").find("ZZZ_UNK_Game (2113552)"), std::string::npos);
}

TEST(MultipartScan, ArchiveMemberNamedLikeAFirstPartIsNotJoined) {
    test::TempDir dir;
    test::ChangeDir cd(dir.path());
    test::TestContext t(dir.path());
    t.ctx.options.scan = t.ctx.options.quiet = true;
    t.ctx.extensionList = ".1";
    test::writeFile(dir / "Game.2", pattern(1024, 2));
    const Bytes member = test::makeImage(16400, 32);
    // The buffer must be large enough before the member is copied in, as unpacking would leave it.
    ASSERT_TRUE(growImageBuffer(t.ctx, member.size()));
    std::memcpy(t.ctx.image.data.get(), member.data(), member.size());

    identifyImage(t.ctx, test::unpackedCandidate(t.ctx, "Game.1", member.size()));
    // The log is released before NESScan.txt is read back, so that its line is not still waiting
    // in a buffer.
    t.ctx.scanLog.reset();
    EXPECT_EQ(t.out.text(), "");
    EXPECT_FALSE(test::exists(dir / "Game.smd"));
    EXPECT_EQ(test::readText(dir / "NESScan.txt"),
              formatScanLine(t.ctx, member.data(), "Game", test::imageCrc(member), member.size()) + "\n");
}

// Runs the installed program with both kinds of numbering present, each with a second part ready
// to join.
TEST(MultipartScan, DefaultExtensionListNeverJoins) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "Game.1", test::makeImage(16400, 33));
    test::writeFile(dir / "Game.2", pattern(1024, 2));
    test::writeFile(dir / "SFGameA.078", test::makeImage(16400, 34));
    test::writeFile(dir / "SFGameB.078", pattern(1024, 2));
    const test::RunResult r = test::run(program, {"scan"}, dir.path());
    EXPECT_EQ(r.out.find("Multipart"), std::string::npos);
    // The folder is unchanged: neither a joined .smd file nor NESScan.txt has appeared.
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"Game.1", "Game.2", "SFGameA.078", "SFGameB.078",
                                        test::programFile("yorbnes")}));
}

}  // namespace
