// Archives made by the real tools (7-Zip, Info-ZIP, bsdtar): each kind's
// image is identified, named and reported as the same image in a plain ZIP
// is; 7z archives as candidates in every mode; damaged 7z archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorruptLines = "The zipfile seems to be corrupt, please check it\n";

// Debian's 7zip (7zz) or p7zip-full (7z).
std::string sevenZip() { return test::findTool({"7zz", "7z"}); }

// The folder of archives made by tests/make-archives.sh: the one the
// environment names (the Windows tests get theirs so), else made here once.
// "" with `why` when there is none.
std::string archiveFolder(std::string& why) {
    if (const char* handed = std::getenv("YORBNES_TEST_ARCHIVES")) {
        std::string folder = handed;
#ifdef _WIN32
        if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // wine shows the root as Z:
#endif
        if (test::exists(folder + "/game.nes")) return folder;
        why = "YORBNES_TEST_ARCHIVES names " + folder + ", which holds no archives of tests/make-archives.sh";
        return {};
    }
#ifdef _WIN32
    why = "the archives are made on the Linux side (tests/make-archives.sh into the folder YORBNES_TEST_ARCHIVES "
          "names) and none was handed over";
    return {};
#else
    static test::TempDir made;
    static bool ran = false;
    if (!ran) {
        ran = true;
        test::run("/bin/bash", {std::string(YORBNES_SOURCE_DIR) + "/tests/make-archives.sh", made.path()}, made.path());
    }
    if (test::exists(made / "game.nes")) return made.path();
    why = "tests/make-archives.sh made no archives";
    return {};
#endif
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.')); }

// A collection folder beside a copy of the program whose catalogue knows
// the images it is given.
class ArchiveRun : public ::testing::Test {
protected:
    test::TempDir home;
    test::TempDir work;
    std::string program = test::installProgram(home.path());

    void know(const std::vector<std::pair<test::Bytes, std::string>>& images) { know(home.path(), images); }
    static void know(const std::string& folder, const std::vector<std::pair<test::Bytes, std::string>>& images) {
        std::string dat;
        for (const auto& [bytes, name] : images) dat += test::catalogueLine(test::imageCrc(bytes), name) + "\n";
        test::writeFile(folder + "/YorbNES.dat", dat);
    }
    test::RunResult yorb(const std::vector<std::string>& args, const std::string& dir = {},
                         const std::string& with = {}) {
        test::RunResult r = test::run(with.empty() ? program : with, args, dir.empty() ? work.path() : dir);
        r.err = test::withoutRunTime(r.err);
        return r;
    }
    // Packs `files` (name, bytes) into `archive` in the work folder with 7-Zip.
    bool pack7z(const std::string& archive, const std::vector<std::pair<std::string, test::Bytes>>& files,
                const std::vector<std::string>& options = {"-ms=on"}) {
        const std::string tool = sevenZip();
        if (tool.empty()) return false;
        test::TempDir staging;
        std::vector<std::string> args{"a", "-bso0", "-bsp0", "-t7z"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(work / archive);
        for (const auto& [name, bytes] : files) {
            test::makeDirs(fs::path(staging / name).parent_path().string());
            test::writeFile(staging / name, bytes);
            args.push_back(name);
        }
        return test::run(tool, args, staging.path()).status == 0;
    }
};

// ---- Every kind of archive against the same image in a plain ZIP ---------------------

class ArchiveKinds : public ArchiveRun, public ::testing::WithParamInterface<const char*> {};

// Runs `args` on a folder holding only `bytes` as `name`; what it printed
// and left, with `ext` (the archive's extension) written as ".zip".
struct Outcome {
    std::string out, err, scan;
    std::vector<std::string> tree;
};

TEST_P(ArchiveKinds, IdentifyNameAndReportTheImageAsAPlainZipDoes) {
    std::string why;
    const std::string folder = archiveFolder(why);
    if (folder.empty()) GTEST_SKIP() << why;
    const std::string kind = GetParam();
    if (!test::exists(folder + "/" + kind)) GTEST_SKIP() << kind << " was not made: its tool is missing";
    const std::string image = test::readFile(folder + "/game.nes");
    const test::Bytes bytes(image.begin(), image.end());
    const std::string ext = extensionOf(kind);

    test::ZipBuilder plain;
    plain.add("game.nes", bytes, true);
    plain.add("readme.txt", test::Bytes{'h', 'i'}, true);
    const test::Bytes plainZip = plain.build();
    const std::string archive = test::readFile(folder + "/" + kind);

    // Each in a folder of its own beside a program of its own (with its own state).
    auto outcome = [&](const std::string& name, const std::string& content, const std::string& from) {
        test::TempDir dir, programDir;
        const std::string own = test::installProgram(programDir.path());
        know(programDir.path(), {{bytes, "Game (U)"}});
        Outcome o;
        test::writeFile(dir / name, content);
        {
            test::ScopedEnv oneThread("YORBNES_THREADS", "1");  // read on the main thread
            const test::RunResult scan = yorb({"scan"}, dir.path(), own);
            o.out = replaceAll(scan.out, from, ".zip");
            o.scan = test::readText(dir / "NESScan.txt");
        }
        const test::RunResult rename = yorb({"rename"}, dir.path(), own);  // read ahead
        o.out += replaceAll(rename.out, from, ".zip");
        o.out = replaceAll(o.out, programDir.path(), "<program>");
        o.err = replaceAll(rename.err, from, ".zip");
        for (const std::string& f : test::listTree(dir.path())) o.tree.push_back(replaceAll(f, from, ".zip"));
        return o;
    };
    const Outcome expected = outcome("game.zip", std::string(plainZip.begin(), plainZip.end()), ".zip");
    const Outcome got = outcome("game" + ext, archive, ext);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    EXPECT_EQ(got.scan, expected.scan);
    EXPECT_EQ(got.tree, expected.tree);
    EXPECT_NE(expected.scan.find(test::crcText(test::imageCrc(bytes))), std::string::npos) << expected.scan;
    EXPECT_NE(std::find(expected.tree.begin(), expected.tree.end(), "NESRen/Game (U).zip"), expected.tree.end());
}

// Rows for ZIPs with Zstandard members (tools/zipwriter, method 93) go here:
// "zip-zstd.zip" as made by tests/make-archives.sh.
INSTANTIATE_TEST_SUITE_P(MadeByTheTools, ArchiveKinds,
                         ::testing::Values("7z-lzma2-solid.7z", "7z-lzma2-files.7z", "7z-lzma-solid.7z",
                                           "7z-lzma-files.7z", "7z-ppmd.7z", "7z-bzip2.7z", "7z-deflate.7z",
                                           "7z-copy.7z", "7z-bsdtar.7z", "zip-7zip.zip", "zip-infozip.zip",
                                           "zip-infozip-zip64.zip", "zip-bsdtar.zip"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// ---- Damaged 7z archives ----------------------------------------------------------------

// Every cut and every damaged byte gives the two corrupt-archive lines (and,
// for damaged data, the "Error reading" line a ZIP's gives) and one log line
// with the library's reason.
TEST_F(ArchiveRun, DamagedAndTruncated7zArchivesAreReportedAsCorrupt) {
    std::string why;
    const std::string folder = archiveFolder(why);
    if (folder.empty()) GTEST_SKIP() << why;
    for (const char* kind : {"7z-lzma2-solid.7z", "7z-lzma-files.7z", "7z-copy.7z"}) {
        if (!test::exists(folder + "/" + kind)) continue;
        const std::string good = test::readFile(folder + "/" + kind);
        std::vector<std::pair<std::string, std::string>> damaged;
        for (std::size_t cut : {std::size_t{6}, std::size_t{32}, std::size_t{40}, good.size() / 2, good.size() - 1})
            damaged.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
        // A byte of the packed data, of the start header's offset of the
        // header, of the header's CRC there, and of the header at the end.
        for (std::size_t at : {std::size_t{64}, good.size() / 2, std::size_t{12}, std::size_t{28}, good.size() - 20}) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ 0x5a);
            damaged.emplace_back("byte " + std::to_string(at), bad);
        }
        damaged.emplace_back("empty", std::string());
        for (const auto& [what, content] : damaged) {
            SCOPED_TRACE(std::string(kind) + ", " + what);
            test::TempDir dir;
            test::writeFile(dir / "game.7z", content);
            const test::RunResult r = yorb({"scan"}, dir.path());
            EXPECT_NE(r.out.find("Error in zipfile game.7z\n" + kCorruptLines), std::string::npos) << r.out;
            const std::string log = test::readText(dir / "Yorb_ZIP.txt");
            EXPECT_EQ(log.rfind("Error in zipfile game.7z: ", 0), 0u) << log;
            EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
            EXPECT_NE(r.err.find("1 archive unreadable"), std::string::npos) << r.err;
        }
    }
}

// A 7z number as eight bytes behind 0xff, the form that holds any value.
test::Bytes sevenZipNumber(std::uint64_t value) {
    test::Bytes b{0xff};
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return b;
}

// `v` appended as `bytes` little-endian bytes.
void putLittleEndian(test::Bytes& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 7z archive of nothing but its signature header and `header` right
// behind it, both with their right CRCs: the library reads the header.
test::Bytes sevenZipWithHeader(const test::Bytes& header) {
    test::Bytes start;
    putLittleEndian(start, 0, 8);              // the next header's offset behind the signature header
    putLittleEndian(start, header.size(), 8);  // its size
    putLittleEndian(start, test::referenceCrc(header.data(), header.size()), 4);
    test::Bytes archive{'7', 'z', 0xbc, 0xaf, 0x27, 0x1c, 0, 4};
    putLittleEndian(archive, test::referenceCrc(start.data(), start.size()), 4);
    archive.insert(archive.end(), start.begin(), start.end());
    archive.insert(archive.end(), header.begin(), header.end());
    return archive;
}

// Headers whose counts make the library ask for gigabytes before it finds
// the header too short for them: on a 64-bit system the memory is promised
// and never touched, on a 32-bit one (armhf) the allocation fails. Either
// way the archive is a damaged one, reported as such, and the run goes on.
TEST_F(ArchiveRun, A7zHeaderAskingForAHugeAllocationIsReportedAsCorrupt) {
    const test::Bytes huge = sevenZipNumber(99'999'999);
    auto with = [](test::Bytes head, const test::Bytes& count, const test::Bytes& tail) {
        head.insert(head.end(), count.begin(), count.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::pair<const char*, test::Bytes> headers[] = {
        // Header, main streams, pack info: position 0, the streams' count, their sizes.
        {"99,999,999 pack streams", with({0x01, 0x04, 0x06, 0x00}, huge, {0x09, 0x01, 0x00})},
        // Header, files info: the files' count, then their names.
        {"99,999,999 files", with({0x01, 0x05}, huge, {0x11, 0x03, 0x00, 0x00, 0x00})},
    };
    const test::Bytes alpha = test::makeImage(16400, 1);
    know({{alpha, "Alpha (U)"}});
    for (const auto& [what, header] : headers) {
        SCOPED_TRACE(what);
        test::TempDir dir;
        test::writeFile(dir / "game.7z", sevenZipWithHeader(header));
        test::writeFile(dir / "alpha.nes", alpha);
        const test::RunResult r = yorb({"version"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Error in zipfile game.7z\n" + kCorruptLines), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("1 identified, 0 unknown, 1 archive unreadable"), std::string::npos) << r.err;
        const std::string log = test::readText(dir / "Yorb_ZIP.txt");
        EXPECT_EQ(log.rfind("Error in zipfile game.7z: Reading the archive's header: ", 0), 0u) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    }
}

// ---- 7z archives as candidates ---------------------------------------------------------

class SevenZipRun : public ArchiveRun {
protected:
    const test::Bytes alpha = test::makeImage(16400, 1);
    const test::Bytes beta = test::makeImage(16400, 2);
    const test::Bytes gamma = test::makeImage(16400, 3);
    void SetUp() override {
        if (sevenZip().empty()) GTEST_SKIP() << "neither 7zz (Debian's 7zip) nor 7z (p7zip-full) is installed";
        know({{alpha, "Alpha (U)"}, {beta, "Beta (U)"}, {gamma, "Gamma (U)"}});
    }
};

TEST_F(SevenZipRun, OneImageIsRenamedKeepingItsOwnExtensionInLowerCaseAndUndoneAsAFile) {
    ASSERT_TRUE(pack7z("ALPHA.7Z", {{"notes.txt", test::Bytes{'x'}}, {"alpha.nes", alpha}}));
    const std::string before = test::readFile(work / "ALPHA.7Z");
    const test::RunResult r = yorb({"rename"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> tree = test::listTree(work.path());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "NESRen/Alpha (U).7z"), tree.end());
    EXPECT_EQ(std::find(tree.begin(), tree.end(), "ALPHA.7Z"), tree.end());
    EXPECT_EQ(test::readFile(work / "NESRen/Alpha (U).7z"), before);

    const test::RunResult undo = yorb({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(test::readFile(work / "ALPHA.7Z"), before);
    EXPECT_FALSE(test::exists(work / "NESRen/Alpha (U).7z"));
}

TEST_F(SevenZipRun, SeveralImagesAreSkippedAndNoneIsSaid) {
    ASSERT_TRUE(pack7z("two.7z", {{"a.nes", alpha}, {"b.nes", beta}}));
    // macOS metadata carries an image's extension and is no image.
    ASSERT_TRUE(pack7z("none.7z", {{"readme.txt", test::Bytes{'x'}}, {"__MACOSX/._a.nes", test::Bytes{0, 5, 22, 7}}}));
    const test::RunResult r = yorb({"rename"});
    EXPECT_NE(r.out.find("NO Nintendo Famicom/NES ROMS found in none.7z\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Multiple ROMS found in two.7z ... skipping\n"), std::string::npos) << r.out;
    const std::vector<std::string> tree = test::listTree(work.path());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "two.7z"), tree.end());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "none.7z"), tree.end());
}

// A damaged member of a 7z holding several images is not counted: the
// archive gets the corrupt lines once and counts among the archives
// unreadable, the members before it still counted; the same with one
// thread and with a worker reading ahead.
TEST_F(SevenZipRun, ListDoesNotCountADamagedMemberOfA7zWithSeveral) {
    ASSERT_TRUE(pack7z("two.7z", {{"a.nes", alpha}, {"b.nes", beta}}, {"-m0=Copy", "-ms=off"}));
    std::string archive = test::readFile(work / "two.7z");
    // The images lie in the archive as they are: the later one is damaged.
    const std::size_t a = archive.find(std::string(alpha.begin() + 100, alpha.begin() + 200));
    const std::size_t b = archive.find(std::string(beta.begin() + 100, beta.begin() + 200));
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    archive[std::max(a, b) + 5000] = static_cast<char>(archive[std::max(a, b) + 5000] ^ 0x10);
    test::writeFile(work / "two.7z", archive);
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("YORBNES_THREADS=") + threads);
        test::ScopedEnv env("YORBNES_THREADS", threads);
        std::remove((work / "Yorb_ZIP.txt").c_str());
        const test::RunResult r = yorb({"list"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string corrupt = "Error in zipfile two.7z\n" + kCorruptLines;
        const std::size_t at = r.out.find(corrupt);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(corrupt, at + 1), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("You have 1 of 3 known"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("1 identified, 0 unknown, 1 archive unreadable"), std::string::npos) << r.err;
        const std::string log = test::readText(work / "Yorb_ZIP.txt");
        EXPECT_EQ(log.rfind("Error in zipfile two.7z: ", 0), 0u) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    }
}

// The export takes each image of a 7z holding several, read whole: here
// each image's own header is the proven one, so each is written as it is.
TEST_F(SevenZipRun, ExportWritesEachImageOfA7zWithSeveral) {
    auto proven = [](const test::Bytes& image) {
        std::string hex;
        for (std::size_t i = 0; i < 16; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", image[i]);
            hex += pair;
        }
        return test::crcText(test::imageCrc(image)) + " " + test::crcText(test::referenceCrc(image.data(), image.size())) +
               " " + hex + " " + test::sha1Text(image) + "\n";
    };
    test::writeFile(home / "YorbNES.hdr", proven(alpha) + proven(beta));
    ASSERT_TRUE(pack7z("two.7z", {{"a.nes", alpha}, {"notes.txt", test::Bytes{'n'}}, {"b.nes", beta}}));
    test::TempDir card;
    const test::RunResult r = yorb({"--export", card.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Multiple ROMS"), std::string::npos) << r.out;
    EXPECT_EQ(test::listTree(card.path()), (std::vector<std::string>{"Alpha (U).nes", "Beta (U).nes", "YorbExport.txt"}));
    EXPECT_EQ(test::readFile(card / "Alpha (U).nes"), std::string(alpha.begin(), alpha.end()));
    EXPECT_EQ(test::readFile(card / "Beta (U).nes"), std::string(beta.begin(), beta.end()));
    EXPECT_NE(r.err.find("2 identified, 0 unknown, 0 archives unreadable, 2 exported (2 written), 0 failed"),
              std::string::npos)
        << r.err;
}

TEST_F(SevenZipRun, ListCountsEveryImageOfA7zByItsData) {
    // Solid and not: each member is unpacked to be counted.
    ASSERT_TRUE(pack7z("pair.7z", {{"a.nes", alpha}, {"notes.txt", test::Bytes{'n'}}, {"b.nes", beta}}));
    ASSERT_TRUE(pack7z("loose.7z", {{"c.nes", gamma}, {"u.nes", test::makeImage(16400, 77)}}, {"-ms=off"}));
    const test::RunResult r = yorb({"list"});
    EXPECT_NE(r.out.find("You have 3 of 3 known"), std::string::npos) << r.out;
}

}  // namespace
