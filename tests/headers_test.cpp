// The header check: the header data, the class of each header, and the mode
// end to end (its repairs' safety is tested beside the repair).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "db/header_data.h"
#include "db/ines.h"
#include "platform/sha1.h"
#include "scan/headercheck.h"
#include "header_fixture.h"
#include "support/collection.h"
#include "support/support.h"
#include "support/zip_builder.h"
#include "tools/generator/forge.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// The header data.

TEST(HeaderData, ParsesAndFindsRecordsByIdentityCrc) {
    Fixture f;
    test::Capture err;
    // One table serves every parse in this test. Alpha and beta are in each text, and a repeated
    // identity CRC is an error, so the later calls can only succeed if parsing starts afresh
    // instead of adding to the records already there.
    HeaderTable table;
    ASSERT_TRUE(parseHeaderData(f.headerData(), "YorbNES.hdr", table, err.stream()));
    EXPECT_EQ(err.text(), "");
    const HeaderRecord* alpha = findHeaderRecord(table, crcOf(f.alpha));
    ASSERT_NE(alpha, nullptr);
    EXPECT_TRUE(alpha->verified);
    EXPECT_EQ(alpha->headeredCrc, f.alphaHeadered);
    EXPECT_EQ(alpha->header, f.alphaCanonical);
    EXPECT_TRUE(alpha->hasSha1);
    const test::Bytes alphaImage = joined(f.alphaCanonical, f.alpha);
    // The SHA-1 covers the 16 header bytes and the data together, while the lookup key is the CRC
    // of the data alone. Hashing only the data here would compare two different things.
    EXPECT_EQ(alpha->sha1, platform::sha1Of(alphaImage.data(), alphaImage.size()));
    EXPECT_FALSE(alpha->searched);
    const HeaderRecord* beta = findHeaderRecord(table, crcOf(f.beta));
    ASSERT_NE(beta, nullptr);
    // Beta's record exists but is not verified, and it still carries a SHA-1. A line may give "-"
    // for its header and have a hash all the same, so hasSha1 must not be read as a sign that a
    // canonical header is there.
    EXPECT_FALSE(beta->verified);
    EXPECT_TRUE(beta->hasSha1);
    EXPECT_EQ(findHeaderRecord(table, crcOf(f.gamma)), nullptr);
    // Empty text is valid header data and parses without a message.
    EXPECT_TRUE(parseHeaderData("", "empty", table, err.stream()));

    // A searched header is marked; the older form has no SHA-1.
    ASSERT_TRUE(parseHeaderData(f.headerData(false, true), "YorbNES.hdr", table, err.stream()));
    EXPECT_TRUE(findHeaderRecord(table, crcOf(f.alpha))->searched);
    ASSERT_TRUE(parseHeaderData(f.headerData(true), "YorbNES.hdr", table, err.stream()));
    // The record is looked up again after each parse, because a pointer found earlier belongs to
    // the table's former contents.
    alpha = findHeaderRecord(table, crcOf(f.alpha));
    EXPECT_TRUE(alpha->verified);
    EXPECT_FALSE(alpha->hasSha1);
    EXPECT_EQ(err.text(), "");

    // A file written on Windows (CR LF line ends) reads the same, on both systems.
    std::string crlf;
    // Each LF becomes CR LF and every other character is copied as it is, so the only difference
    // from the text parsed first is the line ends. A CR left on a line would spoil its last field,
    // the SHA-1, which is why that is compared again below.
    for (char c : f.headerData()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(parseHeaderData(crlf, "YorbNES.hdr", table, err.stream()));
    alpha = findHeaderRecord(table, crcOf(f.alpha));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->header, f.alphaCanonical);
    EXPECT_EQ(alpha->sha1, platform::sha1Of(alphaImage.data(), alphaImage.size()));
    EXPECT_EQ(err.text(), "");
}

