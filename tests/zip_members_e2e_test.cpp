// End to end: images in ZIP archives as set managers write them
// (Zstandard members, a host system named in "version needed to extract",
// several images in one archive) against the same images as plain files
// and plain ZIPs.
#include <gtest/gtest.h>

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "header_fixture.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

using test::Bytes;

const Bytes kFirst = test::makeImage(16400, 31);
const Bytes kSecond = test::makeImage(24592, 32);
const Bytes kThird = test::makeImage(40976, 33);

std::string catalogue() {
    return test::catalogueLine(test::imageCrc(kFirst), "First Game (U)") + "\n" +
           test::catalogueLine(test::imageCrc(kSecond), "Second Game (J)") + "\n" +
           test::catalogueLine(test::imageCrc(kThird), "Third Game (E)") + "\n";
}

// The console text of a run in `dir`, the folder's name replaced, the run time left out.
std::string consoleOf(const test::RunResult& r, const test::TempDir& dir) {
    std::string text = r.out + "\n--\n" + test::withoutRunTime(r.err);
    const std::string folder = dir.path();
    for (std::size_t at = 0; (at = text.find(folder, at)) != std::string::npos;) text.replace(at, folder.size(), "DIR");
    return text;
}

// Two known images in one archive, one deflated and one Zstandard, and a
// third as a plain file: list counts all three.
TEST(ZipMembersRun, ListCountsEveryKnownImageOfAnArchiveWithSeveral) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", catalogue());
    test::ZipBuilder two;
    two.add("first.nes", kFirst, true);
    two.addZstandard("second.nes", kSecond).versionNeededHost = 3;
    test::writeFile(dir / "two.zip", two.build());
    test::writeFile(dir / "third.nes", kThird);

    const test::RunResult r = test::run(program, {"list"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("You have 3 of 3 known Nintendo Famicom/NES (1.00) ROMS\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::readText(dir / "NESHave.txt"),
              " You have 3 of 3 known Nintendo Famicom/NES (1.00) ROMS\n\nFirst Game (U)\nSecond Game (J)\nThird Game (E)\n");
    EXPECT_FALSE(test::exists(dir / "Yorb_ZIP.txt"));
}

// Zstandard members of several frames: list counts the images of an
// archive with several by the start of each member, behind a skippable
// frame or across two frames; a frame asking for a 128 MiB window is
// refused though it states its content size.
TEST(ZipMembersRun, ListReadsZstandardMembersOfSeveralFrames) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", catalogue());
    const Bytes head(kSecond.begin(), kSecond.begin() + 8000), rest(kSecond.begin() + 8000, kSecond.end());
    test::ZipBuilder two;
    two.addZstandard("first.nes", kFirst).payload =
        test::joined(test::skippableFrame(100), test::zstandardFrame(kFirst));
    two.addZstandard("second.nes", kSecond).payload =
        test::joined(test::zstandardFrame(head), test::zstandardFrame(rest));
    test::writeFile(dir / "two.zip", two.build());
    test::ZipBuilder wide;
    wide.addZstandard("third.nes", kThird).payload = test::zstandardFrameWithWindow(kThird, 27);
    test::writeFile(dir / "wide.zip", wide.build());

    const test::RunResult r = test::run(program, {"list"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("You have 2 of 3 known Nintendo Famicom/NES (1.00) ROMS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error in zipfile wide.zip\nThe zipfile seems to be corrupt, please check it\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("2 identified, 0 unknown, 1 archive unreadable, 2 have, 1 missing"), std::string::npos) << r.err;
}

// One image in an archive, in each form a set manager may write it: the
// console, the scan listing and the renamed archive are those of the plain
// deflated ZIP.
TEST(ZipMembersRun, EveryMemberFormIsIdentifiedAsTheDeflatedOne) {
    struct Form {
        const char* what;
        std::function<void(test::ZipBuilder&)> add;
    };
    const Form forms[] = {
        {"deflated", [](auto& z) { z.add("game.nes", kSecond, true); }},
        {"deflated, host byte 3", [](auto& z) { z.add("game.nes", kSecond, true).versionNeeded = 0x0314; }},
        {"Zstandard", [](auto& z) { z.addZstandard("game.nes", kSecond); }},
        {"Zstandard, host byte 3", [](auto& z) { z.addZstandard("game.nes", kSecond).versionNeeded = 0x033f; }},
        {"Zstandard, fastest level", [](auto& z) { z.addZstandard("game.nes", kSecond).zstandardLevel = 1; }},
    };
    std::optional<std::string> firstScan, firstRename;
    std::string firstListing;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        test::TempDir dir;
        const std::string program = test::installProgram(dir.path());
        test::writeFile(dir / "YorbNES.dat", catalogue());
        test::ZipBuilder z;
        f.add(z);
        test::writeFile(dir / "game.zip", z.build());

        const test::RunResult scan = test::run(program, {"scan"}, dir.path());
        const std::string listing = test::readText(dir / "NESScan.txt");
        EXPECT_NE(listing.find(test::crcText(test::imageCrc(kSecond))), std::string::npos) << listing;
        const test::RunResult rename = test::run(program, {"rename"}, dir.path());
        EXPECT_TRUE(test::exists(dir / "NESRen/Second Game (J).zip")) << rename.out;
        EXPECT_FALSE(test::exists(dir / "Yorb_ZIP.txt"));
        if (!firstScan) {
            firstScan = consoleOf(scan, dir);
            firstRename = consoleOf(rename, dir);
            firstListing = listing;
            continue;
        }
        EXPECT_EQ(consoleOf(scan, dir), *firstScan);
        EXPECT_EQ(listing, firstListing);
        EXPECT_EQ(consoleOf(rename, dir), *firstRename);
    }
}

// A damaged member's archive, the line the library gives for it in
// Yorb_ZIP.txt (none for data that only fails its CRC) and the error line.
struct DamagedArchive {
    const char* what;
    std::function<Bytes()> archive;
    std::string detail;
    std::string logText;
};

std::vector<DamagedArchive> damagedArchives() {
    Bytes flipped = kSecond;
    flipped[5000] ^= 0x04;
    const std::string crcs = "directory " + test::crcText(test::referenceCrc(kSecond.data(), kSecond.size())) + ", data " +
                             test::crcText(test::referenceCrc(flipped.data(), flipped.size()));
    return {
        {"deflated, data that fails its CRC",
         [flipped] {
             test::ZipBuilder z;
             z.add("game.nes", kSecond, true).payload = test::deflateRaw(flipped);
             return z.build();
         },
         "", "CRC mismatch in game.nes (" + crcs + ")"},
        {"Zstandard frame cut short",
         [] {
             test::ZipBuilder z;
             const Bytes full = test::zstandardFrame(kSecond);
             z.addZstandard("game.nes", kSecond).payload = test::truncated(full, full.size() / 2);
             return z.build();
         },
         std::string(ZSTD_getErrorString(ZSTD_error_srcSize_wrong)) + "\n", "Inflating compressed data"},
        {"deflated, one byte behind the stream",
         [] {
             Bytes inflated;
             Bytes stream = test::storedDeflateStream(16384, inflated);
             stream.push_back(0);
             test::ZipBuilder z;
             z.add("game.nes", inflated, true).payload = stream;
             return z.build();
         },
         "zip size mismatch. 1\n", "Inflating compressed data"},
    };
}

const char* const kCorruptLines = "The zipfile seems to be corrupt, please check it\n";

// The library's reason stands in Yorb_ZIP.txt right above its error line,
// for the first damaged archive of a run as for a later one, whether the
// main thread or a worker reads the archive first; the console says the
// error and that the archive is passed over. A dry run writes no log.
TEST(ZipMembersRun, DamagedMemberHasItsReasonAboveItsErrorLine) {
    for (const DamagedArchive& c : damagedArchives()) {
        SCOPED_TRACE(c.what);
        for (bool first : {true, false}) {
            for (const char* threads : {"1", "2"}) {
                SCOPED_TRACE(std::string(first ? "first" : "later") + " damaged archive, threads " + threads);
                test::TempDir dir;
                const std::string program = test::installProgram(dir.path());
                test::writeFile(dir / "YorbNES.dat", catalogue());
                if (!first) test::writeFile(dir / "a.zip", "");  // "Empty file", no reason of the library's
                test::writeFile(dir / "b.zip", c.archive());
                test::ScopedEnv env("YORBNES_THREADS", threads);

                const test::RunResult dry = test::run(program, {"-n", "version"}, dir.path());
                EXPECT_FALSE(test::exists(dir / "Yorb_ZIP.txt"));

                const test::RunResult r = test::run(program, {"version"}, dir.path());
                const std::string earlier = first ? "" : std::string("Error in zipfile a.zip\n") + kCorruptLines;
                const std::string lines =
                    earlier + "Error in zipfile b.zip\n" + kCorruptLines + "Error reading b.zip ... skipping\n";
                const std::size_t walk = r.out.find("Scanning ./*.nes\n");
                ASSERT_NE(walk, std::string::npos) << r.out;
                EXPECT_EQ(r.out.substr(walk), "Scanning ./*.nes\n" + lines);
                EXPECT_NE(r.err.find(first ? "1 archive unreadable" : "2 archives unreadable"), std::string::npos)
                    << r.err;
                EXPECT_EQ(test::readText(dir / "Yorb_ZIP.txt"),
                          (first ? "" : "Error in zipfile a.zip: Empty file\n") + c.detail + "Error in zipfile b.zip: " +
                              c.logText + "\n");
                EXPECT_EQ(dry.out.substr(dry.out.find("Scanning")), r.out.substr(walk) + "Dry run: nothing was changed\n");
            }
        }
    }
}

// An archive holding three images, the second whole or damaged in one way,
// deflated or Zstandard: list counts the members that read back whole, the
// one behind the damaged member too, and reports a damaged one with the
// corrupt-archive lines a damaged single-image archive gets; the same with
// one thread and with a worker.
TEST(ZipMembersRun, ListCountsOnlyTheMembersOfAnArchiveWithSeveralThatReadBackWhole) {
    auto flipped = [](Bytes b) {
        b[b.size() / 2] ^= 0x40;
        return b;
    };
    const Bytes deflated = test::deflateRaw(kSecond), packed = test::zstandardFrame(kSecond);
    const std::string inflating = "Error in zipfile three.zip: Inflating compressed data";
    const std::string badCrc = "Error in zipfile three.zip: CRC mismatch in second.nes (directory 12345678, data ";
    const std::string mismatch = "Error in zipfile three.zip: CRC mismatch in second.nes (directory ";
    struct Row {
        const char* what;
        std::function<void(test::ZipBuilder&)> addSecond;
        std::string log;  // the start of the log's error line; empty: no log
    };
    const Row rows[] = {
        {"whole, deflated", [&](auto& z) { z.add("second.nes", kSecond, true); }, ""},
        {"whole, Zstandard", [&](auto& z) { z.addZstandard("second.nes", kSecond); }, ""},
        {"deflated, cut in half",
         [&](auto& z) { z.add("second.nes", kSecond, true).payload = test::truncated(deflated, deflated.size() / 2); },
         inflating},
        // The deflate stream ends before the garbage and gives the whole
        // member: read as an image alone in its archive is read, and counted.
        {"deflated, trailing garbage",
         [&](auto& z) { z.add("second.nes", kSecond, true).payload = test::joined(deflated, test::bytesOf("garbage")); },
         ""},
        {"deflated, a flipped byte", [&](auto& z) { z.add("second.nes", kSecond, true).payload = flipped(deflated); },
         mismatch},
        {"deflated, bad directory CRC", [&](auto& z) { z.add("second.nes", kSecond, true).crc = 0x12345678; }, badCrc},
        {"Zstandard, cut in half",
         [&](auto& z) { z.addZstandard("second.nes", kSecond).payload = test::truncated(packed, packed.size() / 2); },
         inflating},
        {"Zstandard, trailing garbage",
         [&](auto& z) { z.addZstandard("second.nes", kSecond).payload = test::joined(packed, test::bytesOf("garbage")); },
         inflating},
        {"Zstandard, a flipped byte", [&](auto& z) { z.addZstandard("second.nes", kSecond).payload = flipped(packed); },
         mismatch},
        {"Zstandard, bad directory CRC", [&](auto& z) { z.addZstandard("second.nes", kSecond).crc = 0x12345678; },
         badCrc},
        // An archive is reported once, at its first damaged member.
        {"two damaged members",
         [&](auto& z) {
             z.add("second.nes", kSecond, true).crc = 0x12345678;
             z.add("copy of first.nes", kFirst, true).crc = 0x12345678;
         },
         badCrc},
    };
    for (const Row& row : rows) {
        const bool damaged = !row.log.empty();
        std::optional<std::string> oneThread;
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(std::string(row.what) + ", YORBNES_THREADS=" + threads);
            test::ScopedEnv env("YORBNES_THREADS", threads);
            test::TempDir dir;
            const std::string program = test::installProgram(dir.path());
            test::writeFile(dir / "YorbNES.dat", catalogue());
            test::ZipBuilder three;
            three.add("first.nes", kFirst, true);
            row.addSecond(three);
            three.addZstandard("third.nes", kThird);
            test::writeFile(dir / "three.zip", three.build());

            const test::RunResult r = test::run(program, {"list"}, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string corrupt = "Error in zipfile three.zip\nThe zipfile seems to be corrupt, please check it\n";
            const std::size_t at = r.out.find(corrupt);
            EXPECT_EQ(at != std::string::npos, damaged) << r.out;
            if (at != std::string::npos) {
                EXPECT_EQ(r.out.find(corrupt, at + 1), std::string::npos) << r.out;  // said once
            }
            EXPECT_NE(r.out.find(damaged ? "You have 2 of 3 known" : "You have 3 of 3 known"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(damaged ? "2 identified, 0 unknown, 1 archive unreadable"
                                         : "3 identified, 0 unknown, 0 archives unreadable"),
                      std::string::npos)
                << r.err;
            // The error lines of the log (the detail lines above them aside).
            std::string errors;
            if (test::exists(dir / "Yorb_ZIP.txt")) {
                std::istringstream log(test::readText(dir / "Yorb_ZIP.txt"));
                for (std::string line; std::getline(log, line);)
                    if (line.rfind("Error in zipfile", 0) == 0) errors += line + "\n";
            }
            if (damaged) {
                EXPECT_EQ(errors.rfind(row.log, 0), 0u) << errors;
                EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            } else {
                EXPECT_FALSE(test::exists(dir / "Yorb_ZIP.txt"));
            }
            const std::string console = consoleOf(r, dir);
            if (!oneThread) oneThread = console;
            else EXPECT_EQ(console, *oneThread);
        }
    }
}

// ZIP64 archives as their writers make them, and ZIP64 records that
// contradict themselves: what each mode says of them on the console, in
// the summary and in Yorb_ZIP.txt.
TEST(ZipMembersRun, Zip64ArchivesAreReadAndTheirContradictionsReported) {
    using Knobs = std::function<void(test::ZipBuilder&, test::ZipMember&)>;
    // `game.zip`: the second image, deflated, in the form `knobs` give it.
    auto single = [](const Knobs& knobs) {
        return [knobs] {
            test::ZipBuilder z;
            knobs(z, z.add("game.nes", kSecond, true));
            return z.build();
        };
    };
    // Two images and a text: the second image in the form `knobs` give it.
    auto several = [](const Knobs& knobs) {
        return [knobs] {
            test::ZipBuilder z;
            z.add("first.nes", kFirst, true);
            knobs(z, z.add("second.nes", kSecond, true));
            z.add("readme.txt", test::bytesOf("read me"), true);
            return z.build();
        };
    };
    const Knobs infoZip = [](auto& z, auto& m) { test::zip64LikeInfoZip(z, m); };
    const Knobs python = [](auto&, auto& m) { test::zip64LikePython(m); };
    const Knobs streaming = [](auto&, auto& m) { test::zip64LikeStreamingWriter(m); };
    const Knobs locatorNowhere = [](auto& z, auto& m) {
        test::zip64LikeInfoZip(z, m);
        z.zip64End->recordOffset = std::uint64_t{1} << 40;
    };
    const Knobs fieldTooShort = [](auto&, auto& m) {
        test::zip64LikeStreamingWriter(m);
        m.centralExtra = test::truncated(m.centralExtra, 12);
    };
    const Knobs sizesDiffer = [](auto&, auto& m) {
        test::zip64LikePython(m);
        m.localExtra = test::zip64Extra({kSecond.size(), m.payload->size() - 1});
    };
    const Knobs countDisagrees = [](auto& z, auto& m) {
        test::zip64LikeInfoZip(z, m);
        z.zip64End->totalEntries = z.zip64End->entriesOnDisk = 4;
    };
    const std::string corrupt = "Error in zipfile game.zip\nThe zipfile seems to be corrupt, please check it\n";
    const std::string skipping = "Error reading game.zip ... skipping\n";
    struct Row {
        const char* what;
        std::function<Bytes()> archive;
        const char* mode;
        std::string console;  // from the walk's first line on, up to the mode's totals
        std::string counts;   // in the summary
        std::string log;      // Yorb_ZIP.txt; empty: none
    };
    const std::string one = "1 identified, 0 unknown, 0 archives unreadable";
    const std::string unreadable = "0 identified, 0 unknown, 1 archive unreadable";
    const Row rows[] = {
        {"Info-ZIP zip -fz", single(infoZip), "version", "", one, ""},
        {"Python force_zip64, deflated", single(python), "version", "", one, ""},
        {"streaming writer, sizes at the marker", single(streaming), "version", "", one, ""},
        {"Info-ZIP zip -fz, several images", several(infoZip), "list", "",
         "2 identified, 0 unknown, 0 archives unreadable, 2 have", ""},
        {"streaming writer, several images", several(streaming), "list", "",
         "2 identified, 0 unknown, 0 archives unreadable, 2 have", ""},
        {"locator pointing nowhere", single(locatorNowhere), "version", corrupt, unreadable,
         "Error in zipfile game.zip: ZIP64 locator points where no ZIP64 end record fits\n"},
        {"entry count disagreeing", single(countDisagrees), "list", corrupt, unreadable,
         "Error in zipfile game.zip: ZIP64 end record disagrees with the end record\n"},
        {"directory's ZIP64 field too short", single(fieldTooShort), "version",
         corrupt + "NO Nintendo Famicom/NES ROMS found in game.zip\n", unreadable,
         "Error in zipfile game.zip: ZIP64 extra field too short in the directory\n"},
        {"local ZIP64 sizes differing", single(sizesDiffer), "version", corrupt + skipping, unreadable,
         "Error in zipfile game.zip: ZIP64 sizes differ between local header and directory\n"},
        {"local ZIP64 sizes differing, several images", several(sizesDiffer), "list", corrupt,
         "1 identified, 0 unknown, 1 archive unreadable, 1 have",
         "Error in zipfile game.zip: ZIP64 sizes differ between local header and directory\n"},
    };
    const std::string walk = "Scanning ./*.nes\n";
    for (const Row& row : rows) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(std::string(row.what) + ", " + row.mode + ", YORBNES_THREADS=" + threads);
            test::ScopedEnv env("YORBNES_THREADS", threads);
            test::TempDir dir;
            const std::string program = test::installProgram(dir.path());
            test::writeFile(dir / "YorbNES.dat", catalogue());
            test::writeFile(dir / "game.zip", row.archive());

            const test::RunResult r = test::run(program, {row.mode}, dir.path());
            const std::size_t at = r.out.find(walk);
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(at + walk.size(), row.console.size()), row.console) << r.out;
            EXPECT_EQ(r.out.find("Error", at + walk.size() + row.console.size()), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(row.counts), std::string::npos) << r.err;
            EXPECT_EQ(test::exists(dir / "Yorb_ZIP.txt") ? test::readText(dir / "Yorb_ZIP.txt") : "", row.log);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// `headers fix` leaves an image inside a ZIP64 archive as it is, wherever
// the archive's ZIP64 records are, and says why; the same image in a plain
// ZIP is repaired.
TEST(ZipMembersRun, HeaderFixLeavesImagesInsideZip64ArchivesAsTheyAre) {
    const Fixture f;
    const Bytes wrong = joined(ines1(1, false, true), f.alpha);
    const std::string line = "wrong.zip: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V";
    struct Form {
        const char* what;
        std::function<void(test::ZipBuilder&, test::ZipMember&)> knobs;  // none: a plain ZIP
    };
    const Form forms[] = {
        {"plain", nullptr},
        {"ZIP64 end record (Info-ZIP zip -fz)", [](auto& z, auto& m) { test::zip64LikeInfoZip(z, m); }},
        {"ZIP64 local header only (Python force_zip64)", [](auto&, auto& m) { test::zip64LikePython(m); }},
        {"ZIP64 directory record only (streaming writer)", [](auto&, auto& m) { test::zip64LikeStreamingWriter(m); }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        test::TempDir home, work;
        const std::string program = test::installProgram(home.path());
        test::writeFile(home / "YorbNES.dat", f.catalogue());
        test::writeFile(home / "YorbNES.hdr", f.headerData());
        test::ZipBuilder z;
        test::ZipMember& m = z.add("wrong.nes", wrong, true);
        if (form.knobs) form.knobs(z, m);
        const Bytes archive = z.build();
        test::writeFile(work / "wrong.zip", archive);

        const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
        if (!form.knobs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(line + " - repaired\n"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(line + " - NOT repaired: ZIP64 archives are only read\n"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("; 0 repaired, 1 not repaired\n"), std::string::npos) << r.out;
        EXPECT_EQ(test::readFile(work / "wrong.zip"), std::string(archive.begin(), archive.end()));
        EXPECT_FALSE(test::exists(work / "NESUndo.txt"));
        EXPECT_FALSE(test::exists(work / "Yorb_ZIP.txt"));
    }
}

// An archive behind an executable stub, its offsets left as they were
// before the stub was put in front: its directory cannot be read, which
// the survey of its members says, and the walk that looks for its image
// does not say again.
TEST(ZipMembersRun, SelfExtractingArchiveIsReportedOnce) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", catalogue());
    test::ZipBuilder z;
    z.add("game.nes", kSecond, true);
    test::writeFile(dir / "game.zip", test::joined(test::bytesOf("MZ" + std::string(4094, '\x90')), z.build()));

    for (const char* mode : {"version", "list"}) {
        SCOPED_TRACE(mode);
        std::remove((dir / "Yorb_ZIP.txt").c_str());
        const test::RunResult r = test::run(program, {mode}, dir.path());
        const std::size_t walk = r.out.find("Scanning ./*.nes\n");
        ASSERT_NE(walk, std::string::npos) << r.out;
        const std::string lines = std::string("Scanning ./*.nes\nError in zipfile game.zip\n") + kCorruptLines +
                                  "NO Nintendo Famicom/NES ROMS found in game.zip\n";
        EXPECT_EQ(r.out.substr(walk, lines.size()), lines);
        EXPECT_EQ(r.out.find("Error in zipfile", walk + lines.size()), std::string::npos) << r.out;
        EXPECT_EQ(test::readText(dir / "Yorb_ZIP.txt"),
                  "Error in zipfile game.zip: Invalid filename length in directory\n");
    }
}

}  // namespace
