// The header check: the header data, the class of each header, repairs that
// prove themselves before they replace a file, and the mode end to end.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "db/headers.h"
#include "db/ines.h"
#include "header_fixture.h"
#include "platform/sha1.h"
#include "rename/headerfix.h"
#include "scan/archive_report.h"
#include "scan/headercheck.h"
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
    EXPECT_EQ(alpha->sha1, platform::sha1Of(alphaImage.data(), alphaImage.size()));
    EXPECT_FALSE(alpha->searched);
    const HeaderRecord* beta = findHeaderRecord(table, crcOf(f.beta));
    ASSERT_NE(beta, nullptr);
    EXPECT_FALSE(beta->verified);
    EXPECT_TRUE(beta->hasSha1);
    EXPECT_EQ(findHeaderRecord(table, crcOf(f.gamma)), nullptr);
    EXPECT_TRUE(parseHeaderData("", "empty", table, err.stream()));

    // A searched header is marked; the older form has no SHA-1.
    ASSERT_TRUE(parseHeaderData(f.headerData(false, true), "YorbNES.hdr", table, err.stream()));
    EXPECT_TRUE(findHeaderRecord(table, crcOf(f.alpha))->searched);
    ASSERT_TRUE(parseHeaderData(f.headerData(true), "YorbNES.hdr", table, err.stream()));
    alpha = findHeaderRecord(table, crcOf(f.alpha));
    EXPECT_TRUE(alpha->verified);
    EXPECT_FALSE(alpha->hasSha1);
    EXPECT_EQ(err.text(), "");

    // A file written on Windows (CR LF line ends) reads the same, on both systems.
    std::string crlf;
    for (char c : f.headerData()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(parseHeaderData(crlf, "YorbNES.hdr", table, err.stream()));
    alpha = findHeaderRecord(table, crcOf(f.alpha));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->header, f.alphaCanonical);
    EXPECT_EQ(alpha->sha1, platform::sha1Of(alphaImage.data(), alphaImage.size()));
    EXPECT_EQ(err.text(), "");
}

TEST(HeaderData, ABadLineIsNamedWithItsNumber) {
    const std::string good = "0123abcd 89abcdef -\n";
    const std::string header = "4e45531a010040000000000000000000";
    const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const char* const form = "not of the form \"<identity crc> <headered crc> <header> <sha-1> [s]\"";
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
        EXPECT_TRUE(table.records.empty());
    }
}

// ---------------------------------------------------------------------------
// The class of a header.

struct ClassCase {
    const char* what;
    InesHeader header;
    HeaderClass expected;
    const char* details;
};

InesHeader with(InesHeader h, std::size_t at, std::uint8_t value) {
    h[at] = value;
    return h;
}

InesHeader withText(InesHeader h, std::size_t at, const char* text) {
    for (std::size_t i = 0; text[i] && at + i < h.size(); ++i) h[at + i] = static_cast<std::uint8_t>(text[i]);
    return h;
}

TEST(HeaderClass, AgainstAVerifiedCanonicalHeader) {
    Fixture f;
    const InesHeader canonical = f.alphaCanonical;
    InesFacts fourScreen = factsOf(4, false, true);
    fourScreen.fourScreen = true;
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
    HeaderRecord record{crcOf(f.alpha), f.alphaHeadered, true, canonical};
    RomEntry entry{};
    const std::string line = test::catalogueLine(crcOf(f.alpha), "Alpha (USA)", "VB..", 4, 1, 0);
    entry.line = line;
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Bytes image = joined(c.header, f.alpha);
        HeaderSubject s{image.data(), image.size(), crcOf(f.alpha), false, &entry, &record};
        const HeaderVerdict v = classifyHeader(s);
        EXPECT_EQ(headerClassName(v.headerClass), std::string(headerClassName(c.expected)));
        EXPECT_EQ(v.details, c.details);
    }
}

// Byte 13 holds the Vs. PPU and hardware types of a Vs. System, the
// extended console type of console type 3, and nothing named otherwise.
TEST(HeaderClass, Byte13IsNamedByWhatItMeansForTheConsoleType) {
    Fixture f;
    auto console = [](std::uint8_t type, std::uint8_t byte13) {
        InesFacts facts = factsOf(4, true, true);
        facts.consoleType = type;
        facts.vsPpuType = byte13 & 0x0f;
        facts.vsHardwareType = byte13 >> 4;
        return encodeNes2Header(facts);
    };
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
    InesFacts betaNes2 = factsOf(1, false, false);
    betaNes2.timing = kTimingPal;  // a field the catalogue does not state
    const ClassCase cases[] = {
        {"iNES 1.0 stating the line's facts", ines1(1, false, false), HeaderClass::Consistent, ""},
        {"NES 2.0 stating the line's facts", encodeNes2Header(betaNes2), HeaderClass::Consistent, ""},
        {"the line's mapper is 1", ines1(0, false, true), HeaderClass::Wrong,
         "mapper 0, should be 1; battery yes, should be no"},
        {"junk needs no measure", withText(ines1(1, false, false), 8, "ripped"), HeaderClass::Junk,
         "bytes 7-15 00 72 69 70 70 65 64 00 00 \".ripped..\""},
    };
    HeaderRecord unverified{crcOf(f.beta), f.betaHeadered, false, {}};
    RomEntry entry{};
    const std::string line = test::catalogueLine(crcOf(f.beta), "Beta (Japan)", "H...", 1, 1, 0);
    entry.line = line;
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Bytes image = joined(c.header, f.beta);
        for (const HeaderRecord* record : {static_cast<const HeaderRecord*>(&unverified), static_cast<const HeaderRecord*>(nullptr)}) {
            HeaderSubject s{image.data(), image.size(), crcOf(f.beta), false, &entry, record};
            const HeaderVerdict v = classifyHeader(s);
            EXPECT_EQ(headerClassName(v.headerClass), std::string(headerClassName(c.expected)));
            EXPECT_EQ(v.details, c.details);
        }
    }
    // The headered CRC proves a header canonical even when it was never rebuilt.
    const test::Bytes canonical = joined(encodeNes2Header(factsOf(1, false, false)), f.beta);
    HeaderSubject s{canonical.data(), canonical.size(), crcOf(f.beta), false, &entry, &unverified};
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Canonical);
}