TEST(HeaderData, ABadLineIsNamedWithItsNumber) {
    // A valid short line: "-" for the header and no SHA-1. Its identity CRC, 0123abcd, comes back
    // in the last case with another headered CRC, which shows that duplicates are told by the
    // identity alone.
    const std::string good = "0123abcd 89abcdef -\n";
    const std::string header = "4e45531a010040000000000000000000";
    const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const char* const form = "not of the form \"<identity crc> <headered crc> <header> <sha-1> [s]\"";
    // Each case is one bad line and the exact reason expected for it. Spacing matters: a doubled
    // space is an error of form, but a space after the header opens an empty SHA-1 field and is
    // reported as a bad SHA-1. Upper-case digits are refused in each field, and so is a capital
    // "S" as the mark.
    const struct {
        std::string line;
        const char* what;
    } cases[] = {
        {"", "blank line"},
        {"# comment", form},
        {"0123abcd  89abcdef -", form},
        {"0123abcd 89abcdef " + header + " " + sha1 + " s s", form},
        {"0123abcd 89abcdef " + header + " " + sha1.substr(1), "SHA-1 is not 40 lower-case hexadecimal digits"},
        {"0123abcd 89abcdef - A9993E364706816ABA3E25717850C26C9CD0D89D", "SHA-1 is not 40 lower-case hexadecimal digits"},
        {"0123abcd 89abcdef " + header + " " + sha1 + " S", "the field after the SHA-1 is not \"s\""},
        {"0123abcd 89abcdef - " + sha1 + " s", "\"s\" marks a searched header, but the line has none"},
        {"0123ABCD 89abcdef -", "identity CRC is not 8 lower-case hexadecimal digits"},
        {"0123abcd 89abcdeg -", "headered CRC is not 8 lower-case hexadecimal digits"},
        {"0123abcd 89abcdef " + header.substr(0, 30), "header is neither 32 lower-case hexadecimal digits nor \"-\""},
        {"0123abcd 89abcdef " + header + " ", "SHA-1 is not 40 lower-case hexadecimal digits"},
        {"0123abcd 89abcdef 4E45531A010040000000000000000000", "header is neither 32 lower-case hexadecimal digits nor \"-\""},
        {"0123abcd 89abcdef 4e45530a010040000000000000000000", "header does not begin with NES and 1a"},
        {"0123abcd 00000000 -", "identity CRC 0123abcd is listed twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::Capture err;
        HeaderTable table;
        EXPECT_FALSE(parseHeaderData("fedcba98 76543210 " + header + "\n" + good + c.line + "\n", "x.hdr", table,
                                     err.stream()));
        EXPECT_EQ(err.text(), std::string("x.hdr: line 3: ") + c.what + "\n");
        // Parsing is all or nothing: the two good records before the bad line must not remain, or
        // a caller could go on with half a table.
        EXPECT_TRUE(table.records.empty());
    }
}

// ---------------------------------------------------------------------------
// The class of a header.

struct ClassCase {
    // One header to classify, with the class and the exact details text expected. `what` only
    // labels a failure. An empty `details` means that the verdict must have nothing to add, as
    // with canonical and consistent headers.
    const char* what;
    InesHeader header;
    HeaderClass expected;
    const char* details;
};

// Takes the header by value, so the caller's copy stays as it was and calls can be nested to
// change two bytes, as the PAL and PRG-RAM case does with bytes 12 and 10.
InesHeader with(InesHeader h, std::size_t at, std::uint8_t value) {
    h[at] = value;
    return h;
}

TEST(HeaderClass, AgainstAVerifiedCanonicalHeader) {
    Fixture f;
    const InesHeader canonical = f.alphaCanonical;
    // These facts also say horizontal mirroring where the canonical header says vertical. The case
    // expects only the four-screen difference to be named, so the mirroring bit must be passed
    // over once four-screen is set.
    InesFacts fourScreen = factsOf(4, false, true);
    fourScreen.fourScreen = true;
    // Some bytes worked out: 0x47 in byte 6 is mapper 4 in the high half, plus 1 for vertical
    // mirroring, 2 for the battery and 4 for the trainer. A 7 in byte 10 means 64 << 7 = 8192
    // bytes of PRG-RAM. "Hacked!!!" puts 'H', 0x48, in byte 7, and 0x48 & 0x0c is 0x08, the mark
    // of NES 2.0, so that text must be told as junk in spite of it. The "D" of "DiskDude!", 0x44,
    // gives 0x04 and has no such mark.
    const ClassCase cases[] = {
        {"the canonical header", canonical, HeaderClass::Canonical, ""},
        {"iNES 1.0 stating the same facts", ines1(4, true, true), HeaderClass::Consistent, ""},
        {"iNES 1.0, wrong mapper and mirroring", ines1(1, false, true), HeaderClass::Wrong,
         "mapper 1, should be 4; mirroring H, should be V"},
        {"iNES 1.0, battery missing, twice the PRG", ines1(4, true, false, 2), HeaderClass::Wrong,
         "battery no, should be yes; PRG-ROM 32 KiB, should be 16 KiB"},
        {"iNES 1.0, CHR-ROM and a trainer", with(ines1(4, true, true, 1, 1), 6, 0x47), HeaderClass::Wrong,
         "trainer yes, should be no; CHR-ROM 8 KiB, should be none"},
        {"four-screen: the mirroring bit is not compared", encodeNes2Header(fourScreen), HeaderClass::Wrong,
         "four-screen yes, should be no"},
        {"iNES 1.0 with a Vs. System bit", with(ines1(4, true, true), 7, 0x01), HeaderClass::Wrong,
         "console Vs. System, should be NES"},
        {"a ripper's signature", withText(ines1(4, true, true), 7, "DiskDude!"), HeaderClass::Junk,
         "bytes 7-15 44 69 73 6b 44 75 64 65 21 \"DiskDude!\""},
        {"one stray byte at the end", with(ines1(4, true, true), 15, 0x01), HeaderClass::Junk,
         "bytes 7-15 00 00 00 00 00 00 00 00 01 \".........\""},
        {"NES 2.0 bits by chance, sizes beyond the file", withText(ines1(4, true, true), 7, "Hacked!!!"),
         HeaderClass::Junk, "bytes 7-15 48 61 63 6b 65 64 21 21 21 \"Hacked!!!\""},
        {"NES 2.0, another submapper", with(canonical, 8, 0x10), HeaderClass::Wrong, "submapper 1, should be 0"},
        {"NES 2.0, PAL and PRG-RAM", with(with(canonical, 12, 1), 10, 7), HeaderClass::Wrong,
         "PRG-RAM 8 KiB, should be none; timing PAL, should be NTSC"},
        {"byte 3 not 1a", with(canonical, 3, 0x00), HeaderClass::Wrong, "byte 3 00, should be 1a"},
        {"NES 2.0 stating more PRG-ROM than the file holds", with(canonical, 4, 2), HeaderClass::Wrong,
         "PRG-ROM 32 KiB, should be 16 KiB"},
        {"NES 2.0 stating CHR-ROM the file lacks", with(canonical, 5, 1), HeaderClass::Wrong,
         "CHR-ROM 8 KiB, should be none"},
        {"byte 13 of a NES header", with(canonical, 13, 0x12), HeaderClass::Wrong, "byte 13 12, should be 00"},
        {"a bit no field reads", with(canonical, 14, 0x80), HeaderClass::Wrong,
         "header bytes 14 differ from the canonical header"},
    };
    // The measure for the whole loop: a verified record with a canonical header. Its SHA-1 fields
    // are left at their defaults, as the classes expected here do not depend on them.
    HeaderRecord record{crcOf(f.alpha), f.alphaHeadered, true, canonical};
    RomEntry entry{};
    // The catalogue line states the same facts as the canonical header: vertical mirroring,
    // battery, mapper 4, one 16 KiB PRG unit and no CHR. Record and line therefore never disagree
    // about what is right.
    const std::string line = test::catalogueLine(crcOf(f.alpha), "Alpha (USA)", "VB..", 4, 1, 0);
    entry.line = line;
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Bytes image = joined(c.header, f.alpha);
        // The CRC passed is that of the data without its header. It stays the same for each case,
        // so the image is always known as Alpha however bad its header is.
        HeaderSubject s{image.data(), image.size(), crcOf(f.alpha), false, &entry, &record};
        const HeaderVerdict v = classifyHeader(s);
        // The names are compared, not the enum values, so that a failure prints the classes in
        // words.
        EXPECT_EQ(headerClassName(v.headerClass), std::string(headerClassName(c.expected)));
        EXPECT_EQ(v.details, c.details);
    }
}

// Byte 13 holds the Vs. PPU and hardware types of a Vs. System, the
// extended console type of console type 3, and nothing named otherwise.
TEST(HeaderClass, Byte13IsNamedByWhatItMeansForTheConsoleType) {
    Fixture f;
    // Builds a header with a chosen byte 13 by way of the two Vs. fields: 0x12 gives PPU type 2
    // from the low half and hardware type 1 from the high half. The same fields carry the byte for
    // the other console types too, where its halves mean something else or nothing.
    auto console = [](std::uint8_t type, std::uint8_t byte13) {
        InesFacts facts = factsOf(4, true, true);
        facts.consoleType = type;
        facts.vsPpuType = byte13 & 0x0f;
        facts.vsHardwareType = byte13 >> 4;
        return encodeNes2Header(facts);
    };
    // The wording depends on which half differs. For an extended console, 0x05 against 0x03 is a
    // difference in the type itself, but 0x13 against 0x03 differs only in the high half, which
    // has no name there, so the raw byte is given. In the last case byte 13 is equal on both sides
    // and only the console type is reported.
    const struct {
        InesHeader canonical, found;
        const char* details;
    } cases[] = {
        {console(kConsoleVsSystem, 0x12), console(kConsoleVsSystem, 0x13), "Vs. PPU 3, should be 2"},
        {console(kConsoleVsSystem, 0x12), console(kConsoleVsSystem, 0x02), "Vs. hardware 0, should be 1"},
        {console(kConsoleExtended, 0x03), console(kConsoleExtended, 0x05), "extended console type 5, should be 3"},
        {console(kConsoleExtended, 0x03), console(kConsoleExtended, 0x13), "byte 13 13, should be 03"},
        {console(kConsolePlayChoice, 0x00), console(kConsolePlayChoice, 0x40), "byte 13 40, should be 00"},
        {console(kConsoleVsSystem, 0x12), console(kConsoleNes, 0x12),
         "console NES, should be Vs. System"},
    };
    RomEntry entry{};
    const std::string line = test::catalogueLine(crcOf(f.alpha), "Alpha (USA)", "VB..", 4, 1, 0);
    entry.line = line;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details);
        // The canonical header changes from case to case, so its headered CRC is worked out anew
        // each time. A fixed one would make the record contradict itself.
        HeaderRecord record{crcOf(f.alpha), crcOf(joined(c.canonical, f.alpha)), true, c.canonical};
        const test::Bytes image = joined(c.found, f.alpha);
        HeaderSubject s{image.data(), image.size(), crcOf(f.alpha), false, &entry, &record};
        const HeaderVerdict v = classifyHeader(s);
        EXPECT_EQ(v.headerClass, HeaderClass::Wrong);
        EXPECT_EQ(v.details, c.details);
    }
}

