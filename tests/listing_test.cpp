// The scan listing: line fields, sample CRC windows, names, and which images
// reach NESScan.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalogue.h"
#include "scan/listing.h"
#include "support/support.h"

namespace {

using test::Bytes;

// Loads a catalogue of the given lines into the context.
void loadCatalogue(RunContext& ctx, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(parseCatalogue(text, "test catalogue", ctx.table, ctx.err));
    // Both lists run parallel to the table's entries, so they can be sized only after the parse.
    ctx.haveFlags.assign(ctx.table.entries.size(), 0);
    ctx.copyCounts.assign(ctx.table.entries.size(), 0);
}

// CRC of the 128-byte windows at `offsets`, one after another, from 0.
std::uint32_t windowsCrc(const Bytes& image, const std::vector<std::size_t>& offsets) {
    std::uint32_t crc = 0;
    // Each result is the starting value for the next window, which gives the CRC of the windows as
    // if they lay end to end. Every offset needs 128 bytes after it within the image.
    for (std::size_t offset : offsets) crc = test::referenceCrc(image.data() + offset, 128, crc);
    return crc;
}

std::string hex(std::uint32_t value) { return test::crcText(value); }

std::string line(RunContext& ctx, const Bytes& image, const std::string& name) {
    // The name goes in as it should appear; taking off an extension is left to listScannedImage.
    return formatScanLine(ctx, image.data(), name, test::imageCrc(image), image.size());
}

TEST(ScanLine, ZombieNationExampleFromIndependentCrcs) {
    // 262,160 bytes: 32 whole 8 KiB units, header included.
    const Bytes image = test::makeImage(262160, 7, 8, 16, 0x41, 0x00);
    const std::uint32_t crc = test::imageCrc(image);

    // The window at 16 counts twice, once by itself and once as k = 0. The last one starts at 16 +
    // 31 * 8192 = 253968.
    std::vector<std::size_t> first{16};
    for (std::size_t k = 0; k < 32; ++k) first.push_back(16 + k * 8192);
    // After 4112 the windows move on by a single byte, from 15888 to 15919, so they overlap almost
    // entirely.
    std::vector<std::size_t> second{4112};
    for (std::size_t k = 0; k < 32; ++k) second.push_back(15888 + k);
    // The parts common to both forms: CRC, flag letters with mapper, the two samples, and the bank
    // counts 8 and 16 as three digits each.
    const std::string fields = hex(crc) + "V...004 " + hex(windowsCrc(image, first)) + " " +
                               hex(windowsCrc(image, second)) + " 008 016 ";

    test::TempDir dir;
    test::TestContext t(dir.path());
    // The image is in the catalogue, so neither form may carry the ZZZ_UNK_ prefix.
    loadCatalogue(t.ctx, {test::catalogueLine(0x11111111, "Other (U)"), test::catalogueLine(crc, "Zombie Nation (U)")});

    // Quiet selects the short form, which ends at the name; the long form adds the length in
    // brackets.
    t.ctx.options.quiet = true;
    EXPECT_EQ(line(t.ctx, image, "Zombie Nation (U)"), "\"" + fields + "Zombie Nation (U)\",");
    t.ctx.options.quiet = false;
    EXPECT_EQ(line(t.ctx, image, "Zombie Nation (U)"), "\"" + fields + "Zombie Nation (U) (262160)\",");
}

TEST(ScanLine, SmallestImageTakesExactlyTheseWindows) {
    // 16,400 bytes: count 2, so the first sample covers 16, 16, 8208 and the
    // second 4112, 15888, 15889 (its last window ends at byte 16,016).
    const Bytes image = test::makeImage(16400, 3);
    test::TempDir dir;
    test::TestContext t(dir.path());
    // No catalogue is loaded here, so the image is unknown, but the short form shows no prefix for
    // that.
    t.ctx.options.quiet = true;
    const std::string expected = "\"" + hex(test::imageCrc(image)) + "V...004 " + hex(windowsCrc(image, {16, 16, 8208})) +
                                 " " + hex(windowsCrc(image, {4112, 15888, 15889})) + " 008 016 Small\",";
    EXPECT_EQ(line(t.ctx, image, "Small"), expected);
}

TEST(ScanLine, LettersAndMapperFromHeaderBytes6And7) {
    // Bits 0 to 3 of byte 6 give V (H when clear), B, T and 4, with a dot for each of the last
    // three that is clear. The mapper joins the high nibble of byte 7 to the high nibble of byte
    // 6: 0x08 and 0x20 give "H..4" and 0x20, written 032.
    struct Case {
        std::uint8_t flags6, flags7;
        const char* lettersAndMapper;
    };
    const Case cases[] = {
        {0x0F, 0x00, "VBT4000"},  // every flag bit, mapper low nibble 0
        {0xF0, 0xF0, "H...255"},  // no flag bit, mapper 255
        {0x41, 0x00, "V...004"},
        {0x02, 0x1F, "HB..016"},  // the low nibble of byte 7 is not part of the mapper
        {0x04, 0x00, "H.T.000"},
        {0x08, 0x20, "H..4032"},
    };
    test::TempDir dir;
    test::TestContext t(dir.path());
    t.ctx.options.quiet = true;
    for (const Case& c : cases) {
        const Bytes image = test::makeImage(16400, 1, 8, 16, c.flags6, c.flags7);
        // Skips the opening quote and the eight CRC digits, then takes four letters and three
        // mapper digits.
        EXPECT_EQ(line(t.ctx, image, "X").substr(9, 7), c.lettersAndMapper)
            << "bytes 6/7 = " << int(c.flags6) << "/" << int(c.flags7);
    }
}

TEST(ScanLine, BankCountsAndUnknownPrefix) {
    // Two and zero banks show that the counts come from the image and that a zero is still written
    // as 000.
    const Bytes image = test::makeImage(40976, 5, 2, 0);
    const std::string tail = " 002 000 ";
    test::TempDir dir;
    test::TestContext t(dir.path());
    loadCatalogue(t.ctx, {test::catalogueLine(0x11111111, "Other (U)")});

    // Unknown: prefix and length in the long form, neither in the short form.
    EXPECT_EQ(line(t.ctx, image, "Mystery").substr(34), tail + "ZZZ_UNK_Mystery (40976)\",");
    t.ctx.options.quiet = true;
    // Column 34 is where the bank counts begin: quote 1, CRC 8, letters and mapper 7, then two
    // samples of 8 with a space before each.
    EXPECT_EQ(line(t.ctx, image, "Mystery").substr(34), tail + "Mystery\",");
}

TEST(ScanLine, LongNameIsNeverCut) {
    const Bytes image = test::makeImage(16400, 2);
    const std::string name(400, 'n');
    test::TempDir dir;
    test::TestContext t(dir.path());
    const std::string text = line(t.ctx, image, name);
    // The whole tail is compared, so the 400 letters, the length after them and the closing quote
    // must all be there.
    EXPECT_EQ(text.substr(34), " 008 016 ZZZ_UNK_" + name + " (16400)\",");
}

// ---- listScannedImage: which images are listed, under which name ----

struct Listing {
    // Declared before the context, which is built from its path. Members are destroyed in reverse
    // order, so the context goes before the folder does.
    test::TempDir dir;
    test::TestContext t{dir.path()};
    // The two images have the same size and differ by their seed; only this one enters the
    // catalogue.
    Bytes known = test::makeImage(16400, 11);
    Bytes unknown = test::makeImage(16400, 12);

