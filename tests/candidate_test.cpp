// Candidate files: the extension rule and the choice of plain files.
#include <gtest/gtest.h>

#include <cstring>

#include "core/extension.h"
#include "db/catalogue.h"
#include "scan/candidate.h"
#include "scan/identify.h"
#include "scan/readahead.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

// Checks the name rule by table, then writes plain files and built archives into a temporary
// folder and sends them through readCandidate and identifyImage, or through handleCandidate. The
// results are judged by console text, by the candidate that came back and by the counters in the
// context. Bare file names work because the fixtures first change into that folder. Console text
// piles up in a context, so a second expectation in a test includes the lines of the first unless
// a fresh context is made.
TEST(ListedExtension, Rule) {
    struct Case {
        const char* name;
        const char* list;
        bool matches;
    };
    // A list is a run of extensions, each from its dot to the next, so ".nes.unf" holds two. A dot
    // with nothing behind it is an empty extension, which every name ends in. Extensions match
    // whole: "Game.11" ends in ".11", which is neither ".1" nor ".078".
    const Case cases[] = {
        {"Game.nes", ".nes", true},
        {"Game.NES", ".nes", true},      // case is ignored
        {"GAME.ZIP", ".zip", true},
        {"game.zip", ".ZIP", true},
        {"Game.nes.txt", ".nes", false},
        {"Gamenes", ".nes", false},
        {"nes", ".nes", false},          // shorter than the extension
        {".nes", ".nes", true},
        {"Game.unf", ".nes.unf", true},  // second of two
        {"Game.nes", ".nes.unf", true},
        {"Game.fds", ".nes.unf", false},
        {"readme.txt", ".nes.", true},   // a list ending in a dot admits every name
        {"", ".nes.", true},
        {"readme.txt", ".nes..unf", true},  // so do two dots in a row
        {"readme.txt", "", false},
        {"Game.nes", "nes", false},      // no dot, no extension
        {"Game.1", ".1.078", true},
        {"SFGame1A.078", ".1.078", true},
        {"Game.11", ".1.078", false},
        {"Game.\xc9", ".\xe9", false},   // only ASCII letters fold
    };
    for (const Case& c : cases) EXPECT_EQ(hasListedExtension(c.name, c.list), c.matches) << c.name << " " << c.list;
}

// Plain files handed to the handler in a fresh folder. Every file here is
// too short for an image, so a candidate shows as one size line.
struct PlainCandidateTest : ::testing::Test {
    // The folder is declared first because the two members below take its path while they are
    // being constructed.
    test::TempDir dir;
    test::ChangeDir cd{dir.path()};
    test::TestContext t{dir.path()};
    // Writes ten bytes, the same length it passes on, and returns the console text of the whole
    // test so far, not only of this file.
    std::string handle(const std::string& name) {
        test::writeFile(dir / name, "0123456789");
        handleCandidate(t.ctx, name, 10);
        return t.out.text();
    }
};

TEST_F(PlainCandidateTest, NamesWithAListedExtensionAreIdentified) {
    // The context's own extension list is in force here, so the other two names leave no line at
    // all.
    handle("Game.NES");
    handle("notes.txt");
    handle("s");
    EXPECT_EQ(t.out.text(), "Unrecognized image size in Game.NES\n");
}

TEST_F(PlainCandidateTest, ListEndingInADotTakesEveryFile) {
    t.ctx.extensionList = ".nes.";
    handle("notes.txt");
    handle("s");
    EXPECT_EQ(t.out.text(), "Unrecognized image size in notes.txt\nUnrecognized image size in s\n");
}

TEST_F(PlainCandidateTest, APlainFileAfterAnArchiveIsReadFromItself) {
    test::ZipBuilder zip;
    zip.add("Game.nes", test::makeImage(16400, 1));
    test::writeFile(dir / "Game.zip", zip.build());
    // The 100 is not the archive's size, which exceeds the 16400 stored bytes; the member is
    // expected to be read all the same. It bears the name of the plain file that follows, so
    // anything left over from the archive would show there.
    const std::optional<Candidate> member = readCandidate(t.ctx, "Game.zip", 100);
    ASSERT_TRUE(member && member->fromArchive);
    handle("Game.nes");
    // Read a second time because handleCandidate does not give its candidate back.
    const std::optional<Candidate> plain = readCandidate(t.ctx, "Game.nes", 10);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->fromArchive);
    EXPECT_EQ(plain->bytes, nullptr);  // still to be read from the file
    EXPECT_EQ(t.out.text(), "Unrecognized image size in Game.nes\n");
}

}  // namespace