TEST(HeaderClass, WithoutAMeasureOrACatalogueLine) {
    Fixture f;
    const std::string line = test::catalogueLine(crcOf(f.gamma), "Gamma (Europe)", "H...", 0, 0, 0);
    RomEntry entry{};
    entry.line = line;
    const test::Bytes image = joined(ines1(3, true, false), f.gamma);
    HeaderSubject s{image.data(), image.size(), crcOf(f.gamma), false, &entry, nullptr};
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Unverifiable);
    // A NES 2.0 header whose sizes the file cannot hold is wrong even so.
    const test::Bytes misfit = joined(encodeNes2Header(factsOf(3, true, false)), test::Bytes(2 * kDataLength, 7));
    HeaderSubject m{misfit.data(), misfit.size(), crcOf(f.gamma), false, &entry, nullptr};
    const HeaderVerdict v = classifyHeader(m);
    EXPECT_EQ(v.headerClass, HeaderClass::Wrong);
    EXPECT_EQ(v.details, "PRG-ROM 16 KiB and CHR-ROM none do not fit the 32 KiB behind the header");
    s.entry = nullptr;
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Unknown);
    s.image = f.gamma.data();
    s.length = f.gamma.size();
    s.headerless = true;
    s.entry = &entry;
    EXPECT_EQ(classifyHeader(s).headerClass, HeaderClass::Headerless);
}

// ---------------------------------------------------------------------------
// End to end: the mode on a fixture collection, plain and zipped.

const test::Bytes kComment = test::bytesOf("archive comment, kept");
const test::Bytes kTimeExtra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40};  // "UT": a time stamp

test::Bytes zipOf(const std::string& member, const test::Bytes& image) {
    test::ZipBuilder z;
    z.add("readme.txt", test::bytesOf("Read me first.\r\n"), true).centralExtra = kTimeExtra;
    test::ZipMember& m = z.add(member, image, true);
    m.localExtra = kTimeExtra;
    m.centralExtra = kTimeExtra;
    m.fileComment = "the image";
    z.add("notes.txt", test::bytesOf("Behind the image, so it moves when the image member grows.\n"), false);
    z.comment(kComment);
    return z.build();
}

// The first member of an archive whose name is `wanted`, read with the
// program's own reader; its directory CRC must be the CRC of what it
// unpacks to.
test::Bytes memberWhere(const std::string& path, const std::function<bool(const std::string&)>& wanted) {
    test::TestContext t;
    std::unique_ptr<ZipReader> archive = openZip(t.ctx, path);
    test::Bytes data;
    if (!archive) return data;
    while (nextMember(t.ctx, *archive)) {
        const ZipEntry* e = &archive->record();
        if (!wanted(e->name)) continue;
        data.resize(std::max<std::size_t>(e->uncompressedSize, 1));
        if (readMember(t.ctx, *archive, data.data(), nullptr) != 0) data.clear();
        data.resize(e->uncompressedSize);
        if (crcOf(data) != e->crc32) data.clear();
        break;
    }
    return data;
}

// The first member whose name ends in `suffix`.
test::Bytes memberOf(const std::string& path, const std::string& suffix) {
    return memberWhere(path, [&](const std::string& name) {
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    });
}

test::Bytes imageInZip(const std::string& path) { return memberOf(path, ".nes"); }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string hexOf(const test::Bytes& image) {
    InesHeader h{};
    std::copy(image.begin(), image.begin() + 16, h.begin());
    return headerHex(h);
}

class HeaderRun : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());

    // Every form of each class, as a plain file and zipped.
    std::vector<std::pair<std::string, test::Bytes>> images() const {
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
        test::writeFile(home / "YorbNES.hdr", f.headerData());
        for (const auto& [name, bytes] : images()) {
            test::writeFile(work / (name + ".nes"), bytes);
            test::writeFile(work / (name + ".zip"), zipOf(name + ".nes", bytes));
        }
        test::writeFile(work / "notes.nes", std::string(40000, 'x'));
    }

    test::RunResult headers(const std::vector<std::string>& words) { return test::run(program, words, work.path()); }

    std::string report() const { return test::readText(work / "NESHeaders.txt"); }
};