    Listing() { loadCatalogue(t.ctx, {test::catalogueLine(test::imageCrc(known), "Known Game (U)")}); }
    void list(const Bytes& image, const std::string& name) {
        Candidate scanned = test::plainCandidate(name, image.size());
        // Only a pointer is stored, so the image must outlive the call below.
        scanned.bytes = image.data();
        scanned.identityCrc = test::imageCrc(image);
        listScannedImage(t.ctx, scanned);
    }
    std::string file() {
        // The log stays open in the context between calls, so buffered lines must be flushed
        // before the file is read by its path. It is null as long as nothing was listed.
        if (t.ctx.scanLog) std::fflush(t.ctx.scanLog.get());
        return test::readText(dir / "NESScan.txt");
    }
};

TEST(ScanListing, NameLosesItsLastExtensionOnly) {
    // A dot at the very start begins no extension, so ".nes" stays whole, while ".hidden.nes"
    // loses only its second part. "Game." loses the bare dot.
    const std::pair<const char*, const char*> cases[] = {
        {"Game.old.nes", "Game.old"}, {"Game.zip", "Game"}, {"Game", "Game"},
        {".nes", ".nes"},             {"Game.", "Game"},    {".hidden.nes", ".hidden"},
    };
    for (const auto& [name, listed] : cases) {
        // A new folder for each case, so that the file holds just the one line.
        Listing l;
        l.t.ctx.options.scan = true;
        l.t.ctx.options.quiet = true;
        l.list(l.unknown, name);
        const std::string text = l.file();
        // The name starts at column 43: 34 up to the bank counts, plus the 9 characters of " 008
        // 016 ".
        EXPECT_EQ(text.substr(43), std::string(listed) + "\",\n") << name;
    }
}

TEST(ScanListing, ScannewListsOnlyUnknownImagesUnlessDeep) {
    struct Case {
        bool scannew, deep;
        bool knownListed;
    };
    // A known image is left out in one case only: scannew without deep.
    const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}, {false, true, true}};
    for (const Case& c : cases) {
        Listing l;
        l.t.ctx.options.scan = true;
        l.t.ctx.options.scannew = c.scannew;
        l.t.ctx.options.deep = c.deep;
        l.list(l.known, "Known.nes");
        l.list(l.unknown, "Unknown.nes");
        // The expected lines come from the formatter itself, which the ScanLine tests check; here
        // only the choice of images, their names and their order are at stake.
        const std::string knownLine = formatScanLine(l.t.ctx, l.known.data(), "Known", test::imageCrc(l.known), 16400);
        const std::string unknownLine =
            formatScanLine(l.t.ctx, l.unknown.data(), "Unknown", test::imageCrc(l.unknown), 16400);
        EXPECT_NE(knownLine.find(" Known (16400)"), std::string::npos);  // no prefix for a known image
        EXPECT_EQ(l.file(), (c.knownListed ? knownLine + "\n" : "") + unknownLine + "\n")
            << "scannew " << c.scannew << " deep " << c.deep;
    }
}

