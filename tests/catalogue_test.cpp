// The catalogue tool (yorbnes-catalogue) as a user runs it, and the catalogue
// shipped with the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/context.h"
#include "db/catalogue.h"
#include "db/header_data.h"
#include "db/ines.h"
#include "import_fixture.h"
#include "support/support.h"

namespace {

// ---------------------------------------------------------------------------
// The program as a user runs it.

TEST(CatalogueTool, WritesTheCatalogueAndASummary) {
    test::TempDir dir;
    test::writeFile(dir / "nes.xml", logiqxDat());
    test::writeFile(dir / "headers.txt", std::string(kHeaderDb));
    // The last argument is the directory the tool runs in, so the bare file names among the
    // arguments, and in the messages checked below, resolve inside the temporary directory.
    test::RunResult r = test::run(test::binary("yorbnes-catalogue"),
                                  {"--headers", "headers.txt", "nes.xml", "YorbNES.dat"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The summary goes to standard error. Standard output has to stay empty here because the "-"
    // form uses it for the catalogue itself.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::readText(dir / "YorbNES.dat"), kFixtureCatalogue);
    // The DAT's name and version beside the catalogue, for --version.
    EXPECT_EQ(test::readFile(dir / "YorbNES.source"), "name Fixture\nversion 20260101\n");
    // Each part is searched for on its own, so neither the order nor the whole summary is pinned:
    // 10 written plus 1 + 2 + 1 skipped accounts for 14 of the 18 entries read.
    for (const char* part : {"nes.xml: 18 entries read\n", "  written:                                10\n",
                             "    with header facts:                    5\n",
                             "    without header facts:                 5\n",
                             "  skipped, header in front:               1\n",
                             "  skipped, size outside 16384..3672048: 2\n",
                             "  skipped, duplicate CRC:                 1\n"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;

    // "-" writes the catalogue to standard output, and no source file.
    test::TempDir piped;
    test::writeFile(piped / "nes.xml", logiqxDat());
    r = test::run(test::binary("yorbnes-catalogue"), {"nes.xml", "-"}, piped.path());
    // The exact listing proves that the piped run left neither a catalogue nor any companion file
    // beside its input.
    EXPECT_EQ(test::listTree(piped.path()), std::vector<std::string>{"nes.xml"});
    EXPECT_EQ(r.status, 0);
    // The fields before the name take 42 characters, "Alpha (USA)" takes 11 and the line feed 1,
    // so 54 characters cover the whole first line. This run has no --headers, and the numeric
    // fields after the CRC are zero.
    EXPECT_EQ(r.out.substr(0, 54), "03fb57b6H...000 00000000 00000000 000 000 Alpha (USA)\n");
}

TEST(CatalogueTool, WritesTheHeaderFileAndItsSummary) {
    test::TempDir dir;
    // The fixture supplies the DAT, the header database and the header file expected from them
    // together, so the three have to be changed as a set.
    TwinFixture f = twinFixture();
    test::writeFile(dir / "twins.dat", f.dat);
    test::writeFile(dir / "headers.txt", f.headerDb);
    test::RunResult r = test::run(test::binary("yorbnes-catalogue"),
                                  {"--headers", "headers.txt", "--header-output", "YorbNES.hdr", "twins.dat",
                                   "YorbNES.dat"},
                                  dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readFile(dir / "YorbNES.hdr"), f.headerFile);
    // The counts nest: 5 verified, 1 with facts only and 1 without facts make the 7 lines, and the
    // verified ones split into 2 + 1 + 1 + 1.
    for (const char* part : {"YorbNES.hdr: 7 header lines (images with a headered twin)\n",
                             "  verified headers:                       5\n",
                             "    as the header database states them:   2\n",
                             "    timing varied alone:                  1\n",
                             "    submapper varied:                     1\n",
                             "    two fields varied:                    1\n",
                             "  header facts, no verified header:       1\n",
                             "  no header facts:                        1\n"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;

    // With SHA-1 in the DAT the search runs; run again, the tool keeps the
    // lines of the file it replaces; a file it cannot read is named and
    // replaced whole.
    test::TempDir searched;
    const TwinFixture withSha1 = twinFixture(true, {kTheta});
    test::writeFile(searched / "twins.dat", withSha1.dat);
    test::writeFile(searched / "headers.txt", withSha1.headerDb);
    // The three runs below share these arguments and this directory, so the header file one run
    // writes is the previous header file of the next. Their order matters.
    const std::vector<std::string> args = {"--headers", "headers.txt", "--header-output", "YorbNES.hdr", "twins.dat",
                                           "YorbNES.dat"};
    r = test::run(test::binary("yorbnes-catalogue"), args, searched.path());
    EXPECT_NE(r.err.find("    one header proves out (stored, \"s\"):  2\n"), std::string::npos) << r.err;
    const std::string first = test::readFile(searched / "YorbNES.hdr");
    r = test::run(test::binary("yorbnes-catalogue"), args, searched.path());
    EXPECT_EQ(r.status, 0);
    // The 2 searched lines kept here are the 2 that the first run reported as stored with "s".
    EXPECT_NE(r.err.find("  kept from the previous header file:     0 proven, 2 searched, 1 without a header\n"),
              std::string::npos)
        << r.err;
    // Keeping lines must not alter the result: the second run has to reproduce the first file byte
    // for byte.
    EXPECT_EQ(test::readFile(searched / "YorbNES.hdr"), first);
    test::writeFile(searched / "YorbNES.hdr", "not header data\n");
    r = test::run(test::binary("yorbnes-catalogue"), args, searched.path());
    // A previous header file that cannot be parsed is reported but does not fail the run, unlike a
    // malformed header database, which ends with status 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("YorbNES.hdr: line 1: not of the form"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("yorbnes-catalogue: YorbNES.hdr: no line of it kept\n"), std::string::npos);
    // With no line kept, the file is worked out anew and still equals the first one, so its
    // content does not depend on what was there before.
    EXPECT_EQ(test::readFile(searched / "YorbNES.hdr"), first);

    // Without the option no header file is written, and the summary has no part for it.
    test::TempDir plain;
    test::writeFile(plain / "twins.dat", f.dat);
    r = test::run(test::binary("yorbnes-catalogue"), {"twins.dat", "YorbNES.dat"}, plain.path());
    EXPECT_EQ(r.status, 0);
    // The .size and .source files accompany the catalogue even without the option, so the full
    // listing is compared to show that just the .hdr is absent.
    EXPECT_EQ(test::listTree(plain.path()),
              (std::vector<std::string>{"YorbNES.dat", "YorbNES.size", "YorbNES.source", "twins.dat"}));
    EXPECT_EQ(r.err.find("header lines"), std::string::npos);
}

TEST(CatalogueTool, BadInputLeavesNoCatalogueAndFails) {
    test::TempDir dir;
    test::writeFile(dir / "nes.dat", clrmameproDat());
    test::writeFile(dir / "bad.dat", "game (\n\trom ( name \"A.unh\" size 16384 crc 12345678 )\n");
    test::writeFile(dir / "bad-headers.txt", "# comment\n03FB57B6,NesNtsc,,,,4\n");
    // 16400 is 16384 plus the 16 bytes of an iNES header, so this sole entry counts as headered
    // and nothing remains to be written.
    test::writeFile(dir / "headered.dat", "game ( rom ( name \"A.nes\" size 16400 crc 12345678 ) )\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 1 stands for input or output that failed, status 2 for a command line that was not
    // understood. The cases share one directory, so an out.dat left behind by one would also fail
    // those after it.
    const Case cases[] = {
        {{"bad.dat", "out.dat"}, 1, "bad.dat: line 3: end of file inside the block opened on line 1\n"},
        {{"--headers", "bad-headers.txt", "nes.dat", "out.dat"}, 1,
         "bad-headers.txt: line 2: expected 18 comma-separated fields, found 6\n"},
        {{"missing.dat", "out.dat"}, 1, "yorbnes-catalogue: cannot open missing.dat: No such file or directory\n"},
        {{"headered.dat", "out.dat"}, 1, "no image without header to write; out.dat not written\n"},
        {{"nes.dat", "no-such-dir/out.dat"}, 1, "yorbnes-catalogue: cannot create no-such-dir/out.dat"},
        {{"nes.dat"}, 2, "usage: yorbnes-catalogue [--headers HEADER-DB] DAT OUTPUT\n"},
        {{"--bogus", "nes.dat", "out.dat"}, 2, "usage: yorbnes-catalogue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        test::RunResult r = test::run(test::binary("yorbnes-catalogue"), c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        // The message is matched as a substring, which lets a case give just the stable start, as
        // the "cannot create" one does.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(test::exists(dir / "out.dat"));
    }
}

// ---------------------------------------------------------------------------
// The shipped catalogue.

// The entry count that data/README.md states for the shipped catalogue.
int documentedCount() {
    std::string readme = test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/README.md");
    std::smatch m;
    // The -1 cannot pass for a real count; the caller stops on it with a message of its own.
    if (!std::regex_search(readme, m, std::regex("holds ([0-9]+) entries"))) return -1;
    // The match refers to characters inside readme, so that string has to stay alive and unchanged
    // until the number is taken out.
    return std::stoi(m[1].str());
}

TEST(ShippedCatalogue, LoadsWithTheDocumentedCountAndFindsZombieNation) {
    const int count = documentedCount();
    ASSERT_GT(count, 0) << "data/README.md does not state \"holds N entries\"";

    test::TestContext t;
    ASSERT_TRUE(parseCatalogue(std::string(embeddedCatalogue()), "built-in catalogue", t.ctx.table, t.err.stream()))
        << t.err.text();
    EXPECT_EQ(t.ctx.table.size(), count);
    int zombie = lookupCrc(t.ctx, 0x03fb57b6);
    // This has to stop the test, since the index is used to subscript the entries next.
    ASSERT_GE(zombie, 0);
    EXPECT_EQ(t.ctx.table.entries[zombie].name(), "Zombie Nation (USA)");
    // The first 42 characters are the fixed-width fields in front of the name.
    EXPECT_EQ(t.ctx.table.entries[zombie].line.substr(0, 42), "03fb57b6H...004 00000000 00000000 008 016 ");
    // Looking up the CRC as text must reach the same entry as looking it up as a number.
    EXPECT_EQ(findCrcText(t.ctx, "03fb57b6", 0), zombie);

    // A run without a mode prints the Stats line for it.
    test::TempDir dir;
    test::RunResult r = test::run(test::installProgram(dir.path()), {}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The leading line feed ties the match to the start of a line, and the count ties the
    // installed program to the number in the README.
    EXPECT_NE(r.out.find("\nStats: " + std::to_string(count) +
                         " entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n"),
              std::string::npos)
        << r.out;
}

// The shipped header file: well-formed lines with the SHA-1, one per
// catalogue entry with a headered twin in catalogue order, and the
// documented numbers of verified and searched headers (the importer's
// target is at least 6,800 in all).
TEST(ShippedHeaderFile, FollowsTheCatalogueAndHoldsTheDocumentedHeaders) {
    const std::string text = test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.hdr");
    const std::string readme = test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/README.md");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("- ([0-9]+) verified headers;")))
        << "data/README.md does not state \"- N verified headers;\"";
    // The number is copied out now because the next search overwrites m.
    const std::size_t documented = std::stoul(m[1].str());
    EXPECT_GE(documented, 6800u);
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("([0-9]+) of them found by the search")))
        << "data/README.md does not state \"N of them found by the search\"";
    const std::size_t documentedSearched = std::stoul(m[1].str());

    test::TestContext t;
    ASSERT_TRUE(parseCatalogue(std::string(embeddedCatalogue()), "built-in catalogue", t.ctx.table, t.err.stream()));
    // A line holds the CRC of the image, the CRC of its headered twin, then either the 16 header
    // bytes as 32 hex digits and the SHA-1, with an optional " s", or "-" and the SHA-1 when no
    // header is known.
    const std::regex lineForm("[0-9a-f]{8} [0-9a-f]{8} ([0-9a-f]{32} [0-9a-f]{40}( s)?|- [0-9a-f]{40})");
    std::size_t verified = 0, searched = 0, lines = 0, pos = 0;
    // Starting at -1 lets the first line name entry 0, while a negative lookup result still fails
    // the comparison.
    int lastIndex = -1;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "last line without its line feed";
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lines;
        ASSERT_TRUE(std::regex_match(line, lineForm)) << "line " << lines << ": " << line;
        int index = findCrcText(t.ctx, line.c_str(), 0);
        // The index must grow strictly, so a repeated entry fails just as one out of order does.
        ASSERT_GT(index, lastIndex) << "line " << lines << " is not in catalogue order: " << line;
        lastIndex = index;
        // Two 8-digit CRCs, each followed by a space, put the third field at offset 18. A "-"
        // there means there is no header to check, so the line counts in lines alone.
        if (line[18] == '-') continue;
        ++verified;
        // Without the marker the line ends in a hex digit of the SHA-1, which cannot be "s", so
        // the last character is enough to tell.
        searched += line.back() == 's';
        InesHeader h;
        ASSERT_TRUE(parseHeaderHex(line.substr(18, 32), h));
        EXPECT_TRUE(hasInesMagic(h.data()) && isNes2Header(h.data())) << line;
        // Without miscellaneous ROMs the data is PRG-ROM then CHR-ROM, so the
        // header's sizes give its length and the proof can be redone here.
        InesFacts f = decodeInesHeader(h.data());
        // Miscellaneous ROM data would add bytes that the two sizes below leave out, so such a
        // line is counted but its proof is not redone.
        if (f.miscRoms != 0) continue;
        // A non-zero exponent size is already in bytes and wins over the unit count. Otherwise
        // PRG-ROM counts in 16 KiB and CHR-ROM in 8 KiB units: 8 and 16 units give 131072 + 131072
        // = 262144 bytes.
        std::uint64_t length = (f.prgRomExponentBytes ? f.prgRomExponentBytes : f.prgRomUnits * 16384u) +
                               (f.chrRomExponentBytes ? f.chrRomExponentBytes : f.chrRomUnits * 8192u);
        std::uint32_t identity = static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
        std::uint32_t headered = static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16));
        // The CRC of header plus image follows from the header bytes, the CRC of the image and its
        // length, so the proof needs no ROM data.
        EXPECT_EQ(headeredCrc(h, identity, length), headered) << line;
    }
    EXPECT_EQ(verified, documented);
    EXPECT_EQ(searched, documentedSearched);
    // More lines than verified headers means that at least one "-" line is present.
    EXPECT_GT(lines, verified);
}

}  // namespace
