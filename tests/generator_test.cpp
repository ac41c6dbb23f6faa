// The collection generator: CRC forging, the images it makes, that the
// program identifies them as the intended entries, and that a seed always
// gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "db/catalogue.h"
#include "support/support.h"
#include "tools/generator/catalogue_lines.h"
#include "tools/generator/collection.h"
#include "tools/generator/forge.h"
#include "tools/generator/random.h"

namespace {

using test::Bytes;

// Runs each of the six targets at three positions in four lengths. A CRC-32 has 32 bits, so four
// free bytes are just enough to reach any value, and the rest of the data must stay as it was.
TEST(ForgeCrc, FourBytesGiveAnyTargetAndNothingElseChanges) {
    const std::uint32_t targets[] = {0u, 0xffffffffu, 0x03fb57b6u, 0x80000000u, 0x00000001u, 0xcbf43926u};
    const std::size_t lengths[] = {4, 5, 9, 1000};
    gen::Prng rng(42);
    for (std::size_t length : lengths) {
        Bytes original(length);
        for (auto& b : original) b = static_cast<std::uint8_t>(rng.next());
        // Start, middle and end of the data. For length 9 these are 0, 2 and 5, for 1000 they are
        // 0, 498 and 996; for length 4 all three are 0, as the forged bytes are then the whole
        // data.
        for (std::size_t position : {std::size_t{0}, (length - 4) / 2, length - 4}) {
            for (std::uint32_t target : targets) {
                // A fresh copy for each target, so that the bytes of an earlier forging cannot
                // show up as changes against `original`.
                Bytes data = original;
                gen::forgeCrc(data.data(), data.size(), position, target);
                SCOPED_TRACE("length " + std::to_string(length) + " position " + std::to_string(position) +
                             " target " + test::crcText(target));
                // Checked with the test support's own CRC function, not with a result reported by
                // the forging code.
                EXPECT_EQ(test::referenceCrc(data.data(), data.size()), target);
                for (std::size_t i = 0; i < length; ++i)
                    if (i < position || i >= position + 4) {
                        EXPECT_EQ(data[i], original[i]) << "byte " << i;
                    }
            }
        }
    }
}

gen::CatalogueLine parsed(const std::string& text) {
    gen::CatalogueLine line;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one. After a failure the caller goes on with whatever the
    // parser left in `line`.
    EXPECT_TRUE(gen::parseCatalogueLine(text, line)) << text;
    return line;
}

// Each case gives a catalogue line and the header bytes worked out from it by hand, so that the
// generator's encoding is not checked against itself.
TEST(GeneratedImage, HeaderFromTheLineAndDataWithItsCrc) {
    struct Case {
        std::string line;
        std::uint8_t flags6, flags7, prg, chr;
    };
    // Byte 6 holds the mapper's low four bits above the flags, byte 7 its high four bits. Mapper
    // 99 is 0x63: its 3 gives 0x30, the four-screen flag adds 8, making 0x38, and its 6 gives
    // 0x60. In the last case mapper 0xa5 gives 0x50 plus 1, 2 and 4 for V, B and T, which is 0x57,
    // and 0xa0.
    const Case cases[] = {
        {test::catalogueLine(0x03fb57b6, "Zombie Nation (U)", "V...", 4, 8, 16), 0x41, 0x00, 8, 16},
        {test::catalogueLine(0x00000000, "Battle City (VS)", "H..4", 99, 2, 2), 0x38, 0x60, 2, 2},
        {test::catalogueLine(0xffffffff, "Save Game (J)", "VBT.", 0xa5, 1, 0), 0x57, 0xa0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gen::CatalogueLine line = parsed(c.line);
        Bytes image = gen::makeImage(line, 7);
        // For the first case 16 + 8 * 16384 + 16 * 8192 = 262160 bytes. It is an ASSERT because
        // the next check reads the first 16 bytes.
        ASSERT_EQ(image.size(), 16u + c.prg * 16384u + c.chr * 8192u);
        const Bytes header = {'N', 'E', 'S', 0x1a, c.prg, c.chr, c.flags6, c.flags7, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(Bytes(image.begin(), image.begin() + 16), header);
        EXPECT_EQ(test::imageCrc(image), line.crc);
        EXPECT_EQ(gen::makeImage(line, 7), image);
        // Size, header and CRC are all fixed by the line, so a difference between two seeds has to
        // lie in the data bytes.
        EXPECT_NE(gen::makeImage(line, 8), image);
    }
}

// With both sizes 0 in the line, the generator has to pick them itself. The test runs 40 seeds and
// reads the choice back from header bytes 4 and 5, which must agree with the image's real length.
TEST(GeneratedImage, LineWithoutSizesGetsAPlausibleOne) {
    gen::CatalogueLine line = parsed(test::catalogueLine(0x12345678, "Aftermarket Game (World) (Unl)", "H...", 0, 0, 0));
    std::set<std::size_t> sizes;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Bytes image = gen::makeImage(line, seed);
        EXPECT_GE(image[4], 2);  // at least 32 KiB of PRG, so a valid header
        EXPECT_EQ(image.size(), 16u + image[4] * 16384u + image[5] * 8192u);
        // The limit is 256 KiB of PRG and 32 KiB of CHR together with the header, 294928 bytes.
        EXPECT_LE(image.size(), 16u + 256 * 1024 + 32 * 1024);
        EXPECT_EQ(test::imageCrc(image), line.crc);
        sizes.insert(image.size());
    }
    // At least four different sizes among the 40 seeds, so a generator that falls back to one
    // fixed size fails.
    EXPECT_GT(sizes.size(), 3u);
}

// ----- the built generator and the built program ------------------------------

using test::readManifest;

// A small catalogue: small images of several headers, one without sizes.
std::string fixtureCatalogue() {
    std::string text;
    const char* letters[] = {"V...", "H...", "VB..", "H..4", "V.T."};
    // Twelve lines with distinct CRCs, from 0 for game 0 up to 0xbc83fb6d for game 11. Game 11 is
    // the one without sizes; the others have one or two PRG banks and none to two CHR banks, so
    // the largest, game 5, makes an image of 49168 bytes.
    for (int i = 0; i < 12; ++i)
        text += test::catalogueLine(0x10000000u * static_cast<unsigned>(i % 16) + 0x1234567u * i, "Game " + std::to_string(i) + " (U)",
                                    letters[i % 5], i * 7, i == 11 ? 0 : 1 + i % 2, i == 11 ? 0 : i % 3) +
                "\n";
    return text;
}

std::string baseName(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::string name = path.substr(path.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a/Game 3 (U).nes" gives "Game 3 (U)". A name whose only dot
    // comes first is kept whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The length is compared first, as the subtraction would wrap for a string shorter than the
    // tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives each test its own folder, with the same catalogue in two places: one copy for the
// generator to draw from, one beside the installed program, so that the program knows the CRCs the
// generator forges.
class GeneratedCollection : public ::testing::Test {
protected:
    void SetUp() override {
        test::makeDirs(dir / "prog");
        test::writeFile(dir / "catalogue.dat", fixtureCatalogue());
        test::writeFile(dir / "prog/YorbNES.dat", fixtureCatalogue());
        program = test::installProgram(dir / "prog");
    }

    // Generates with the default mix and returns the manifest.
    std::vector<test::ManifestLine> generate(const std::string& folder, std::vector<std::string> extra = {}) {
        // The manifest lies beside the generated folder and not in it, so it does not count as one
        // of the collection's files. Each call writes to the same path, so a test must keep the
        // returned lines and not read the file again later.
        std::vector<std::string> args = {"--manifest=" + dir / "manifest.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The positional arguments follow the options: catalogue, number of images, seed, folder.
        // With 40 and 5 fixed here, two calls in one test differ only by their extra options.
        for (const std::string& a : {dir / "catalogue.dat", std::string("40"), std::string("5"), folder}) args.push_back(a);
        test::RunResult r = test::runGenerator(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return readManifest(dir / "manifest.txt");
    }

    test::TempDir dir;
    std::string program;
};

TEST_F(GeneratedCollection, HoldsEveryKindOfFileTheOptionsAskFor) {
    std::vector<test::ManifestLine> manifest = generate(dir / "c");
    std::map<std::string, int> kinds;
    std::set<std::string> folders;
    for (const test::ManifestLine& e : manifest) {
        // Counts by kind and container together. Reading a pair that did not occur gives 0, so the
        // sums below also hold when all of one kind landed in a single container.
        kinds[e.kind + "/" + e.container]++;
        folders.insert(e.path.find('/') == std::string::npos ? "" : e.path.substr(0, e.path.rfind('/')));
        EXPECT_TRUE(test::exists(dir / "c/" + e.path)) << e.path;
    }
    // Shares are of the 40 images: 30 % is 12, 8 % is 3.2 and counts as 3, 6 % is 2.4 and counts
    // as 2. The split between plain and zipped is left open, so only the sums are checked.
    EXPECT_EQ(kinds["image/zip"] + kinds["duplicate/zip"] + kinds["unknown/zip"], 12);  // 30 %
    EXPECT_EQ(kinds["duplicate/plain"] + kinds["duplicate/zip"], 3);                    // 8 %
    EXPECT_EQ(kinds["unknown/plain"] + kinds["unknown/zip"], 2);                        // 6 %
    EXPECT_EQ(kinds["not-nes/plain"] + kinds["not-nes/zip"], 4);                        // 10 %
    EXPECT_EQ(kinds["damaged/zip"], 2);  // one that does not inflate, one cut short
    EXPECT_EQ(kinds["marker/plain"], 1);
    EXPECT_TRUE(folders.count("Not Scanned"));
    EXPECT_GE(folders.size(), 3u);
    // Together with the check of each path above, this shows that the folder holds no file the
    // manifest leaves out.
    EXPECT_EQ(test::listTree(dir / "c").size(), manifest.size());

    // Shares of 0 leave plain images of the catalogue in the folder itself.
    std::vector<test::ManifestLine> plain = generate(dir / "p", {"--plain"});
    ASSERT_EQ(plain.size(), 40u);
    for (const test::ManifestLine& e : plain) {
        EXPECT_EQ(e.kind + "/" + e.container, "image/plain");
        EXPECT_EQ(e.path.find('/'), std::string::npos);
    }
}

TEST_F(GeneratedCollection, ScanListsEveryImageWithItsIntendedCrc) {
    std::vector<test::ManifestLine> manifest = generate(dir / "c");
    test::RunResult r = test::run(program, {"scand"}, dir / "c");
    ASSERT_EQ(r.status, 0);

    // Expected lines, by CRC and listed name; the marked folder is skipped
    // and the damaged archive and the other files give no line.
    std::multiset<std::string> expected;
    // Builds the expected list from the manifest alone. Multisets are used because a duplicate
    // repeats a CRC, and the order in which the scan lists files should not matter.
    for (const test::ManifestLine& e : manifest) {
        if (e.kind != "image" && e.kind != "duplicate" && e.kind != "unknown") continue;
        if (e.path.rfind("Not Scanned/", 0) == 0) continue;
        expected.insert(e.crc + " " + (e.kind == "unknown" ? "ZZZ_UNK_" : "") + baseName(e.path));
    }
    std::multiset<std::string> listed;
    std::istringstream in(test::readText(dir / "c/NESScan.txt"));
    for (std::string line; std::getline(in, line);) {
        // "crc VBT4mapper s1 s2 prg chr name (length)",
        ASSERT_GE(line.size(), 46u) << line;
        // The name starts at column 43 and ends at the last " (", which opens the length. The
        // first one would be wrong: "Game 3 (U)" has a bracket of its own and would be cut to
        // "Game 3".
        std::string name = line.substr(43, line.rfind(" (") - 43);
        listed.insert(line.substr(1, 8) + " " + name);
    }
    EXPECT_EQ(listed, expected);
}

// --zstd: the same collection, its archives' members Zstandard-compressed
// (damaged ones too), which a scan lists exactly as the deflated one.
TEST_F(GeneratedCollection, ZstandardArchivesHoldTheSameImages) {
    // Both runs use the same seed, so the manifests can be compared line by line.
    const std::vector<test::ManifestLine> deflated = generate(dir / "d");
    const std::vector<test::ManifestLine> zstandard = generate(dir / "z", {"--zstd"});
    ASSERT_EQ(deflated.size(), zstandard.size());
    int archives = 0;
    for (std::size_t i = 0; i < deflated.size(); ++i) {
        EXPECT_EQ(zstandard[i].path, deflated[i].path);
        EXPECT_EQ(zstandard[i].crc, deflated[i].crc);
        if (zstandard[i].container != "zip" || zstandard[i].kind == "damaged") continue;
        const std::string bytes = test::readFile(dir / "z/" + zstandard[i].path);
        // A local header's fixed part is 30 bytes, with the compression method at offset 8. Method
        // 93 is Zstandard.
        ASSERT_GE(bytes.size(), 30u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 93) << zstandard[i].path;  // the first member's method
        ++archives;
    }
    // Guards the loop above, which would pass without checking anything if no archive had been
    // made.
    EXPECT_GT(archives, 0);
    const test::RunResult d = test::run(program, {"scand"}, dir / "d");
    const test::RunResult z = test::run(program, {"scand"}, dir / "z");
    EXPECT_EQ(z.status, d.status);
    EXPECT_EQ(z.out, d.out);  // the damaged archives' lines too; only the log's detail differs
    EXPECT_EQ(test::readText(dir / "z/NESScan.txt"), test::readText(dir / "d/NESScan.txt"));
}

// --multi: the same images, packed several to an archive, which list counts
// as it counts them one to an archive.
TEST_F(GeneratedCollection, MultiImageArchivesHoldTheSameImages) {
    const std::vector<test::ManifestLine> single = generate(dir / "s", {"--zipped"});
    const std::vector<test::ManifestLine> multi = generate(dir / "m", {"--zipped", "--multi=100"});
    std::multiset<std::string> singleCrcs, multiCrcs;
    for (const test::ManifestLine& e : single) singleCrcs.insert(e.crc);
    for (const test::ManifestLine& e : multi) multiCrcs.insert(e.crc);
    EXPECT_EQ(multiCrcs, singleCrcs);
    // Counted before the program runs, because list writes NESHave.txt into the same folder.
    const std::size_t archives = test::listTree(dir / "m").size();
    EXPECT_LE(archives * 2, multi.size());  // two to four images each
    // nodb: the second run must not find the state file the first wrote.
    const test::RunResult s = test::run(program, {"list", "nodb"}, dir / "s");
    const test::RunResult m = test::run(program, {"list", "nodb"}, dir / "m");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, s.out);
    EXPECT_EQ(test::readText(dir / "m/NESHave.txt"), test::readText(dir / "s/NESHave.txt"));
}

TEST_F(GeneratedCollection, RenameGivesKnownImagesTheirCatalogueNames) {
    std::vector<test::ManifestLine> manifest = generate(dir / "c");
    test::RunResult r = test::run(program, {"rename"}, dir / "c");
    ASSERT_EQ(r.status, 0);

    std::multiset<std::string> knownTopLevel, renamed;
    for (const test::ManifestLine& e : manifest) {
        // Only known images lying directly in the folder are expected to move. Those in
        // subfolders, unknown images, damaged archives and other files must still be at their old
        // path.
        bool topLevel = e.path.find('/') == std::string::npos;
        bool known = e.kind == "image" || e.kind == "duplicate";
        if (topLevel && known) {
            knownTopLevel.insert(e.name);
            EXPECT_FALSE(test::exists(dir / "c/" + e.path)) << e.path << " should have moved";
        } else {
            EXPECT_TRUE(test::exists(dir / "c/" + e.path)) << e.path << " should stay";
        }
    }
    // Every known image is in NESRen under its catalogue name (".zip" for an
    // archive, the lower-case extension else) or, when that is taken, in NESDupes.
    for (const std::string& file : test::listTree(dir / "c/NESRen")) {
        EXPECT_TRUE(endsWith(file, ".nes") || endsWith(file, ".zip")) << file;
        renamed.insert(baseName(file));
    }
    for (const std::string& file : test::listTree(dir / "c/NESDupes")) {
        // Only the extension is cut, so a file lying in a subfolder of NESDupes would keep the
        // folder in its name and fail the comparison.
        std::string name = file.substr(0, file.rfind('.'));
        renamed.insert(name);
    }
    // As multisets, the two sides also differ when an image is lost or turns up twice.
    EXPECT_EQ(renamed, knownTopLevel);
}

TEST_F(GeneratedCollection, SameSeedSameBytes) {
    std::vector<test::ManifestLine> first = generate(dir / "a");
    std::vector<test::ManifestLine> second = generate(dir / "b");
    std::vector<std::string> files = test::listTree(dir / "a");
    // The lists of names must agree first; then the loop over one list covers both folders.
    ASSERT_EQ(files, test::listTree(dir / "b"));
    ASSERT_EQ(first.size(), second.size());
    for (const std::string& f : files) EXPECT_EQ(test::readFile(dir / "a/" + f), test::readFile(dir / "b/" + f)) << f;

    // Another seed gives another collection.
    test::RunResult r = test::runGenerator({dir / "catalogue.dat", "40", "6", dir / "d"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares only the file names, which already differ between seeds 5 and 6.
    EXPECT_NE(test::listTree(dir / "d"), files);
}

TEST_F(GeneratedCollection, RefusesAFolderThatIsNotEmptyAndABadCatalogue) {
    test::makeDirs(dir / "full");
    test::writeFile(dir / "full/keep.nes", "mine");
    test::RunResult r = test::runGenerator({dir / "catalogue.dat", "5", "1", dir / "full"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
    // The refusal must come before anything is written: the folder still holds just the file that
    // was there.
    EXPECT_EQ(test::listTree(dir / "full"), std::vector<std::string>{"keep.nes"});

    test::writeFile(dir / "bad.dat", fixtureCatalogue() + "not a line\n");
    r = test::runGenerator({dir / "bad.dat", "5", "1", dir / "new"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.dat:13: not a catalogue line"), std::string::npos) << r.err;
    // The bad line must be found before the output folder is made.
    EXPECT_FALSE(test::exists(dir / "new"));
}

}  // namespace