TEST(HeaderClass, AgainstTheCatalogueLineAlone) {
    Fixture f;
    // Mapper 1, horizontal mirroring and no battery are what the catalogue line below states. The
    // PAL timing is added to show that a fact the line is silent on cannot make a header wrong.
    InesFacts betaNes2 = factsOf(1, false, false);
    betaNes2.timing = kTimingPal;  // a field the catalogue does not state
    // With no canonical header only the facts of the line can be compared. In the junk case the
    // text starts at byte 8, so byte 7 is shown as 00 and the six letters are followed by two more
    // zero bytes; each zero becomes a dot in the quoted text.
    const ClassCase cases[] = {
        {"iNES 1.0 stating the line's facts", ines1(1, false, false), HeaderClass::Consistent, ""},
        {"NES 2.0 stating the line's facts", encodeNes2Header(betaNes2), HeaderClass::Consistent, ""},
        {"the line's mapper is 1", ines1(0, false, true), HeaderClass::Wrong,
         "mapper 0, should be 1; battery yes, should be no"},
        {"junk needs no measure", withText(ines1(1, false, false), 8, "ripped"), HeaderClass::Junk,
         "bytes 7-15 00 72 69 70 70 65 64 00 00 \".ripped..\""},
    };
    // A record that knows the headered CRC but has no verified header, so its header bytes are
    // left zero and must not be used as a measure.
    HeaderRecord unverified{crcOf(f.beta), f.betaHeadered, false, {}};
    RomEntry entry{};
    const std::string line = test::catalogueLine(crcOf(f.beta), "Beta (Japan)", "H...", 1, 1, 0);
    entry.line = line;
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Bytes image = joined(c.header, f.beta);
        // Each case runs once with the unverified record and once with none, and the verdict must
        // be the same. The casts give both list elements one pointer type; without them the type
        // of the list could not be deduced.
        for (const HeaderRecord* record : {static_cast<const HeaderRecord*>(&unverified), static_cast<const HeaderRecord*>(nullptr)}) {
            HeaderSubject s{image.data(), image.size(), crcOf(f.beta), false, &entry, record};
            const HeaderVerdict v = classifyHeader(s);
            EXPECT_EQ(headerClassName(v.headerClass), std::string(headerClassName(c.expected)));
            EXPECT_EQ(v.details, c.details);
        }
    }
    // The headered CRC proves a header canonical even when it was never rebuilt.
    const test::Bytes canonical = joined(encodeNes2Header(factsOf(1, false, false)), f.beta);
    // The header here is the one betaHeadered was computed with. The record stays unverified, so
    // only the match of the headered CRC can lift the verdict from consistent to canonical.
    HeaderSubject s{canonical.data(), canonical.size(), crcOf(f.beta), false, &entry, &unverified};
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Canonical);
}

TEST(HeaderClass, WithoutAMeasureOrACatalogueLine) {
    Fixture f;
    // A line with mapper 0 and both sizes 0 states no facts. The image below has mapper 3 and
    // vertical mirroring, and if the line were taken at its word the header would be wrong, not
    // unverifiable.
    const std::string line = test::catalogueLine(crcOf(f.gamma), "Gamma (Europe)", "H...", 0, 0, 0);
    RomEntry entry{};
    entry.line = line;
    const test::Bytes image = joined(ines1(3, true, false), f.gamma);
    HeaderSubject s{image.data(), image.size(), crcOf(f.gamma), false, &entry, nullptr};
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Unverifiable);
    // A NES 2.0 header whose sizes the file cannot hold is wrong even so.
    const test::Bytes misfit = joined(encodeNes2Header(factsOf(3, true, false)), test::Bytes(2 * kDataLength, 7));
    // The header states 16 KiB of PRG-ROM and no CHR-ROM, but 32 KiB follow it. Gamma's CRC is
    // passed although these bytes are not gamma's, because the verdict here rests on the sizes
    // alone and needs neither a record nor facts in the line.
    HeaderSubject m{misfit.data(), misfit.size(), crcOf(f.gamma), false, &entry, nullptr};
    const HeaderVerdict v = classifyHeader(m);
    EXPECT_EQ(v.headerClass, HeaderClass::Wrong);
    EXPECT_EQ(v.details, "PRG-ROM 16 KiB and CHR-ROM none do not fit the 32 KiB behind the header");
    // The subject is changed step by step from here. With its catalogue entry taken away the same
    // image is unknown, whatever its header says.
    s.entry = nullptr;
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Unknown);
    // The image now starts with the data itself, and the flag tells the classifier that there is
    // no header to read. The entry is put back first, so that the result is not unknown for the
    // reason just tested.
    s.image = f.gamma.data();
    s.length = f.gamma.size();
    s.headerless = true;
    s.entry = &entry;
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Headerless);
}

// ---------------------------------------------------------------------------
// End to end: the mode on a fixture collection, plain and zipped.

// The first member whose name ends in `suffix`.
test::Bytes memberOf(const std::string& path, const std::string& suffix) {
    // The length is compared before the subtraction, which on unsigned sizes would wrap round for
    // a name shorter than the suffix and make substr throw.
    return memberWhere(path, [&](const std::string& name) {
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    });
}

test::Bytes imageInZip(const std::string& path) { return memberOf(path, ".nes"); }