const char* const kSummary =
    "Headers: 2 canonical, 4 consistent, 4 wrong, 2 junk, 2 headerless, 2 unverifiable, 2 unknown";

TEST_F(HeaderRun, NamesEveryClassOnceInTheReportAndOnTheConsole) {
    const test::RunResult r = headers({"headers"});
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
    console.insert(console.begin() + 8, "NOT in Nintendo Famicom/NES Format --> notes.nes");
    std::vector<std::string> shown;
    for (const std::string& line : linesOf(r.out))
        if (!line.empty() && line.rfind("Stats:", 0) != 0 && line.rfind("Scanning", 0) != 0 &&
            line.find("YorbInfo.cfg") == std::string::npos)
            shown.push_back(line);
    EXPECT_EQ(shown, console);
    EXPECT_EQ(r.err.find("Cannot"), std::string::npos) << r.err;

    // Nothing else written: no other report, no state file, no image touched.
    EXPECT_EQ(test::listTree(home.path()),
              (std::vector<std::string>{"YorbNES.dat", "YorbNES.hdr", test::programFile("yorbnes")}));
    for (const auto& [name, bytes] : images())
        EXPECT_EQ(test::readFile(work / (name + ".nes")), std::string(bytes.begin(), bytes.end()));
    const std::vector<std::string> tree = test::listTree(work.path());
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "NESHeaders.txt"), 1);
    EXPECT_EQ(tree.size(), 2 * images().size() + 2);

    // Quiet: only the summary; the report is replaced, not appended to.
    const test::RunResult q = headers({"headers", "quiet"});
    EXPECT_EQ(q.out.find("wrong.nes"), std::string::npos);
    EXPECT_NE(q.out.find(kSummary), std::string::npos);
    EXPECT_EQ(linesOf(report()), expected);
}

TEST_F(HeaderRun, FilesThatAreNoImageGetTheMessagesOfEveryMode) {
    test::TempDir odd;
    test::Bytes shortImage = joined(f.alphaCanonical, f.alpha);
    shortImage.resize(16399);
    test::writeFile(odd / "a-short.nes", shortImage);                      // magic, one byte short
    test::writeFile(odd / "b-data.nes", dataOf(77));                        // no magic, not a known image
    test::writeFile(odd / "c-long.nes", std::string(3672064 - 8, 'x'));    // no magic, too long to lack a header
    test::Bytes longer = f.alpha;
    longer.push_back(0);
    test::writeFile(odd / "d-headerless-plus.nes", longer);                 // a known image's data and one byte
    const std::string expected = "Unrecognized image size in a-short.nes\n"
                                 "Unrecognized image size in b-data.nes\n"
                                 "NOT in Nintendo Famicom/NES Format --> c-long.nes\n"
                                 "Unrecognized image size in d-headerless-plus.nes\n";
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
    test::TempDir only;
    const test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::writeFile(only / "wrong.nes", wrong);
    ASSERT_EQ(test::run(sevenZip, {"a", "-bso0", "-bsp0", "-t7z", "wrong.7z", "wrong.nes"}, only.path()).status, 0);
    fs::remove(only / "wrong.nes");
    const std::string before = test::readFile(only / "wrong.7z");
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--dry-run", "headers", "fix"},
                                                   std::vector<std::string>{"headers", "fix"}}) {
        SCOPED_TRACE(words.front());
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
        EXPECT_FALSE(test::exists(only / "NESUndo.txt"));
    }
}

TEST_F(HeaderRun, FixGivesEachRepairableImageItsCanonicalHeaderAndLogsIt) {
    const test::Bytes canonical = joined(f.alphaCanonical, f.alpha);
    const std::string oldZip = test::readFile(work / "wrong.zip");
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms groupReads = ownerOnly | fs::perms::group_read;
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
    EXPECT_EQ(r.err.find("NOT repaired"), std::string::npos) << r.err;

    for (const char* name : {"wrong", "junk", "headerless"}) {
        SCOPED_TRACE(name);
        const std::string plain = test::readFile(work / (std::string(name) + ".nes"));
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
        if (name == "wrong" || name == "junk" || name == "headerless") continue;
        EXPECT_EQ(test::readFile(work / (name + ".nes")), std::string(bytes.begin(), bytes.end())) << name;
    }

    // The rebuilt archive keeps the other member byte for byte, the image
    // member's name, extra field and comment, and the archive comment.
    const std::string newZip = test::readFile(work / "wrong.zip");
    const std::string readmeSpan = oldZip.substr(0, oldZip.find("PK\x03\x04", 4));
    EXPECT_EQ(newZip.substr(0, readmeSpan.size()), readmeSpan);
    EXPECT_NE(newZip.find("wrong.nes" + std::string(kTimeExtra.begin(), kTimeExtra.end())), std::string::npos);
    EXPECT_NE(newZip.find("the image"), std::string::npos);
    EXPECT_EQ(newZip.substr(newZip.size() - kComment.size()), std::string(kComment.begin(), kComment.end()));
    EXPECT_EQ(memberOf(work / "wrong.zip", "notes.txt"), memberOf(work / "canonical.zip", "notes.txt"));
    EXPECT_FALSE(memberOf(work / "wrong.zip", "notes.txt").empty());

    // One log line per repair: path, old header (none), new header.
    const std::string fresh = headerHex(f.alphaCanonical);
    const std::vector<std::string> log = linesOf(test::readText(work / "NESHeaderLog.txt"));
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
    EXPECT_NE(again.out.find("Headers: 8 canonical, 4 consistent, 2 wrong, 0 junk, 0 headerless, 2 unverifiable, "
                             "2 unknown; 0 repaired, 2 not repaired\n"),
              std::string::npos);
    EXPECT_EQ(linesOf(test::readText(work / "NESHeaderLog.txt")), expectedLog);
}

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
    for (std::size_t i = 100; i < 108; ++i) other[i] ^= 0x5a;
    gen::forgeCrc(other.data(), other.size(), 200, crcOf(data));
    return other;
}