TEST(ScanListing, ScannewOverKnownImagesCreatesNoFile) {
    Listing l;
    l.t.ctx.options.scan = l.t.ctx.options.scannew = true;
    l.list(l.known, "Known.nes");
    l.list(l.known, "Again.nes");
    // The log is opened for the first line to be listed, not when scanning starts, so it is still
    // null here.
    EXPECT_FALSE(l.t.ctx.scanLog);
    EXPECT_FALSE(test::exists(l.dir / "NESScan.txt"));
}

TEST(ScanListing, AppendsToAnEarlierListing) {
    Listing l;
    // Put there before the first image is listed, so that opening the log meets an existing file.
    test::writeFile(l.dir / "NESScan.txt", std::string("earlier line\n"));
    l.t.ctx.options.scan = true;
    l.list(l.unknown, "One.nes");
    l.list(l.unknown, "Two.nes");
    const std::uint32_t crc = test::imageCrc(l.unknown);
    // The old text stays in front, and the second image follows the first through the same open
    // log.
    EXPECT_EQ(l.file(), "earlier line\n" + formatScanLine(l.t.ctx, l.unknown.data(), "One", crc, 16400) + "\n" +
                            formatScanLine(l.t.ctx, l.unknown.data(), "Two", crc, 16400) + "\n");
}

// ---- End to end: the program run over a folder ----

// A folder with a copy of the program and a fixture catalogue.
const char* const kRunHead =
    "Unable to open YorbNES.db\n\nStats: 2 entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n";

// The program is installed in the very folder it scans, so its catalogue, its listing and the
// images lie side by side.
struct ScanRun {
    test::TempDir dir;
    std::string program = test::installProgram(dir.path());
    // The three images differ in flags, mapper and bank counts, so their lines cannot be confused:
    // this one shows VBT4000, known2 V...016 and unknown H...255.
    Bytes known = test::makeImage(16400, 21, 8, 16, 0x0F, 0x00);
    Bytes known2 = test::makeImage(24592, 22, 1, 1, 0x01, 0x10);
    Bytes unknown = test::makeImage(32784, 23, 2, 0, 0xF0, 0xF0);