// Splits at LF and drops the line ends. Blank lines inside the text are kept, but the end of the
// last line does not add an empty one, so the count equals the number of written lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives each test two fresh folders: `home` with the program, the catalogue and the header data,
// and `work` with the images, which is also the folder the program runs in. As every image is
// there both plain and zipped, the counts in the tests come in pairs.
class HeaderRun : public ::testing::Test {
protected:
    Fixture f;
    // Declared before `program` on purpose: members are initialised in this order, and the program
    // is installed into home.
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());

    // Every form of each class, as a plain file and zipped.
    std::vector<std::pair<std::string, test::Bytes>> images() const {
        // The names become file names and so decide the order of the walk and the report.
        // ABadHeaderDataLineStopsOnlyTheHeaderCheck takes the third element as the wrong image, so
        // new entries should go after it. A new entry also changes the numbers in kSummary.
        return {
            {"canonical", joined(f.alphaCanonical, f.alpha)},
            {"consistent", joined(ines1(4, true, true), f.alpha)},
            {"wrong", joined(ines1(1, false, true), f.alpha)},
            {"junk", joined(withText(ines1(4, true, true), 7, "DiskDude!"), f.alpha)},
            {"headerless", f.alpha},
            {"beta-ok", joined(ines1(1, false, false), f.beta)},
            {"beta-wrong", joined(ines1(1, false, true), f.beta)},
            {"gamma", joined(ines1(0, false, false), f.gamma)},
            {"stranger", joined(ines1(0, false, false), f.stranger)},
        };
    }

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", f.catalogue());
        // Both files are written before the program runs. A test that needs other header data
        // overwrites this one in its own body.
        test::writeFile(home / "YorbNES.hdr", f.headerData());
        for (const auto& [name, bytes] : images()) {
            test::writeFile(work / (name + ".nes"), bytes);
            test::writeFile(work / (name + ".zip"), zipOf(name + ".nes", bytes));
        }
        // It has the right extension but is no image: the walk reports it, no class counts it, and
        // it adds one file to the tree sizes checked below.
        test::writeFile(work / "notes.nes", std::string(40000, 'x'));
    }

    // Runs in the work folder, so the paths in the output are relative to it and the report is
    // written there.
    test::RunResult headers(const std::vector<std::string>& words) { return test::run(program, words, work.path()); }

    std::string report() const { return test::readText(work / "NESHeaders.txt"); }
};

// Nine images in two forms make 18. Canonical, junk, headerless, unverifiable and unknown have one
// image each, so 2; consistent has Alpha's and Beta's, and wrong likewise, so 4 each.
const char* const kSummary =
    "Headers: 2 canonical, 4 consistent, 4 wrong, 2 junk, 2 headerless, 2 unverifiable, 2 unknown";

TEST_F(HeaderRun, NamesEveryClassOnceInTheReportAndOnTheConsole) {
    const test::RunResult r = headers({"headers"});
    // Sorted by name, plain file before archive. Canonical and consistent images get no line of
    // their own and appear only in the summary.
    const std::vector<std::string> expected = {
        "beta-wrong.nes: wrong (Beta (Japan)): battery yes, should be no",
        "beta-wrong.zip: wrong (Beta (Japan)): battery yes, should be no",
        "gamma.nes: unverifiable (Gamma (Europe))",
        "gamma.zip: unverifiable (Gamma (Europe))",
        "headerless.nes: headerless (Alpha (USA))",
        "headerless.zip: headerless (Alpha (USA))",
        "junk.nes: junk (Alpha (USA)): bytes 7-15 44 69 73 6b 44 75 64 65 21 \"DiskDude!\"",
        "junk.zip: junk (Alpha (USA)): bytes 7-15 44 69 73 6b 44 75 64 65 21 \"DiskDude!\"",
        "stranger.nes: unknown",
        "stranger.zip: unknown",
        "wrong.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V",
        "wrong.zip: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V",
        kSummary,
    };
    EXPECT_EQ(linesOf(report()), expected);
    // On the console the same lines in the walk's order, with the walk's own
    // messages where it meets their files, as in every mode.
    std::vector<std::string> console = expected;
    // Eight lines come before it: two each for beta-wrong, gamma, headerless and junk. "notes"
    // sorts after "junk" and before "stranger", so its message belongs at index 8.
    console.insert(console.begin() + 8, "NOT in Nintendo Famicom/NES Format --> notes.nes");
    std::vector<std::string> shown;
    // Drops what every mode prints around its results: blank lines, the scanning and statistics
    // lines and the mention of the settings file. What is left can be compared line by line, order
    // included.
    for (const std::string& line : linesOf(r.out))
        if (!line.empty() && line.rfind("Stats:", 0) != 0 && line.rfind("Scanning", 0) != 0 &&
            line.find("YorbInfo.cfg") == std::string::npos)
            shown.push_back(line);
    EXPECT_EQ(shown, console);
    EXPECT_EQ(r.err.find("Cannot"), std::string::npos) << r.err;

    // Nothing else written: no other report, no state file, no image touched.
    EXPECT_EQ(test::listTree(home.path()),
              (std::vector<std::string>{"YorbNES.dat", "YorbNES.hdr", test::programFile("yorbnes")}));
    // The plain images must be byte for byte what SetUp wrote, as the mode without fix only
    // reports.
    for (const auto& [name, bytes] : images())
        EXPECT_EQ(test::readFile(work / (name + ".nes")), std::string(bytes.begin(), bytes.end()));
    const std::vector<std::string> tree = test::listTree(work.path());
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "NESHeaders.txt"), 1);
    // Nine images in two forms, notes.nes and the report: 2 * 9 + 2 = 20. A stray temporary or log
    // would raise the number.
    EXPECT_EQ(tree.size(), 2 * images().size() + 2);

    // Quiet: only the summary; the report is replaced, not appended to.
    const test::RunResult q = headers({"headers", "quiet"});
    EXPECT_EQ(q.out.find("wrong.nes"), std::string::npos);
    EXPECT_NE(q.out.find(kSummary), std::string::npos);
    // Quiet shortens only the console. The report still has every line, and has them once, which
    // it would not if the second run had appended to it.
    EXPECT_EQ(linesOf(report()), expected);
}

TEST_F(HeaderRun, FilesThatAreNoImageGetTheMessagesOfEveryMode) {
    test::TempDir odd;
    test::Bytes shortImage = joined(f.alphaCanonical, f.alpha);
    // A whole image is 16 + 16384 = 16400 bytes, so 16399 still has its magic but lacks the last
    // data byte.
    shortImage.resize(16399);
    test::writeFile(odd / "a-short.nes", shortImage);                      // magic, one byte short
    test::writeFile(odd / "b-data.nes", dataOf(77));                        // no magic, not a known image
    test::writeFile(odd / "c-long.nes", std::string(3672064 - 8, 'x'));    // no magic, too long to lack a header
    // One more byte changes both size and CRC, so the data of a known image is no longer
    // recognised as one without a header.
    test::Bytes longer = f.alpha;
    longer.push_back(0);
    test::writeFile(odd / "d-headerless-plus.nes", longer);                 // a known image's data and one byte
    const std::string expected = "Unrecognized image size in a-short.nes\n"
                                 "Unrecognized image size in b-data.nes\n"
                                 "NOT in Nintendo Famicom/NES Format --> c-long.nes\n"
                                 "Unrecognized image size in d-headerless-plus.nes\n";
    // The same text is expected from a mode that has nothing to do with headers. Looking for it
    // right after the scanning line also shows that nothing is printed in between and that the
    // files come in name order.
    for (const char* mode : {"version", "headers"}) {
        SCOPED_TRACE(mode);
        const test::RunResult r = test::run(program, {mode}, odd.path());
        EXPECT_NE(r.out.find("Scanning ./*.nes\n" + expected), std::string::npos) << r.out;
    }
}