// Archives handed to the handler. The fixture catalogue knows kA and kB by
// the CRC of their whole bytes, header included (an archive directory's
// CRC), and kC by the CRC of its data behind the header, by which list
// mode records the members of an archive it passes over.
namespace archives {

using test::Bytes;

// The lengths are a 16-byte header plus data: 16400 is 16 + 16384 and 24592 is 16 + 24576. kA and
// kC are equally long, so only their content tells them apart.
const Bytes kA = test::makeImage(16400, 1);
const Bytes kB = test::makeImage(24592, 2);
const Bytes kC = test::makeImage(16400, 3);

std::uint32_t wholeCrc(const Bytes& b) { return test::referenceCrc(b.data(), b.size()); }

// Kept as a format so that a table of cases can hold it; line() puts the archive's name in.
const char* const kEmu = "I don't rename ROMS inside EMU distros ... skipping %s\n";

// `format` with every "%s" replaced by `name`.
std::string line(std::string format, const std::string& name) {
    // The step over the inserted name keeps it from being searched again. The case table relies on
    // this: multiple("%s") replaces "%s" at position 23 with itself and goes on at 25, where a
    // search from 23 would find it forever.
    for (std::size_t at = 0; (at = format.find("%s", at)) != std::string::npos; at += name.size())
        format.replace(at, 2, name);
    return format;
}
std::string multiple(const std::string& name) { return line("Multiple ROMS found in %s ... skipping\n", name); }
std::string noRoms(const std::string& name) { return line("NO Nintendo Famicom/NES ROMS found in %s\n", name); }
std::string errorReading(const std::string& name) { return line("Error reading %s ... skipping\n", name); }

// Handles the file as the walk does, keeping the candidate it yielded (as
// it was handed to identification).
std::optional<Candidate> handleKeeping(RunContext& ctx, const std::string& name, std::uint64_t length) {
    std::optional<Candidate> candidate = readCandidate(ctx, name, length);
    if (candidate) identifyImage(ctx, *candidate);
    return candidate;
}
// Having a candidate is not enough: under a list ending in a dot, an archive that was passed over
// can itself be the candidate.
bool unpacked(const std::optional<Candidate>& candidate) { return candidate && candidate->fromArchive; }

struct ArchiveTest : ::testing::Test {
    test::TempDir dir;
    test::ChangeDir cd{dir.path()};
    test::TestContext t{dir.path()};
    std::optional<Candidate> last;  // what the last file handled yielded

    void SetUp() override {
        // Entries 0 and 1 are known by the whole-member CRCs of kA and kB,
        // entry 2 by the identity CRC of kC.
        const std::string lines = test::catalogueLine(wholeCrc(kA), "Alpha (U)") + "\n" +
                                  test::catalogueLine(wholeCrc(kB), "Beta (U)") + "\n" +
                                  test::catalogueLine(test::imageCrc(kC), "Gamma (U)") + "\n";
        // A fatal failure in SetUp keeps the test body from running against an incomplete table.
        ASSERT_TRUE(parseCatalogue(lines, "fixture", t.ctx.table, t.ctx.err));
        // Both vectors need one slot for each of the three catalogue lines, in the same order,
        // before list mode counts into them.
        t.ctx.haveFlags.assign(3, 0);
        t.ctx.copyCounts.assign(3, 0);
    }