TEST_F(HeaderRun, FixRefusesAnImageThatMatchesByCrcButNotBySha1) {
    test::TempDir dir;
    const test::Bytes twin = collisionOf(f.alpha);
    ASSERT_EQ(crcOf(twin), crcOf(f.alpha));
    ASSERT_NE(twin, f.alpha);
    const test::Bytes wrong = joined(ines1(1, false, true), twin);
    test::writeFile(dir / "twin.nes", wrong);
    test::writeFile(dir / "twin.zip", zipOf("twin.nes", wrong));
    const std::string zipBefore = test::readFile(dir / "twin.zip");

    const test::RunResult r = test::run(program, {"headers", "fix"}, dir.path());
    for (const char* name : {"twin.nes", "twin.zip"})
        EXPECT_NE(r.err.find(std::string(name) +
                             ": wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - NOT repaired: "
                             "it matches the canonical image by CRC but not by SHA-1\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.out.find("; 0 repaired, 2 not repaired\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::readFile(dir / "twin.nes"), std::string(wrong.begin(), wrong.end()));
    EXPECT_EQ(test::readFile(dir / "twin.zip"), zipBefore);
    EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"NESHeaders.txt", "twin.nes", "twin.zip"}));
}

// Header data of the older form (no SHA-1) is still read; its repairs are
// proven by the CRC alone, and say so.
TEST_F(HeaderRun, OlderHeaderDataRepairsByCrcAndSaysSo) {
    test::writeFile(home / "YorbNES.hdr", f.headerData(true));
    const test::RunResult r = headers({"headers", "fix", "nes2"});
    EXPECT_NE(r.out.find("wrong.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - repaired "
                         "(proven by CRC only)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("consistent.zip: consistent (Alpha (USA)) - upgraded to NES 2.0 (proven by CRC only)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("; 8 repaired, 2 not repaired\n"), std::string::npos);
    EXPECT_EQ(test::readFile(work / "wrong.nes"), test::readFile(work / "canonical.nes"));
}

// Verdicts measured against a searched header say so; its repairs need the SHA-1 like any other.
TEST_F(HeaderRun, VerdictsOnASearchedHeaderSaySo) {
    test::writeFile(home / "YorbNES.hdr", f.headerData(false, true));
    const test::RunResult r = headers({"headers", "fix"});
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
    test::TempDir elsewhere;
    const test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::writeFile(elsewhere / "target.nes", wrong);
    test::TempDir linked;
    MAKE_LINK_OR_SKIP(elsewhere / "target.nes", linked / "link.nes");
    test::writeFile(linked / "locked.nes", wrong);
    fs::permissions(linked / "locked.nes", fs::perms::owner_read | fs::perms::group_read);
    test::writeFile(linked / "twice.nes", wrong);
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
    EXPECT_TRUE(fs::is_symlink(linked / "link.nes"));
    EXPECT_EQ(test::readFile(elsewhere / "target.nes"), original);
    EXPECT_EQ(test::readFile(linked / "locked.nes"), original);
    EXPECT_EQ(test::readFile(linked / "twice.nes"), original);
    EXPECT_EQ(fs::hard_link_count(linked / "twice.nes"), 2u);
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
    test::writeFile(tree / "skipped/_noscan.YorbNES", std::string());
    test::writeFile(tree / ".hidden/c.nes", wrong);
    const std::string a = "sub/deeper/a.nes: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V\n";

    test::RunResult flat = test::run(program, {"headers"}, tree.path());
    EXPECT_EQ(flat.out.find("a.nes"), std::string::npos);
    EXPECT_NE(flat.out.find("Headers: 0 canonical, 0 consistent, 0 wrong,"), std::string::npos);

    test::RunResult deep = test::run(program, {"headersd", "fix"}, tree.path());
    EXPECT_NE(deep.out.find(a.substr(0, a.size() - 1) + " - repaired\n"), std::string::npos) << deep.out;
    EXPECT_NE(deep.out.find("Skipping ./skipped (noscan file found)\n"), std::string::npos);
    EXPECT_EQ(deep.out.find("b.nes"), std::string::npos);
    EXPECT_EQ(deep.out.find("c.nes"), std::string::npos);
    // Report and log in the start folder, paths from there.
    EXPECT_NE(test::readText(tree / "NESHeaders.txt").find(a.substr(0, a.size() - 1)), std::string::npos);
    EXPECT_EQ(test::readText(tree / "NESHeaderLog.txt").rfind("sub/deeper/a.nes ", 0), 0u);
    EXPECT_EQ(test::readFile(tree / "sub/deeper/a.nes"), test::readFile(work / "canonical.nes"));
}

TEST_F(HeaderRun, ABadHeaderDataLineStopsOnlyTheHeaderCheck) {
    test::writeFile(home / "YorbNES.hdr", f.headerData() + "0123abcd 89abcdef nonsense\n");
    const test::RunResult r = headers({"headers", "fix"});
    EXPECT_NE(r.err.find(home / "YorbNES.hdr" + ": line 3: header is neither 32 lower-case hexadecimal digits nor "
                                                  "\"-\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Header data format error detected\n"), std::string::npos);
    EXPECT_FALSE(test::exists(work / "NESHeaders.txt"));
    const test::Bytes wrong = images()[2].second;
    EXPECT_EQ(test::readFile(work / "wrong.nes"), std::string(wrong.begin(), wrong.end()));
    // The other modes never read it.
    const test::RunResult v = headers({"version"});
    EXPECT_EQ(v.err.find("YorbNES.hdr"), std::string::npos);
    EXPECT_EQ(v.out.find("format error"), std::string::npos);
}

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

// ---------------------------------------------------------------------------
// Repairs that fail half way leave the original as it was.

class FailingRepair : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir dir;
    test::TestContext t{dir.path()};
    test::Bytes wrong = joined(ines1(1, false, true), f.alpha);

    HeaderRepair repairOf(const std::string& fileName, bool zipped) const {
        HeaderRepair r;
        r.fileName = fileName;
        r.path = fileName;
        r.zipped = zipped;
        r.image = wrong.data();
        r.length = wrong.size();
        r.identityCrc = crcOf(f.alpha);
        r.header = f.alphaCanonical;
        r.headeredCrc = f.alphaHeadered;
        platform::FileIdentity read;
        if (platform::identifyFile(fileName, read)) r.readIdentity = read;
        return r;
    }

    // Runs the repair of `name` in `folder` and checks that it failed and
    // left only the original, byte for byte.
    void expectFailureLeavesOriginal(const std::string& folder, const std::string& name, bool zipped,
                                     const char* reason) {
        const std::string before = test::readFile(folder + "/" + name);
        const std::vector<std::string> filesBefore = userFiles(folder);
        test::ChangeDir in(folder);
        std::string why;
        EXPECT_FALSE(repairHeader(t.ctx, repairOf(name, zipped), why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_EQ(test::readFile(folder + "/" + name), before);
        EXPECT_EQ(userFiles(folder), filesBefore);
    }

    // The files of `folder` but for the program's own (the undo journal may record the attempt).
    static std::vector<std::string> userFiles(const std::string& folder) {
        std::vector<std::string> files;
        for (const std::string& f : test::listTree(folder))
            if (!test::isProgramFile(f)) files.push_back(f);
        return files;
    }
};

#ifndef _WIN32
// A limit on the size of files this process writes makes the write of the
// new version fail half way, as a full disk does, for root and others alike.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(FailingRepair, AWriteThatStopsHalfWayLeavesTheOriginal) {
    test::writeFile(dir / "wrong.nes", wrong);
    test::writeFile(dir / "wrong.zip", zipOf("wrong.nes", wrong));
    {
        FileSizeLimit limit(8192);
        expectFailureLeavesOriginal(dir.path(), "wrong.nes", false, "cannot write the new version: File too large");
        // The archive's copy kept for undoing is the first thing written.
        expectFailureLeavesOriginal(dir.path(), "wrong.zip", true, "File too large");
    }
    // Without the limit the same repairs go through and prove out.
    test::ChangeDir in(dir.path());
    std::string why;
    EXPECT_TRUE(repairHeader(t.ctx, repairOf("wrong.nes", false), why)) << why;
    EXPECT_TRUE(repairHeader(t.ctx, repairOf("wrong.zip", true), why)) << why;
    const std::string fixed = test::readFile(dir / "wrong.nes");
    EXPECT_EQ(test::referenceCrc(reinterpret_cast<const std::uint8_t*>(fixed.data()), fixed.size()), f.alphaHeadered);
}

TEST_F(FailingRepair, AReadOnlyFolderLeavesTheOriginal) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string folder = dir / "locked";
    test::makeDirs(folder);
    test::writeFile(folder + "/wrong.nes", wrong);
    test::writeFile(folder + "/wrong.zip", zipOf("wrong.nes", wrong));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    expectFailureLeavesOriginal(folder, "wrong.nes", false, "cannot create a temporary file beside it");
    expectFailureLeavesOriginal(folder, "wrong.zip", true, "cannot create a temporary file beside it");
    fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(FailingRepair, AFullFileSystemLeavesTheOriginal) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string folder = dir / "small";
    test::makeDirs(folder);
    // Room for the image and not for a second copy of it.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=24k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    test::writeFile(folder + "/wrong.nes", wrong);
    expectFailureLeavesOriginal(folder, "wrong.nes", false, "cannot write the new version");
    umount(folder.c_str());
}