// A 7z archive is only read: its image keeps its header, the line says
// why, and the image counts as not repaired (in a dry run too).
TEST_F(HeaderRun, FixLeavesAnImageInsideA7zAndSaysSo) {
    const std::string sevenZip = test::findTool({"7zz", "7z"});
    if (sevenZip.empty()) GTEST_SKIP() << "neither 7zz (Debian's 7zip) nor 7z (p7zip-full) is installed";
    // A folder of its own, so that the summary counts this one image and nothing from the fixture.
    test::TempDir only;
    const test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::writeFile(only / "wrong.nes", wrong);
    // The two -bs switches silence the tool's output and progress. If the archive could not be
    // made, the rest would test nothing, hence the assertion.
    ASSERT_EQ(test::run(sevenZip, {"a", "-bso0", "-bsp0", "-t7z", "wrong.7z", "wrong.nes"}, only.path()).status, 0);
    // The plain copy has to go, or fix would repair it and the counts would no longer be about the
    // archive.
    fs::remove(only / "wrong.nes");
    const std::string before = test::readFile(only / "wrong.7z");
    // The dry run comes first, but the order does not matter, since neither run may change the
    // archive. Both must end with status 1: an image that could not be repaired counts as a
    // failure even when nothing would have been written.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--dry-run", "headers", "fix"},
                                                   std::vector<std::string>{"headers", "fix"}}) {
        SCOPED_TRACE(words.front());
        // Only the dry run has three words.
        const bool dry = words.size() == 3;
        const test::RunResult r = test::run(program, words, only.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("wrong.7z: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V"
                             " - NOT repaired: images inside 7z archives are only read\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find(dry ? "; 0 would be repaired, 1 not repaired\n" : "; 0 repaired, 1 not repaired\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(test::readFile(only / "wrong.7z"), before);
        // No undo journal may appear when nothing was repaired.
        EXPECT_FALSE(test::exists(only / "NESUndo.txt"));
    }
}

TEST_F(HeaderRun, FixGivesEachRepairableImageItsCanonicalHeaderAndLogsIt) {
    const test::Bytes canonical = joined(f.alphaCanonical, f.alpha);
    const std::string oldZip = test::readFile(work / "wrong.zip");
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms groupReads = ownerOnly | fs::perms::group_read;
    // Two unusual sets of permissions, one on a plain file and one on an archive. A repair that
    // wrote a new file and forgot to copy the mode would show in the check further down.
    fs::permissions(work / "wrong.nes", ownerOnly);
    fs::permissions(work / "junk.zip", groupReads);
    const test::RunResult r = headers({"headers", "fix"});
    EXPECT_NE(r.out.find("wrong.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - repaired\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("headerless.zip: headerless (Alpha (USA)) - repaired\n"), std::string::npos);
    EXPECT_NE(r.out.find("beta-wrong.nes: wrong (Beta (Japan)): battery yes, should be no - no verified header to "
                         "repair it with\n"),
              std::string::npos);
    // Beta's two wrong images end without their canonical header: not repaired.
    EXPECT_NE(r.out.find(std::string(kSummary) + "; 6 repaired, 2 not repaired\n"), std::string::npos);
    // Having no verified header to repair with is not a failed repair. Beta's images are counted
    // as not repaired in the summary, but nothing about them goes to the error output in those
    // words.
    EXPECT_EQ(r.err.find("NOT repaired"), std::string::npos) << r.err;

    for (const char* name : {"wrong", "junk", "headerless"}) {
        SCOPED_TRACE(name);
        const std::string plain = test::readFile(work / (std::string(name) + ".nes"));
        // The plain file is checked by the CRC of header and data together, and the zipped one
        // byte for byte, since there the image has to be unpacked from the rebuilt archive first.
        EXPECT_EQ(test::referenceCrc(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                  f.alphaHeadered);
        EXPECT_EQ(imageInZip(work / (std::string(name) + ".zip")), canonical);
    }
    // A repaired file keeps its name and its permissions (mode bits: Linux's); no temporary is left.
#ifndef _WIN32
    EXPECT_EQ(fs::status(work / "wrong.nes").permissions(), ownerOnly);
    EXPECT_EQ(fs::status(work / "junk.zip").permissions(), groupReads);
#endif
    // And the report, the log, the undo journal and the three archives it keeps.
    EXPECT_EQ(test::listTree(work.path()).size(), 2 * images().size() + 3 + 1 + 3);
    // Consistent, canonical and unrepairable images are left as they were.
    for (const auto& [name, bytes] : images()) {
        // Skips the three that were repaired, so the loop covers those that fix must leave alone,
        // beta-wrong among them.
        if (name == "wrong" || name == "junk" || name == "headerless") continue;
        EXPECT_EQ(test::readFile(work / (name + ".nes")), std::string(bytes.begin(), bytes.end())) << name;
    }

    // The rebuilt archive keeps the other member byte for byte, the image
    // member's name, extra field and comment, and the archive comment.
    const std::string newZip = test::readFile(work / "wrong.zip");
    // Each member of a zip starts with the signature PK 03 04. Searching from offset 4 passes over
    // the first one and finds the second, so the span is the whole first member with its local
    // header, which must be copied unchanged.
    const std::string readmeSpan = oldZip.substr(0, oldZip.find("PK\x03\x04", 4));
    EXPECT_EQ(newZip.substr(0, readmeSpan.size()), readmeSpan);
    // In a zip the extra field directly follows the name, so finding the two joined shows that
    // both were kept.
    EXPECT_NE(newZip.find("wrong.nes" + std::string(kTimeExtra.begin(), kTimeExtra.end())), std::string::npos);
    EXPECT_NE(newZip.find("the image"), std::string::npos);
    // The archive comment is the last thing in a zip file, so it must be the tail of the new one.
    EXPECT_EQ(newZip.substr(newZip.size() - kComment.size()), std::string(kComment.begin(), kComment.end()));
    EXPECT_EQ(memberOf(work / "wrong.zip", "notes.txt"), memberOf(work / "canonical.zip", "notes.txt"));
    // Guards the comparison above, which would also hold if the member were absent from both
    // archives and both results were empty.
    EXPECT_FALSE(memberOf(work / "wrong.zip", "notes.txt").empty());

    // One log line per repair: path, old header (none), new header.
    const std::string fresh = headerHex(f.alphaCanonical);
    const std::vector<std::string> log = linesOf(test::readText(work / "NESHeaderLog.txt"));
    // An image in an archive is logged under the archive's name. Where there was no header to
    // keep, "none" stands in its place, so every line has the same three fields.
    const std::vector<std::string> expectedLog = {
        "headerless.nes none " + fresh,
        "headerless.zip none " + fresh,
        "junk.nes " + hexOf(joined(withText(ines1(4, true, true), 7, "DiskDude!"), f.alpha)) + " " + fresh,
        "junk.zip " + hexOf(joined(withText(ines1(4, true, true), 7, "DiskDude!"), f.alpha)) + " " + fresh,
        "wrong.nes " + headerHex(ines1(1, false, true)) + " " + fresh,
        "wrong.zip " + headerHex(ines1(1, false, true)) + " " + fresh,
    };
    EXPECT_EQ(log, expectedLog);

    // Afterwards they are canonical; the log grows only with new repairs.
    const test::RunResult again = headers({"headers", "fix"});
    // The six repaired images join the two canonical ones, which makes 8. The two wrong ones left
    // are Beta's, which are tried again and counted again as not repaired.
    EXPECT_NE(again.out.find("Headers: 8 canonical, 4 consistent, 2 wrong, 0 junk, 0 headerless, 2 unverifiable, "
                             "2 unknown; 0 repaired, 2 not repaired\n"),
              std::string::npos);
    EXPECT_EQ(linesOf(test::readText(work / "NESHeaderLog.txt")), expectedLog);
}

// Adding nes2 lets fix replace headers that are not wrong but only iNES 1.0. The two consistent
// Alpha images raise the six ordinary repairs to eight.
TEST_F(HeaderRun, FixNes2UpgradesConsistentHeadersThatHaveACanonicalOne) {
    const test::RunResult r = headers({"headers", "fix", "nes2"});
    EXPECT_NE(r.out.find("consistent.nes: consistent (Alpha (USA)) - upgraded to NES 2.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("consistent.zip: consistent (Alpha (USA)) - upgraded to NES 2.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("; 8 repaired, 2 not repaired\n"), std::string::npos);
    EXPECT_EQ(test::readFile(work / "consistent.nes"), test::readFile(work / "canonical.nes"));
    EXPECT_EQ(imageInZip(work / "consistent.zip"), joined(f.alphaCanonical, f.alpha));
    // Beta has no canonical header to upgrade to.
    const test::Bytes betaOk = joined(ines1(1, false, false), f.beta);
    EXPECT_EQ(test::readFile(work / "beta-ok.nes"), std::string(betaOk.begin(), betaOk.end()));
    // An image that is consistent and cannot be upgraded is not worth a line, and it is not
    // counted as not repaired either: the two in the summary are the beta-wrong images.
    EXPECT_EQ(r.out.find("beta-ok"), std::string::npos);

    // Without nes2, fix leaves consistent headers alone.
    test::TempDir other;
    const test::Bytes consistent = joined(ines1(4, true, true), f.alpha);
    test::writeFile(other / "c.nes", consistent);
    test::run(program, {"headers", "fix"}, other.path());
    EXPECT_EQ(test::readFile(other / "c.nes"), std::string(consistent.begin(), consistent.end()));
}

// Alpha's data changed and its CRC forged back: the same identity and
// headered CRCs as the dump, other bytes.
test::Bytes collisionOf(const test::Bytes& data) {
    test::Bytes other = data;
    // XOR with a value other than zero changes each of the eight bytes, so the copy surely differs
    // from the original. The CRC is then brought back with a patch at offset 200, well clear of
    // them. As the length is unchanged too, the CRC with any header in front is also the same, so
    // neither CRC can tell the two apart.
    for (std::size_t i = 100; i < 108; ++i) other[i] ^= 0x5a;
    gen::forgeCrc(other.data(), other.size(), 200, crcOf(data));
    return other;
}

TEST_F(HeaderRun, FixRefusesAnImageThatMatchesByCrcButNotBySha1) {
    test::TempDir dir;
    const test::Bytes twin = collisionOf(f.alpha);
    // The test only means something if the CRCs agree and the bytes do not, so both are asserted
    // before the program runs.
    ASSERT_EQ(crcOf(twin), crcOf(f.alpha));
    ASSERT_NE(twin, f.alpha);
    const test::Bytes wrong = joined(ines1(1, false, true), twin);
    test::writeFile(dir / "twin.nes", wrong);
    test::writeFile(dir / "twin.zip", zipOf("twin.nes", wrong));
    const std::string zipBefore = test::readFile(dir / "twin.zip");

    const test::RunResult r = test::run(program, {"headers", "fix"}, dir.path());
    // The verdict itself is the usual one, since classification goes by the CRC. The SHA-1 comes
    // in at the repair, and the refusal goes to the error output.
    for (const char* name : {"twin.nes", "twin.zip"})
        EXPECT_NE(r.err.find(std::string(name) +
                             ": wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - NOT repaired: "
                             "it matches the canonical image by CRC but not by SHA-1\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.out.find("; 0 repaired, 2 not repaired\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::readFile(dir / "twin.nes"), std::string(wrong.begin(), wrong.end()));
    EXPECT_EQ(test::readFile(dir / "twin.zip"), zipBefore);
    // Only the report has been added. A log, a journal or a temporary would mean that the repair
    // had been begun before the hash was checked.
    EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"NESHeaders.txt", "twin.nes", "twin.zip"}));
}

// Header data of the older form (no SHA-1) is still read; its repairs are
// proven by the CRC alone, and say so.
TEST_F(HeaderRun, OlderHeaderDataRepairsByCrcAndSaysSo) {
    // Replaces the file from SetUp with lines that have no SHA-1.
    test::writeFile(home / "YorbNES.hdr", f.headerData(true));
    const test::RunResult r = headers({"headers", "fix", "nes2"});
    EXPECT_NE(r.out.find("wrong.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - repaired "
                         "(proven by CRC only)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("consistent.zip: consistent (Alpha (USA)) - upgraded to NES 2.0 (proven by CRC only)\n"),
              std::string::npos);
    // The same eight repairs as with the newer form: a missing SHA-1 weakens the proof but does
    // not stop the repair, unlike a SHA-1 that is there and does not match.
    EXPECT_NE(r.out.find("; 8 repaired, 2 not repaired\n"), std::string::npos);
    EXPECT_EQ(test::readFile(work / "wrong.nes"), test::readFile(work / "canonical.nes"));
}

// Verdicts measured against a searched header say so; its repairs need the SHA-1 like any other.
TEST_F(HeaderRun, VerdictsOnASearchedHeaderSaySo) {
    // The first argument keeps the SHA-1 in the lines, the second marks the header as searched.
    test::writeFile(home / "YorbNES.hdr", f.headerData(false, true));
    const test::RunResult r = headers({"headers", "fix"});
    // The mark stands between the differences and the outcome, because it qualifies what the
    // header was compared with and not the repair.
    EXPECT_NE(r.out.find("wrong.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V "
                         "(searched header) - repaired\n"),
              std::string::npos)
        << r.out;
    // Junk and headerless images are told by their header alone.
    EXPECT_NE(r.out.find("headerless.nes: headerless (Alpha (USA)) - repaired\n"), std::string::npos);
    EXPECT_NE(r.out.find("beta-wrong.nes: wrong (Beta (Japan)): battery yes, should be no - no verified header"),
              std::string::npos);
    EXPECT_EQ(imageInZip(work / "wrong.zip"), joined(f.alphaCanonical, f.alpha));
}

TEST_F(HeaderRun, LinksReadOnlyFilesAndHardLinksAreNeverRewritten) {
    // The link's target lies outside the scanned folder, so it is met only through the link and
    // would not be reported or repaired in its own right.
    test::TempDir elsewhere;
    const test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::writeFile(elsewhere / "target.nes", wrong);
    test::TempDir linked;
    MAKE_LINK_OR_SKIP(elsewhere / "target.nes", linked / "link.nes");
    test::writeFile(linked / "locked.nes", wrong);
    // Read permission only, for owner and group. The file can still be classified, and the refusal
    // concerns the writing alone.
    fs::permissions(linked / "locked.nes", fs::perms::owner_read | fs::perms::group_read);
    test::writeFile(linked / "twice.nes", wrong);
    // The second name is outside the scanned folder too, so the walk cannot see it; only the
    // file's link count gives it away.
    fs::create_hard_link(linked / "twice.nes", elsewhere / "second-name.nes");

    const test::RunResult r = test::run(program, {"headers", "fix"}, linked.path());
    EXPECT_NE(r.err.find("link.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - NOT "
                         "repaired: it is a link (links are never rewritten)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("locked.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - NOT "
                         "repaired: it is read-only\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("twice.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - NOT "
                         "repaired: it has further hard links (links are never rewritten)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("; 0 repaired, 3 not repaired\n"), std::string::npos);
    const std::string original(wrong.begin(), wrong.end());
    // Writing a new file and renaming it over the old name would turn the link into a plain file,
    // so it must still be a link and its target unchanged.
    EXPECT_TRUE(fs::is_symlink(linked / "link.nes"));
    EXPECT_EQ(test::readFile(elsewhere / "target.nes"), original);
    EXPECT_EQ(test::readFile(linked / "locked.nes"), original);
    EXPECT_EQ(test::readFile(linked / "twice.nes"), original);
    // A replacement by renaming would leave each name with a file of its own and the count at 1.
    EXPECT_EQ(fs::hard_link_count(linked / "twice.nes"), 2u);
    // The log records repairs that were made, and here there were none.
    EXPECT_FALSE(test::exists(linked / "NESHeaderLog.txt"));
    // The failures are in the report as well.
    EXPECT_NE(test::readText(linked / "NESHeaders.txt").find("link.nes: wrong"), std::string::npos);
}

TEST_F(HeaderRun, HeadersdWalksSubfoldersByTheUsualRules) {
    test::TempDir tree;
    const test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::makeDirs(tree / "sub/deeper");
    test::makeDirs(tree / "skipped");
    test::makeDirs(tree / ".hidden");
    test::writeFile(tree / "sub/deeper/a.nes", wrong);
    test::writeFile(tree / "skipped/b.nes", wrong);
    // An empty marker file is enough; its presence alone makes the walk pass over the folder.
    test::writeFile(tree / "skipped/_noscan.YorbNES", std::string());
    test::writeFile(tree / ".hidden/c.nes", wrong);
    // Ends with a line feed, which the checks below cut off before adding " - repaired" or
    // searching the report.
    const std::string a = "sub/deeper/a.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V\n";

    // The plain mode stays in the start folder, which has no image of its own, so every count is
    // 0.
    test::RunResult flat = test::run(program, {"headers"}, tree.path());
    EXPECT_EQ(flat.out.find("a.nes"), std::string::npos);
    EXPECT_NE(flat.out.find("Headers: 0 canonical, 0 consistent, 0 wrong,"), std::string::npos);

    test::RunResult deep = test::run(program, {"headersd", "fix"}, tree.path());
    EXPECT_NE(deep.out.find(a.substr(0, a.size() - 1) + " - repaired\n"), std::string::npos) << deep.out;
    EXPECT_NE(deep.out.find("Skipping ./skipped (noscan file found)\n"), std::string::npos);
    // b.nes is in the folder with the marker and c.nes in a hidden one. Neither may be named,
    // although both have a wrong header that could be repaired.
    EXPECT_EQ(deep.out.find("b.nes"), std::string::npos);
    EXPECT_EQ(deep.out.find("c.nes"), std::string::npos);
    // Report and log in the start folder, paths from there.
    EXPECT_NE(test::readText(tree / "NESHeaders.txt").find(a.substr(0, a.size() - 1)), std::string::npos);
    // rfind with position 0 can only match at the start, so this tests that the log begins with
    // the path.
    EXPECT_EQ(test::readText(tree / "NESHeaderLog.txt").rfind("sub/deeper/a.nes ", 0), 0u);
    EXPECT_EQ(test::readFile(tree / "sub/deeper/a.nes"), test::readFile(work / "canonical.nes"));
}

TEST_F(HeaderRun, ABadHeaderDataLineStopsOnlyTheHeaderCheck) {
    // The fixture's header data has two lines, for Alpha and Beta, so the bad one is the third.
    test::writeFile(home / "YorbNES.hdr", f.headerData() + "0123abcd 89abcdef nonsense\n");
    const test::RunResult r = headers({"headers", "fix"});
    EXPECT_NE(r.err.find(home / "YorbNES.hdr" + ": line 3: header is neither 32 lower-case hexadecimal digits nor "
                                                  "\"-\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Header data format error detected\n"), std::string::npos);
    // The mode stops before it looks at any image: no report is written, and the wrong image below
    // stays wrong although its own line in the header data was good.
    EXPECT_FALSE(test::exists(work / "NESHeaders.txt"));
    // Index 2 is the "wrong" entry of images().
    const test::Bytes wrong = images()[2].second;
    EXPECT_EQ(test::readFile(work / "wrong.nes"), std::string(wrong.begin(), wrong.end()));
    // The other modes never read it.
    const test::RunResult v = headers({"version"});
    EXPECT_EQ(v.err.find("YorbNES.hdr"), std::string::npos);
    EXPECT_EQ(v.out.find("format error"), std::string::npos);
}

// Does without the HeaderRun fixture, whose SetUp would put a header file and images in place. The
// work folder is empty, so the counts are 0 and the summary is the whole report; it is written
// even when there is nothing to list.
TEST(HeaderCheck, WithoutAHeaderFileTheBuiltInDataIsUsed) {
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());
    const test::RunResult r = test::run(program, {"headers"}, work.path());
    EXPECT_EQ(r.err.find("line"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Headers: 0 canonical, 0 consistent, 0 wrong, 0 junk, 0 headerless, 0 unverifiable, "
                         "0 unknown\n"),
              std::string::npos);
    EXPECT_EQ(test::readText(work / "NESHeaders.txt"),
              "Headers: 0 canonical, 0 consistent, 0 wrong, 0 junk, 0 headerless, 0 unverifiable, 0 unknown\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// The generator's header options, seen through the mode.

namespace generated {

using test::ManifestLine;
using test::readManifest;

// Lines of several facts, each with a canonical header in the header data,
// and one line without facts or header.
void writeFixture(const std::string& catalogue, const std::string& headerData) {
    // Catalogue letters with the mapper and the sizes in units of 16 KiB PRG-ROM and 8 KiB
    // CHR-ROM. They vary mirroring, battery, four-screen, mapper and the presence of CHR-ROM.
    const struct {
        const char* letters;
        int mapper, prg, chr;
    } kinds[] = {{"V...", 0, 2, 1}, {"H...", 1, 8, 0}, {"VB..", 4, 8, 16}, {"H..4", 206, 2, 4}, {"HB..", 2, 8, 0}};
    std::string dat, hdr;
    for (int i = 0; i < 10; ++i) {
        const auto& k = kinds[i % 5];
        // Unsigned arithmetic wraps round, and as the multiplier is odd, different numbers give
        // different CRCs. No identity is therefore listed twice, which the header data would
        // refuse.
        const std::uint32_t crc = 0x1000193u * static_cast<unsigned>(i + 1) + 0x5bd1e995u;
        dat += test::catalogueLine(crc, "Game " + std::to_string(i) + " (USA)", k.letters, k.mapper, k.prg, k.chr) + "\n";
        InesFacts f;
        f.mapper = static_cast<std::uint16_t>(k.mapper);
        f.prgRomUnits = static_cast<std::uint16_t>(k.prg);
        f.chrRomUnits = static_cast<std::uint16_t>(k.chr);
        // Read from the same letters that went into the catalogue line, so that line and canonical
        // header state the same facts.
        f.verticalMirroring = k.letters[0] == 'V';
        f.battery = k.letters[1] == 'B';
        f.fourScreen = k.letters[3] == '4';
        const InesHeader h = encodeNes2Header(f);
        // The headered CRC is derived from the header, the CRC of the data and its length, without
        // the data itself. For the first kind the length is 2 * 16384 + 1 * 8192 = 40960 bytes.
        // The line has no SHA-1, as there are no bytes here to hash.
        hdr += test::crcText(crc) + " " +
               test::crcText(headeredCrc(h, crc, std::uint64_t{16384} * k.prg + std::uint64_t{8192} * k.chr)) + " " +
               headerHex(h) + "\n";
    }
    // This line gets no entry in the header data, so its images have neither facts nor a canonical
    // header to be measured by.
    dat += test::catalogueLine(0x0badf00du, "No Facts (Japan)", "H...", 0, 0, 0) + "\n";
    test::writeFile(catalogue, dat);
    test::writeFile(headerData, hdr);
}

// Cuts out the summary without its line end. If no summary was printed the result is empty, so the
// comparison fails with a clear difference instead of throwing.
std::string summaryOf(const std::string& out) {
    const std::size_t at = out.find("Headers: ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

}  // namespace generated

TEST(GeneratedHeaders, TheModeFindsWhatTheGeneratorSpoiledAndFixRepairsIt) {
    test::TempDir dir;
    test::makeDirs(dir / "prog");
    generated::writeFixture(dir / "prog/YorbNES.dat", dir / "source.hdr");
    const std::string program = test::installProgram(dir / "prog");
    // The generator writes the header data of what it made: the SHA-1 of its own canonical images.
    const test::RunResult g = test::runGenerator(
        {"--header-data=" + dir / "source.hdr", "--header-output=" + dir / "prog/YorbNES.hdr", "--wrong-headers=15",
         "--junk-headers=10", "--ines1-headers=10", "--no-headers=10", "--noscan=0", "--damaged=0",
         "--manifest=" + dir / "manifest.txt", dir / "prog/YorbNES.dat", "60", "7", dir / "c"},
        dir.path());
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_NE(g.out.find("headers of the catalogue's images: "), std::string::npos) << g.out;

    // What the mode should find, from the manifest.
    std::map<std::string, int> expected;
    // The manifest's word for a header and the class the mode should give it. The lookup uses
    // at(), so an unexpected word stops the test instead of being counted as some empty class.
    const std::map<std::string, std::string> classOf = {{"canonical", "canonical"}, {"ines1", "consistent"},
                                                        {"wrong", "wrong"},         {"junk", "junk"},
                                                        {"none", "headerless"}};
    int spoiled = 0, headerlessFixed = 0, unrepairable = 0;
    for (const generated::ManifestLine& m : generated::readManifest(dir / "manifest.txt")) {
        if (m.kind == "unknown") ++expected["unknown"];
        // Other kinds of line are not counted as catalogue images. Duplicates are, because the
        // mode judges each file for itself.
        if (m.kind != "image" && m.kind != "duplicate") continue;
        // The line without facts or header: whatever its header, nothing to measure it by.
        const std::string cls = m.name == "No Facts (Japan)" && m.header != "none" ? "unverifiable" : classOf.at(m.header);
        ++expected[cls];
        const bool hasCanonical = m.name != "No Facts (Japan)";
        // A condition adds 1 or 0. Only images with a canonical header can be repaired; ines1 ones
        // are left out because this run does not ask for nes2.
        spoiled += hasCanonical && (m.header == "wrong" || m.header == "junk" || m.header == "none");
        headerlessFixed += hasCanonical && m.header == "none";
        // For the line without facts any header at all gives "unverifiable", which is not counted
        // as not repaired. What remains are its images without a header, which cannot be given
        // one.
        unrepairable += !hasCanonical && (cls == "wrong" || cls == "junk" || cls == "headerless");
    }
    // The comparisons below would also hold if the generator had spoiled nothing, so each class it
    // was asked for must occur at least once.
    EXPECT_GT(expected["wrong"], 0);
    EXPECT_GT(expected["junk"], 0);
    EXPECT_GT(expected["headerless"], 0);
    EXPECT_GT(expected["consistent"], 0);
    // Captures the counts by reference, so the same function gives the new summary once they have
    // been adjusted after the repair. A class that never occurred reads as 0 from the map.
    auto summary = [&](const std::string& tail) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Headers: %d canonical, %d consistent, %d wrong, %d junk, %d headerless, %d unverifiable, "
                      "%d unknown",
                      expected["canonical"], expected["consistent"], expected["wrong"], expected["junk"],
                      expected["headerless"], expected["unverifiable"], expected["unknown"]);
        return text + tail;
    };
    EXPECT_EQ(generated::summaryOf(test::run(program, {"headersd"}, dir / "c").out), summary(""));

    // fix repairs every spoiled image that has a canonical header.
    const test::RunResult fixed = test::run(program, {"headersd", "fix"}, dir / "c");
    EXPECT_EQ(generated::summaryOf(fixed.out),
              summary("; " + std::to_string(spoiled) + " repaired, " + std::to_string(unrepairable) +
                      " not repaired"))
        << fixed.err;
    // The data written by the generator has a SHA-1 for its images, so no repair may fall back on
    // the CRC alone.
    EXPECT_EQ(fixed.out.find("proven by CRC only"), std::string::npos);
    EXPECT_EQ(fixed.err.find("NOT repaired"), std::string::npos) << fixed.err;
    // Carries the repairs over into the expected counts. Wrong and junk drop to 0, since images of
    // the line without facts are never in these classes; headerless keeps those of that line,
    // which could not be repaired.
    expected["canonical"] += spoiled;
    expected["wrong"] = expected["junk"] = 0;
    expected["headerless"] -= headerlessFixed;
    EXPECT_EQ(generated::summaryOf(test::run(program, {"headersd"}, dir / "c").out), summary(""));
    // One log line for each repair, and none for the images that were left.
    EXPECT_EQ(linesOf(test::readText(dir / "c/NESHeaderLog.txt")).size(), static_cast<std::size_t>(spoiled));
}