    // Passes the archive's true size and leaves the result in `last`, so each call replaces the
    // candidate of the one before, while the returned text keeps growing.
    std::string handle(const std::string& name, const test::ZipBuilder& zip) {
        const Bytes bytes = zip.build();
        test::writeFile(dir / name, bytes);
        last = handleKeeping(t.ctx, name, bytes.size());
        return t.out.text();
    }
    // The last file yielded an archive member unpacked into the image buffer.
    bool bufferHolds(const Bytes& image) const {
        // The order matters: the pointer test shows that the candidate's bytes are the context's
        // own buffer, and the length test comes before memcmp so that only bytes belonging to the
        // member are compared.
        return unpacked(last) && t.ctx.image.data && last->bytes == t.ctx.image.data.get() &&
               last->length == image.size() && std::memcmp(t.ctx.image.data.get(), image.data(), image.size()) == 0;
    }
    // The values are counts in spite of the name: three copies of kC give {0, 0, 3}.
    std::vector<int> have() const { return {t.ctx.haveFlags.begin(), t.ctx.haveFlags.end()}; }
};

TEST_F(ArchiveTest, SingleImageMemberIsUnpackedBesideOtherFiles) {
    test::ZipBuilder zip;
    zip.addDirectory("docs/");
    zip.add("docs/readme.txt", test::bytesOf("hello"));
    zip.add("Game.nes", kA, true);
    EXPECT_EQ(handle("Game.zip", zip), "");
    EXPECT_TRUE(bufferHolds(kA));
    // The candidate goes by the file on disk, and the member's name is kept beside it.
    EXPECT_EQ(last->fileName, "Game.zip");
    EXPECT_EQ(last->memberName, "Game.nes");
}

TEST_F(ArchiveTest, ArchiveNameAndMemberNameIgnoreCase) {
    test::ZipBuilder zip;
    zip.add("GAME.NES", kB);
    EXPECT_EQ(handle("GAME.ZIP", zip), "");
    EXPECT_TRUE(bufferHolds(kB));
}

TEST_F(ArchiveTest, SkippedArchivesOutsideListMode) {
    struct Case {
        std::vector<std::string> members;
        std::string expected;  // %s: the archive's name
    };
    // The messages follow the order of discovery: the emulator line comes first, and the second
    // image adds its own line behind it. One image beside an emulator gets the emulator line
    // alone, and an emulator without images gets no line, not even the one about missing ROMs.
    const Case cases[] = {
        {{"a.nes", "b.nes"}, multiple("%s")},
        {{"emu.exe", "a.nes"}, kEmu},
        {{"a.nes", "EMU.EXE", "b.nes"}, kEmu + multiple("%s")},
        {{"emu.exe"}, ""},
        {{"readme.txt"}, noRoms("%s")},
        {{}, ""},  // not a valid archive: the reader's report only
    };
    for (bool quiet : {false, true}) {
        for (const Case& c : cases) {
            // A new context for each case keeps the text of earlier cases out of the comparison;
            // x.zip itself is overwritten each time.
            test::TestContext fresh{dir.path()};
            fresh.ctx.options.rename = true;
            fresh.ctx.options.quiet = quiet;
            test::ZipBuilder zip;
            // Even emu.exe and readme.txt hold image bytes here, so the outcome can only come from
            // the names.
            for (const std::string& m : c.members) zip.add(m, m == "b.nes" ? kB : kA);
            test::writeFile(dir / "x.zip", zip.build());
            const std::optional<Candidate> candidate = handleKeeping(fresh.ctx, "x.zip", 100);
            std::string expected = line(c.expected, "x.zip");
            // An archive without members is refused at opening, where spansDisks wants at least
            // one entry. It is therefore reported as an unsupported format instead of an archive
            // without ROMs, and quiet does not hide that.
            if (c.members.empty())
                expected = "Error in zipfile x.zip\nThe format of this zipfile is not supported, please recompress it\n";
            if (quiet && c.expected == noRoms("%s")) expected = "";  // the only informational line
            EXPECT_EQ(fresh.out.text(), expected) << c.members.size() << " quiet " << quiet;
            EXPECT_FALSE(unpacked(candidate));
        }
    }
}

TEST_F(ArchiveTest, ListModeRecordsEveryImageMemberByTheCrcBehindItsHeader) {
    t.ctx.options.list = true;
    t.ctx.options.rename = true;
    test::ZipBuilder three;
    three.add("a.nes", kA, true);  // known only by its whole CRC, the directory's: not recorded
    three.add("x.nes", kC);
    three.add("y.nes", kC, true);
    three.addZstandard("z.nes", kC);
    three.add("b.nes", kB);
    EXPECT_EQ(handle("three.zip", three), "");
    EXPECT_FALSE(unpacked(last));
    // The three copies of kC count whether stored, deflated or compressed with Zstandard. kA and
    // kB stay at zero because the catalogue has them by their whole CRC, while the lookup uses the
    // CRC behind the header.
    EXPECT_EQ(have(), (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(t.ctx.counts.identified, 3);

    test::ZipBuilder emu;
    emu.add("emu.exe", test::bytesOf("MZ"));
    emu.add("c.nes", kC);
    // The first 0xff byte announces a deflate block of the reserved type 3, so inflating fails at
    // once.
    emu.add("unreadable.nes", kC, true).payload = Bytes(100, 0xff);  // not counted: the archive is corrupt
    // Only the damage is reported: in list mode the emulator program does not make the archive
    // skipped, and c.nes is still counted.
    EXPECT_EQ(handle("emu.zip", emu), "Error in zipfile emu.zip\nThe zipfile seems to be corrupt, please check it\n");
    EXPECT_EQ(t.ctx.counts.unreadable, 1);
    // The counters run on from three.zip: its 3 copies and the one from c.nes make 4.
    EXPECT_EQ(have(), (std::vector<int>{0, 0, 4}));
    EXPECT_EQ(std::vector<int>(t.ctx.copyCounts.begin(), t.ctx.copyCounts.end()), (std::vector<int>{0, 0, 4}));
    EXPECT_EQ(t.ctx.counts.identified, 4);
}

TEST_F(ArchiveTest, ListModeUnpacksASingleImageWithoutRecordingItTwice) {
    t.ctx.options.list = true;
    t.ctx.options.rename = true;
    test::ZipBuilder one;
    one.add("a.nes", kA);
    EXPECT_EQ(handle("one.zip", one), "");
    EXPECT_TRUE(bufferHolds(kA));
    // Counting is left to the rename engine, which gets the identified image.
    EXPECT_EQ(have(), (std::vector<int>{0, 0, 0}));
}

TEST_F(ArchiveTest, MoveitTakesTheFirstImageMemberOfAnyArchive) {
    t.ctx.options.moveit = true;
    test::ZipBuilder three;
    three.add("emu.exe", test::bytesOf("MZ"));
    three.add("notes.txt", test::bytesOf("x"));
    // First in directory order among the images, though neither first in the archive nor first by
    // name. With moveit set, neither the emulator nor the further images bring a message.
    three.add("c.nes", kC, true);
    three.add("a.nes", kA);
    three.add("b.nes", kB);
    EXPECT_EQ(handle("three.zip", three), "");
    EXPECT_TRUE(bufferHolds(kC));

    test::ZipBuilder none;
    none.add("emu.exe", test::bytesOf("MZ"));
    // Outside moveit the same single emu.exe gives no message; here the search for an image ends
    // empty and says so.
    EXPECT_EQ(handle("none.zip", none), noRoms("none.zip"));
}

TEST_F(ArchiveTest, ListEndingInADotMakesEveryNamedMemberAnImage) {
    t.ctx.extensionList = ".nes.";
    test::ZipBuilder two;
    two.add("Game.nes", kA);
    two.add("readme.txt", test::bytesOf("hello"));
    // Left untouched, the archive is then a candidate by its own name.
    EXPECT_EQ(handle("Two.zip", two), multiple("Two.zip") + "NOT in Nintendo Famicom/NES Format --> Two.zip\n");

    test::ZipBuilder unnamed;
    unnamed.add("", test::bytesOf("no name"));  // an entry without a name is never a member
    unnamed.add("Game.nes", kA);
    // The text is still that of Two.zip alone, which shows that One.zip added nothing: its
    // nameless entry did not count as a second image.
    EXPECT_EQ(handle("One.zip", unnamed), multiple("Two.zip") + "NOT in Nintendo Famicom/NES Format --> Two.zip\n");
    EXPECT_TRUE(bufferHolds(kA));
}

TEST_F(ArchiveTest, MemberThatCannotBeUnpackedIsSkipped) {
    test::ZipBuilder zip;
    // One above kHighestDeflateVersion (20), the lowest value that readDeflated refuses.
    zip.add("Game.nes", kA, true).versionNeeded = 21;
    // Two reports are expected: the reader gives the reason, and the caller then says that the
    // file is skipped.
    EXPECT_EQ(handle("Game.zip", zip),
              "Error in zipfile Game.zip\nThe format of this zipfile is not supported, please recompress it\n" +
                  errorReading("Game.zip"));
    EXPECT_FALSE(unpacked(last));
}

TEST_F(ArchiveTest, MemberSizeAboveTheBufferLimitIsSkippedWithoutAllocating) {
    test::ZipBuilder zip;
    zip.add("Game.nes", kA, true).uncompressedSize = static_cast<std::uint32_t>(kImageBufferLimit + 1);
    // Gives the buffer a known address and capacity (5 MiB), so that a reallocation for the
    // oversized member would show in the checks below.
    ASSERT_TRUE(growImageBuffer(t.ctx, 5242880));
    const std::uint8_t* before = t.ctx.image.data.get();
    // There is no zipfile error before this line, because the size is refused before the reader is
    // asked to unpack anything.
    EXPECT_EQ(handle("Game.zip", zip), errorReading("Game.zip"));
    EXPECT_FALSE(unpacked(last));
    EXPECT_EQ(t.ctx.image.data.get(), before);
    EXPECT_EQ(t.ctx.image.capacity, 5242880u);
}

TEST_F(ArchiveTest, MemberAboveTheSizeWindowIsUnpackedThenRejected) {
    // 4 MiB, or 4194304 bytes: small enough for the image buffer but too large for an image.
    const Bytes big = test::makeImage(4u << 20, 9);
    test::ZipBuilder zip;
    zip.add("Big.nes", big);
    EXPECT_EQ(handle("Big.zip", zip), "Unrecognized image size in Big.zip\n");
    // The buffer is filled although the image was refused, so the size is judged only after
    // unpacking.
    EXPECT_TRUE(bufferHolds(big));
}

TEST_F(ArchiveTest, MemberNamesAreJudgedByEveryStoredByte) {
    struct Case {
        std::string member;
        bool image;
    };
    // The explicit lengths carry the NUL into the string; without them "a.nes\0.txt" would stop
    // after 5 of its 10 bytes. The end of the full name decides: "b.txt\0.nes" ends in ".nes" and
    // is an image, while "c.nes\0" ends in a NUL and is not.
    const Case cases[] = {
        {std::string("a.nes\0.txt", 10), false},
        {std::string("b.txt\0.nes", 10), true},
        {std::string("\0.nes", 5), true},
        {std::string("c.nes\0", 6), false},
        {std::string("d.exe\0.nes", 10), true},  // no emulator program either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        test::TestContext fresh{dir.path()};
        test::ZipBuilder zip;
        zip.add(c.member, kA, true);
        test::writeFile(dir / "x.zip", zip.build());
        const std::optional<Candidate> candidate = handleKeeping(fresh.ctx, "x.zip", 100);
        EXPECT_EQ(fresh.out.text(), c.image ? "" : noRoms("x.zip"));
        EXPECT_EQ(unpacked(candidate), c.image);
    }
}

TEST_F(ArchiveTest, MacMetadataMembersAreNotImages) {
    Bytes appleDouble = {0, 5, 0x16, 7, 0, 2, 0, 0};
    appleDouble.resize(4096, 0);
    // As macOS writes an archive of one image, with its twin first: one image.
    test::ZipBuilder mac;
    mac.addDirectory("__MACOSX/");
    mac.add("__MACOSX/._Game.nes", appleDouble, true);
    mac.add("Game.nes", kA, true);
    EXPECT_EQ(handle("Game.zip", mac), "");
    EXPECT_TRUE(bufferHolds(kA));
    // The same archive goes through list mode as well, where counting the twin as a second image
    // would leave the real one packed.
    t.ctx.options.list = t.ctx.options.rename = true;
    EXPECT_EQ(handle("Game.zip", mac), "");
    EXPECT_TRUE(bufferHolds(kA));
    EXPECT_EQ(have(), (std::vector<int>{0, 0, 0}));  // unpacked, not counted from the directory

    struct Case {
        const char* member;
        bool image;
    };
    // Two things rule a member out: lying in a folder spelled exactly "__MACOSX", or a last path
    // part that begins with "._". The same characters inside a file name, at the end of a folder
    // name or in lower case do not.
    const Case cases[] = {
        {"__MACOSX/._Game.nes", false}, {"__MACOSX/Game.nes", false}, {"._Game.nes", false},
        {"sub/._Game.nes", false},      {"a._b.nes", true},           {"dir._/Game.nes", true},
        {"__MACOSX.nes", true},         {"__macosx/Game.nes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        test::TestContext fresh{dir.path()};
        test::ZipBuilder zip;
        zip.add(c.member, kB);
        test::writeFile(dir / "x.zip", zip.build());
        const std::optional<Candidate> candidate = handleKeeping(fresh.ctx, "x.zip", 100);
        EXPECT_EQ(fresh.out.text(), c.image ? "" : noRoms("x.zip"));
        EXPECT_EQ(unpacked(candidate), c.image);
    }
}

TEST_F(ArchiveTest, MemberThatDoesNotMatchItsCrcIsADamagedArchive) {
    // The directory gives kA's CRC; the data is kA with one bit flipped.
    Bytes flipped = kA;
    // One changed bit in the data leaves the length as it was, so the sizes agree and only the CRC
    // can give the damage away.
    flipped[5000] ^= 0x04;
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        test::TestContext fresh{dir.path()};
        // Damage has to be told even when informational lines are off.
        fresh.ctx.options.quiet = true;
        test::ZipBuilder zip;
        // The changed data is compressed afresh, so it inflates without error and the failure
        // comes from the CRC check, not from zlib.
        zip.add("Game.nes", kA, deflate).payload = deflate ? test::deflateRaw(flipped) : flipped;
        test::writeFile(dir / "Game.zip", zip.build());
        // The log is opened for appending, so the text of the stored pass would otherwise stand
        // before that of the deflated one.
        std::remove((dir / "Yorb_ZIP.txt").c_str());
        const std::optional<Candidate> candidate = handleKeeping(fresh.ctx, "Game.zip", 100);
        EXPECT_EQ(fresh.out.text(),
                  "Error in zipfile Game.zip\nThe zipfile seems to be corrupt, please check it\n" + errorReading("Game.zip"));
        EXPECT_FALSE(unpacked(candidate));
        EXPECT_FALSE(candidate && candidate->crcTaken);
        // The log is still open in the context, and its buffered text reaches the file only when
        // flushed.
        std::fflush(fresh.ctx.zipLog.get());
        EXPECT_EQ(test::readText(dir / "Yorb_ZIP.txt"),
                  "Error in zipfile Game.zip: CRC mismatch in Game.nes (directory " + test::crcText(wholeCrc(kA)) +
                      ", data " + test::crcText(wholeCrc(flipped)) + ")\n");
    }
}

TEST_F(ArchiveTest, TheCrcTakenWhileCheckingTheMemberIsItsIdentity) {
    test::ZipBuilder zip;
    zip.add("Game.nes", kC, true);
    EXPECT_EQ(handle("Game.zip", zip), "");
    ASSERT_TRUE(bufferHolds(kC));
    EXPECT_TRUE(last->crcTaken);
    // This is the CRC of the data behind the header, not the whole-member CRC that the directory
    // gives.
    EXPECT_EQ(last->identityCrc, test::imageCrc(kC));
    // Identification takes it as it stands rather than reading the image again.
    Candidate taken = *last;
    taken.identityCrc = 0x12345678u;
    EXPECT_EQ(identifyImage(t.ctx, taken), 0x12345678u);
    // Every candidate starts without one.
    test::writeFile(dir / "Plain.nes", kC);
    const std::optional<Candidate> plain = handleKeeping(t.ctx, "Plain.nes", kC.size());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->crcTaken);
    EXPECT_FALSE(plain->fromArchive);
}

TEST_F(ArchiveTest, ACandidateTakenFromTheReadAheadIsTheOneReadHere) {
    test::ZipBuilder zip;
    zip.add("Game.nes", kC, true);
    test::writeFile(dir / "Game.zip", zip.build());
    test::writeFile(dir / "Plain.nes", kA);
    const std::vector<ReadAhead::Item> items = {{"Game.zip", zip.build().size(), true}, {"Plain.nes", kA.size(), true}};
    ReadAhead ahead(t.ctx, dir.path(), items, 2, 0);
    ahead.settle();
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].name);
        // The image buffer belongs to the context, so a context of its own keeps the bytes read
        // here from being overwritten by the second read.
        test::TestContext fresh{dir.path()};
        std::optional<Candidate> here = readCandidate(fresh.ctx, items[i].name, items[i].length);
        t.ctx.readAhead = ahead.take(i);
        // Without a usable result the second read could turn into another direct one, and the
        // comparison would prove nothing.
        ASSERT_TRUE(t.ctx.readAhead && t.ctx.readAhead->usable);
        std::optional<Candidate> taken = readCandidate(t.ctx, items[i].name, items[i].length);
        ASSERT_TRUE(here && taken);
        EXPECT_EQ(taken->fileName, here->fileName);
        EXPECT_EQ(taken->fromArchive, here->fromArchive);
        EXPECT_EQ(taken->memberName, here->memberName);
        EXPECT_EQ(taken->length, here->length);
        if (here->fromArchive) {
            EXPECT_EQ(taken->readIdentity, here->readIdentity);
        }
        // Each candidate is identified in the context it was read with, where its bytes are.
        EXPECT_EQ(identifyImage(t.ctx, *taken), identifyImage(fresh.ctx, *here));
        // Cleared so that one item's result is not still set when the next is read.
        t.ctx.readAhead = nullptr;
    }
    EXPECT_EQ(t.out.text(), "");
}

}  // namespace archives