    ScanRun() {
        // Two entries, as the Stats line in kRunHead says; adding one here means changing that
        // text and lineFor as well.
        test::writeFile(dir / "YorbNES.dat", test::catalogueLine(test::imageCrc(known), "Known Game (U)") + "\n" +
                                                 test::catalogueLine(test::imageCrc(known2), "Other Game (J)") + "\n");
    }
    void write(const std::string& name, const Bytes& bytes) { test::writeFile(dir / name, bytes); }
    test::RunResult run(const std::vector<std::string>& words) { return test::run(program, words, dir.path()); }
    // What every run prints before the walk: no rules file, no state file, the Stats line.
    std::string head() const {
        // Holds only while a test puts no YorbInfo.cfg or YorbNES.db into the folder.
        return "Cannot open " + (dir / "YorbInfo.cfg") + " Using Defaults\n" + kRunHead;
    }
    // The line the listing holds for `image` under `name` (catalogue as above).
    std::string lineFor(const Bytes& image, const std::string& name, bool quiet) {
        test::TestContext t(dir.path());
        // Must list the same images as the catalogue on disk, or a known image would get the
        // unknown prefix in the expected line.
        loadCatalogue(t.ctx, {test::catalogueLine(test::imageCrc(known), "Known Game (U)"),
                              test::catalogueLine(test::imageCrc(known2), "Other Game (J)")});
        t.ctx.options.quiet = quiet;
        return formatScanLine(t.ctx, image.data(), name, test::imageCrc(image), image.size()) + "\n";
    }
};


TEST(ScanRunEndToEnd, ScannewOverKnownImagesLeavesNoFile) {
    ScanRun r;
    r.write("Known.nes", r.known);
    r.write("Known2.nes", r.known2);
    const test::RunResult result = r.run({"scannew"});
    EXPECT_EQ(result.status, 0);
    // The whole output is compared, so a run that lists nothing must not print anything more
    // either.
    EXPECT_EQ(result.out, r.head() + "Scanning ./*.nes\n");
    // An exact list of the folder: neither a NESScan.txt nor a state file may have appeared.
    EXPECT_EQ(test::listTree(r.dir.path()),
              (std::vector<std::string>{"Known.nes", "Known2.nes", "YorbNES.dat", test::programFile("yorbnes")}));
}

TEST(ScanRunEndToEnd, ScanAppendsLongLinesAndDeepListsKnownImages) {
    ScanRun r;
    r.write("Known.nes", r.known);
    r.write("Odd.old.nes", r.unknown);
    test::makeDirs(r.dir / "sub");
    // A known image one folder down: only a run that walks subfolders and also lists known images
    // can show it.
    r.write("sub/Known2.nes", r.known2);

    // scannew: only the unknown image, long form; the folder below is not walked.
    EXPECT_EQ(r.run({"scannew"}).out, r.head() + "Scanning ./*.nes\n");
    // Kept for the checks below, since each later listing must contain this same line again.
    const std::string first = r.lineFor(r.unknown, "Odd.old", false);
    EXPECT_EQ(test::readText(r.dir / "NESScan.txt"), first);

    // scannewd deep quiet: every image, short form, appended in walk order.
    EXPECT_EQ(r.run({"scannewd", "deep", "quiet"}).out,
              r.head() + "Scanning ./*.nes\nScanning ./sub/*.nes\n");
    // The first run's line stays on top. The folder's own images come before those of sub, and the
    // image there is listed without its folder.
    EXPECT_EQ(test::readText(r.dir / "NESScan.txt"), first + r.lineFor(r.known, "Known", true) +
                                                          r.lineFor(r.unknown, "Odd.old", true) +
                                                          r.lineFor(r.known2, "Known2", true));

    // scan: known images in the long form without the prefix.
    test::writeFile(r.dir / "NESScan.txt", std::string());
    r.run({"scan"});
    const std::string knownLine = r.lineFor(r.known, "Known", false);
    // Checked against literal text, because lineFor uses the program's own formatter and would
    // share its mistakes.
    EXPECT_NE(knownLine.find(" 008 016 Known (16400)\","), std::string::npos);
    // Plain scan stays in the top folder, so Known2 is missing, and the unknown image gets the
    // same long line as under scannew.
    EXPECT_EQ(test::readText(r.dir / "NESScan.txt"), knownLine + first);
}

}  // namespace