#else
TEST(FailingRepair, OnWindows) {
    GTEST_SKIP() << "the write limit, read-only folders and small mounts these cases use are Linux's";
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The generator's header options, seen through the mode.

namespace generated {

using test::ManifestLine;
using test::readManifest;

// Lines of several facts, each with a canonical header in the header data,
// and one line without facts or header.
void writeFixture(const std::string& catalogue, const std::string& headerData) {
    const struct {
        const char* letters;
        int mapper, prg, chr;
    } kinds[] = {{"V...", 0, 2, 1}, {"H...", 1, 8, 0}, {"VB..", 4, 8, 16}, {"H..4", 206, 2, 4}, {"HB..", 2, 8, 0}};
    std::string dat, hdr;
    for (int i = 0; i < 10; ++i) {
        const auto& k = kinds[i % 5];
        const std::uint32_t crc = 0x1000193u * static_cast<unsigned>(i + 1) + 0x5bd1e995u;
        dat += test::catalogueLine(crc, "Game " + std::to_string(i) + " (USA)", k.letters, k.mapper, k.prg, k.chr) + "\n";
        InesFacts f;
        f.mapper = static_cast<std::uint16_t>(k.mapper);
        f.prgRomUnits = static_cast<std::uint16_t>(k.prg);
        f.chrRomUnits = static_cast<std::uint16_t>(k.chr);
        f.verticalMirroring = k.letters[0] == 'V';
        f.battery = k.letters[1] == 'B';
        f.fourScreen = k.letters[3] == '4';
        const InesHeader h = encodeNes2Header(f);
        hdr += test::crcText(crc) + " " +
               test::crcText(headeredCrc(h, crc, std::uint64_t{16384} * k.prg + std::uint64_t{8192} * k.chr)) + " " +
               headerHex(h) + "\n";
    }
    dat += test::catalogueLine(0x0badf00du, "No Facts (Japan)", "H...", 0, 0, 0) + "\n";
    test::writeFile(catalogue, dat);
    test::writeFile(headerData, hdr);
}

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
    const std::map<std::string, std::string> classOf = {{"canonical", "canonical"}, {"ines1", "consistent"},
                                                        {"wrong", "wrong"},         {"junk", "junk"},
                                                        {"none", "headerless"}};
    int spoiled = 0, headerlessFixed = 0, unrepairable = 0;
    for (const generated::ManifestLine& m : generated::readManifest(dir / "manifest.txt")) {
        if (m.kind == "unknown") ++expected["unknown"];
        if (m.kind != "image" && m.kind != "duplicate") continue;
        // The line without facts or header: whatever its header, nothing to measure it by.
        const std::string cls = m.name == "No Facts (Japan)" && m.header != "none" ? "unverifiable" : classOf.at(m.header);
        ++expected[cls];
        const bool hasCanonical = m.name != "No Facts (Japan)";
        spoiled += hasCanonical && (m.header == "wrong" || m.header == "junk" || m.header == "none");
        headerlessFixed += hasCanonical && m.header == "none";
        unrepairable += !hasCanonical && (cls == "wrong" || cls == "junk" || cls == "headerless");
    }
    EXPECT_GT(expected["wrong"], 0);
    EXPECT_GT(expected["junk"], 0);
    EXPECT_GT(expected["headerless"], 0);
    EXPECT_GT(expected["consistent"], 0);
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
    EXPECT_EQ(fixed.out.find("proven by CRC only"), std::string::npos);
    EXPECT_EQ(fixed.err.find("NOT repaired"), std::string::npos) << fixed.err;
    expected["canonical"] += spoiled;
    expected["wrong"] = expected["junk"] = 0;
    expected["headerless"] -= headerlessFixed;
    EXPECT_EQ(generated::summaryOf(test::run(program, {"headersd"}, dir / "c").out), summary(""));
    EXPECT_EQ(linesOf(test::readText(dir / "c/NESHeaderLog.txt")).size(), static_cast<std::size_t>(spoiled));
}

// ---------------------------------------------------------------------------
// Repairs while the collection changes under the run: each case stops the run
// at a named step (YORBNES_TEST_PAUSE), changes a file there, and lets it go on.

#ifndef _WIN32
namespace {

// Sets a file's modification time back to what it was, as tools that rewrite
// a file and keep its time do.
class KeptTime {
public:
    explicit KeptTime(const std::string& path) : path_(path) { stat(path.c_str(), &before_); }
    ~KeptTime() {
        const timespec times[2] = {before_.st_atim, before_.st_mtim};
        utimensat(AT_FDCWD, path_.c_str(), times, 0);
    }

private:
    std::string path_;
    struct stat before_ {};
};

// Overwrites `bytes` at `offset` of the file, in place.
void overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string text(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// The member of an archive named exactly `name`.
std::string memberNamed(const std::string& path, const std::string& name) {
    return text(memberWhere(path, [&](const std::string& member) { return member == name; }));
}

// Whether the file holds exactly `expected` (told briefly when not: images
// are long).
testing::AssertionResult holds(const std::string& path, const std::string& expected) {
    const std::string now = test::readFile(path);
    if (now == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << path << " holds " << now.size() << " other bytes than the "
                                       << expected.size() << " expected";
}

class ChangingCollection : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());
    test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    const std::string wrongLine = "wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V";

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", f.catalogue());
        test::writeFile(home / "YorbNES.hdr", f.headerData());
    }

    // Starts the program with `words`, stopping at `step`; false when it
    // never got there.
    std::unique_ptr<test::Child> startStopped(const std::vector<std::string>& words, const std::string& step,
                                              int threads = 1) {
        return test::startStopped(program, words, work.path(), step, threads);
    }

    test::RunResult goOn(test::Child& child) { return test::goOn(child); }
};

TEST_F(ChangingCollection, ARepairIsOnTheDiskInTheLogBeforeItIsVisible) {
    test::writeFile(work / "wrong.nes", wrong);
    auto child = startStopped({"headers", "fix"}, "repair-recorded:wrong.nes");
    ASSERT_TRUE(child);
    // Killed between the log line and the rename: the line records a repair
    // that was not made, and the file still holds the old header.
    const std::string line = "wrong.nes " + hexOf(wrong) + " " + headerHex(f.alphaCanonical) + "\n";
    EXPECT_EQ(test::readText(work / "NESHeaderLog.txt"), line);
    EXPECT_TRUE(holds(work / "wrong.nes", text(wrong)));
    child->signal(SIGKILL);
    child->finish();
    EXPECT_EQ(test::temporaries(work.path()).size(), 1u);

    // The next run makes it, and clears what the killed one left.
    const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
    EXPECT_NE(r.out.find("wrong.nes: " + wrongLine + " - repaired\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::readText(work / "NESHeaderLog.txt"), line + line);
    EXPECT_TRUE(holds(work / "wrong.nes", text(joined(f.alphaCanonical, f.alpha))));
    EXPECT_EQ(test::temporaries(work.path()), std::vector<std::string>{});
}

TEST_F(ChangingCollection, AnUnwritableLogStopsEveryRepair) {
    if (test::exists("/NESHeaderLog.txt")) GTEST_SKIP() << "a /NESHeaderLog.txt is there already";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;  // given the log's path
        rlim_t fileSizeLimit;
        const char* reason;
    };
    const Case cases[] = {
        {"the log's name is a folder", [](const std::string& log) { test::makeDirs(log); }, RLIM_INFINITY,
         "Is a directory"},
        {"the log cannot grow", [](const std::string& log) { test::writeFile(log, std::string(100000, '\n')); },
         100000, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::writeFile(dir / "junk.nes", joined(withText(ines1(4, true, true), 7, "DiskDude!"), f.alpha));
        test::writeFile(dir / "wrong.nes", wrong);
        c.spoil(dir / "NESHeaderLog.txt");
        const std::vector<std::string> before = test::listTree(dir.path());
        test::RunResult r;
        {
            FileSizeLimit limit(c.fileSizeLimit);
            r = test::run(program, {"headers", "fix"}, dir.path());
        }
        const std::string said = std::string("Cannot write NESHeaderLog.txt: ") + c.reason +
                                 "; no header will be repaired\n";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "told once";
        EXPECT_NE(r.err.find("wrong.nes: " + wrongLine + " - NOT repaired: the repair log cannot be written\n"),
                  std::string::npos);
        EXPECT_NE(r.err.find("junk.nes: junk (Alpha (USA)): bytes 7-15 44 69 73 6b 44 75 64 65 21 \"DiskDude!\" - "
                             "NOT repaired: the repair log cannot be written\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("; 0 repaired, 2 not repaired\n"), std::string::npos);
        // Nothing changed, nothing left behind, and the log went nowhere else.
        EXPECT_TRUE(holds(dir / "wrong.nes", text(wrong)));
        std::vector<std::string> after = test::listTree(dir.path());
        // The undo journal records the attempt, and that it failed.
        after.erase(std::remove(after.begin(), after.end(), "NESHeaders.txt"), after.end());
        after.erase(std::remove(after.begin(), after.end(), "NESUndo.txt"), after.end());
        EXPECT_EQ(after, before);
        EXPECT_FALSE(test::exists("/NESHeaderLog.txt"));
    }
}

// A file that grows after its folder was listed is read whole: named by the
// CRC of all its bytes, and never cut back to the listed length by a repair.
TEST_F(ChangingCollection, AFileThatGrewSinceTheListingIsReadWhole) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        test::writeFile(work / "wrong.nes", wrong);
        auto child = startStopped({"headers", "fix"}, "candidate:wrong.nes", threads);
        ASSERT_TRUE(child);
        const std::string grown = text(wrong) + std::string(65536, 'g');
        test::writeFile(work / "wrong.nes", grown);
        const test::RunResult r = goOn(*child);
        EXPECT_NE(r.out.find("wrong.nes: unknown\n"), std::string::npos) << r.out;
        EXPECT_TRUE(holds(work / "wrong.nes", grown));
    }
}

TEST_F(ChangingCollection, ARepairReplacesOnlyTheFileItRead) {
    struct Case {
        const char* what;
        const char* file;
        const char* step;
        std::function<void(const std::string&)> change;  // given the file's path
    };
    const test::Bytes zipped = zipOf("wrong.nes", wrong);
    const Case cases[] = {
        {"another file moved over it", "wrong.nes", "repair-recorded",
         [&](const std::string& path) {
             test::writeFile(path + ".new", "the user's new file");
             fs::rename(path + ".new", path);
         }},
        {"rewritten in place, same size, its time set back", "wrong.nes", "repair-recorded",
         [&](const std::string& path) {
             KeptTime kept(path);
             overwrite(path, 100, "rewritten");
         }},
        {"an archive changed between the scan's read and the repair's", "wrong.zip", "repair",
         [&](const std::string& path) {
             KeptTime kept(path);
             overwrite(path, zipped.size() - 5, "XXXX");  // in the archive comment
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = work / c.file;
        test::writeFile(path, std::string(c.file).ends_with(".zip") ? zipped : wrong);
        auto child = startStopped({"headers", "fix"}, std::string(c.step) + ":" + c.file);
        ASSERT_TRUE(child);
        c.change(path);
        const std::string changed = test::readFile(path);
        const test::RunResult r = goOn(*child);
        EXPECT_NE(r.err.find(std::string(c.file) + ": " + wrongLine + " - NOT repaired: it changed since it was read\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(holds(path, changed));
        EXPECT_EQ(test::temporaries(work.path()), std::vector<std::string>{});
        fs::remove(path);
    }
}

// The read-ahead takes a file that was rewritten after it was read, with the
// same size and its modification time set back, as the file it is now.
TEST_F(ChangingCollection, ARewriteWithItsTimeSetBackIsSeen) {
    const test::Bytes alpha = joined(ines1(4, true, true), f.alpha), beta = joined(ines1(1, false, false), f.beta);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        test::writeFile(work / "a.nes", alpha);
        auto child = startStopped({"rename"}, "candidate:a.nes", threads);
        ASSERT_TRUE(child);
        {
            KeptTime kept(work / "a.nes");
            overwrite(work / "a.nes", 0, text(beta));
        }
        goOn(*child);
        EXPECT_TRUE(holds(work / "NESRen/Beta (Japan).nes", text(beta)));
        EXPECT_FALSE(test::exists(work / "NESRen/Alpha (USA).nes"));
        fs::remove_all(work / "NESRen");
    }
}

// macOS puts a twin of each file ("._Name", often under "__MACOSX/") into
// the archives it makes; the repair rewrites the member the scan read.
TEST_F(ChangingCollection, TheMemberRepairedIsTheOneTheScanRead) {
    for (const char* twin : {"__MACOSX/._wrong.nes", "._wrong.nes"}) {
        SCOPED_TRACE(twin);
        const std::string attributes(4096, 'A');
        test::ZipBuilder z;
        z.add(twin, test::bytesOf(attributes), true);
        z.add("wrong.nes", wrong, true);
        test::writeFile(work / "wrong.zip", z.build());
        const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
        EXPECT_NE(r.out.find("wrong.zip: " + wrongLine + " - repaired\n"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(memberNamed(work / "wrong.zip", "wrong.nes") == text(joined(f.alphaCanonical, f.alpha)))
            << "the image member is not the repaired image";
        EXPECT_TRUE(memberNamed(work / "wrong.zip", twin) == attributes) << "the twin changed";
    }
}

TEST_F(ChangingCollection, ASecondSignalDuringARepairLeavesNoTemporary) {
    test::writeFile(work / "wrong.nes", wrong);
    auto child = startStopped({"headers", "fix"}, "repair-recorded:wrong.nes");
    ASSERT_TRUE(child);
    ASSERT_EQ(test::temporaries(work.path()).size(), 1u);
    child->signal(SIGINT);
    child->signal(SIGTERM);
    EXPECT_EQ(goOn(*child).status, 128 + SIGTERM);
    EXPECT_EQ(test::temporaries(work.path()), std::vector<std::string>{});
    EXPECT_TRUE(holds(work / "wrong.nes", text(wrong)));
}

// A repair keeps what the file carries besides its bytes: an extended
// attribute of the user's and an ACL (stored as an attribute by the system).
TEST_F(ChangingCollection, ARepairKeepsExtendedAttributesAndTheAcl) {
    const std::string path = work / "wrong.nes";
    test::writeFile(path, wrong);
    const std::string comment = "from my own cartridge";
    // An access ACL: owner rw, user 4242 r, group r, mask r, others nothing.
    const std::uint8_t acl[] = {2, 0, 0, 0,  1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  2, 0, 4, 0, 0x92, 0x10, 0, 0,
                                4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,
                                0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    if (setxattr(path.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    const bool aclSet = setxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    auto attribute = [&](const char* name) {
        std::string value(256, '\0');
        const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    const std::string aclBefore = attribute("system.posix_acl_access");
    const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
    ASSERT_NE(r.out.find(" - repaired\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(attribute("user.comment"), comment);
    if (aclSet)
        EXPECT_EQ(attribute("system.posix_acl_access"), aclBefore);
    else
        std::cout << "note: no ACLs on this file system\n";
}

}  // namespace
#else
TEST(ChangingCollection, OnWindows) {
    GTEST_SKIP() << "the run pauses at a step by stopping itself (SIGSTOP), which Windows cannot do";
}
#endif
