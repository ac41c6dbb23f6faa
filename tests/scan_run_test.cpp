// End to end: the built program identifying a folder of images, archives
// and bad files, as a user runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "app/run.h"

#include "support/support.h"
#include "support/zip_builder.h"

namespace {

using test::Bytes;

// Four images with different contents, so that each has a CRC of its own. The sizes are 16 bytes
// plus a multiple of 8192, for example 16400 = 16 + 2 * 8192, and they come back in the listing as
// the number in brackets.
const Bytes kGood = test::makeImage(16400, 21);
const Bytes kUnknown = test::makeImage(40976, 22);
const Bytes kUpper = test::makeImage(24592, 23);
const Bytes kMember = test::makeImage(16400, 24);

class ScanRun : public ::testing::Test {
protected:
    test::TempDir dir;
    // Initialised from dir, which must therefore stay declared above it.
    std::string program = test::installProgram(dir.path());
    std::vector<std::string> before;

    void SetUp() override {
        // Two of the four images are in the catalogue. The other two are the unknown ones of the
        // summary.
        test::writeFile(dir / "YorbNES.dat", test::catalogueLine(test::imageCrc(kGood), "Good Game (U)") + "\n" +
                                                 test::catalogueLine(test::imageCrc(kMember), "Zipped Game (J)") + "\n");
        test::writeFile(dir / "Good.nes", kGood);
        test::writeFile(dir / "unknown.nes", kUnknown);
        // The upper-case extension must still be taken as a candidate, and NOTES.ZIP below does
        // the same for archives.
        test::writeFile(dir / "Game.NES", kUpper);
        test::writeFile(dir / "short.nes", "0123456789");
        test::writeFile(dir / "empty.nes", "");
        // Long enough to pass the size check that short.nes and empty.nes fail, so it is turned
        // down by its contents and gets a different message.
        test::writeFile(dir / "text.nes", std::string(20000, 't'));
        test::writeFile(dir / "readme.txt", "not a candidate");
        MAKE_LINK_OR_SKIP("nowhere.nes", dir / "dangling.nes");

        test::ZipBuilder single;
        // One image with a text beside it: members that are no images do not make the archive a
        // multiple one.
        single.add("Zipped Game.nes", kMember, true);
        single.add("Zipped Game.txt", test::bytesOf("about the game"), true);
        test::writeFile(dir / "single.zip", single.build());
        test::ZipBuilder multi;
        multi.add("a.nes", kGood);
        multi.add("b.nes", kMember, true);
        test::writeFile(dir / "multi.zip", multi.build());
        test::ZipBuilder emu;
        // The program file alone decides here. Without it this archive would hold a single known
        // image and be identified.
        emu.add("Emulator.EXE", test::bytesOf("MZ"));
        emu.add("a.nes", kGood, true);
        test::writeFile(dir / "emu.zip", emu.build());
        test::ZipBuilder notes;
        notes.add("notes.txt", test::bytesOf("nothing here"));
        test::writeFile(dir / "NOTES.ZIP", notes.build());
        test::ZipBuilder badMember;
        // add returns a reference to the member, so the field has to be changed before build()
        // writes the archive. The version is above what the program unpacks, and the member fails
        // although the archive itself can be opened.
        badMember.add("a.nes", kGood, true).versionNeeded = 21;
        test::writeFile(dir / "badmember.zip", badMember.build());
        test::writeFile(dir / "broken.zip", std::string(100, 'z'));
        test::writeFile(dir / "empty.zip", "");

        test::makeDirs(dir / "sub/marked");
        test::writeFile(dir / "sub/inner.nes", "0123456789");
        // The marker must keep skipped.nes from being reported. The image in .hidden below has no
        // marker; its folder is left out because of its leading dot.
        test::writeFile(dir / "sub/marked/_noscan.YorbNES", "");
        test::writeFile(dir / "sub/marked/skipped.nes", "0123456789");
        test::makeDirs(dir / ".hidden");
        test::writeFile(dir / ".hidden/hidden.nes", "0123456789");
        // Taken last, so that it covers every file made above and the program as well.
        before = test::listTree(dir.path());
    }
};

const char* const kStart =
    "Unable to open YorbNES.db\n"
    "\nStats: 2 entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n"
    "Scanning ./*.nes\n";

// Without a rules file beside the program, every run first says so.
std::string start(const test::TempDir& dir) {
    return "Cannot open " + (dir / "YorbInfo.cfg") + " Using Defaults\n" + kStart;
}

// The "version" run prints this on standard output, the "scand" run on standard error, so each
// case adds it to a different stream.
std::string banner() {
    test::Capture c;
    printBanner(c.stream());
    return c.text();
}

// The lines for the start folder's files, in name order, with `sub` where
// the sub folder's turn comes.
std::string folderLines(const std::string& sub) {
    // The order is by byte value, which puts NOTES.ZIP before the lower-case names. Images that
    // were read properly, known or unknown, leave no line here. An archive that fails at a member
    // gets one line more than one that cannot be opened.
    return "NO Nintendo Famicom/NES ROMS found in NOTES.ZIP\n"
           "Error in zipfile badmember.zip\n"
           "The format of this zipfile is not supported, please recompress it\n"
           "Error reading badmember.zip ... skipping\n"
           "Error in zipfile broken.zip\n"
           "The zipfile seems to be corrupt, please check it\n"
           "Unrecognized image size in empty.nes\n"
           "Error in zipfile empty.zip\n"
           "The zipfile seems to be corrupt, please check it\n"
           "I don't rename ROMS inside EMU distros ... skipping emu.zip\n"
           "Multiple ROMS found in multi.zip ... skipping\n"
           "Unrecognized image size in short.nes\n" +
           sub + "NOT in Nintendo Famicom/NES Format --> text.nes\n";
}

// The archives skipped for their contents, such as multi.zip and emu.zip, are readable and do not
// appear here.
const char* const kZipLog =
    "Error in zipfile badmember.zip: Version too new\n"
    "Error in zipfile broken.zip: Reading ECD (end of central directory)\n"
    "Error in zipfile empty.zip: Empty file\n";

// Identified are Good.nes and the member of single.zip; unknown are unknown.nes and Game.NES.
// Files with a wrong size or format have their own lines and enter none of the counts.
TEST_F(ScanRun, VersionIdentifiesTheStartFolderOnly) {
    auto r = test::run(program, {"version"}, dir.path());
    EXPECT_EQ(r.status, 1);  // the link to nothing cannot be opened
    EXPECT_EQ(r.out, banner() + start(dir) + folderLines(""));
    // Each archive of the ZIP log counts once among the unreadable.
    EXPECT_EQ(test::withoutRunTime(r.err), "Cannot open dangling.nes\n"
                                           "Done in m:ss: 2 identified, 2 unknown (yorbnes scannew lists them), "
                                           "3 archives unreadable, 1 failed\n");
    EXPECT_EQ(test::readText(dir / "Yorb_ZIP.txt"), kZipLog);
    std::vector<std::string> after = before;
    after.push_back("Yorb_ZIP.txt");
    // The log was added at the end, while listTree returns its names sorted.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(test::listTree(dir.path()), after);  // nothing moved, nothing else written
}

TEST_F(ScanRun, SubfolderFormWalksSubfoldersAndAppendsToTheLog) {
    test::writeFile(dir / "Yorb_ZIP.txt", "earlier run\n");
    auto r = test::run(program, {"scand"}, dir.path());
    EXPECT_EQ(r.status, 1);  // the link to nothing cannot be opened
    // The marked folder is announced before its marker is noticed, and its path is given relative
    // to sub. The hidden folder gets no line at all.
    EXPECT_EQ(r.out, start(dir) + folderLines("Scanning ./sub/*.nes\n"
                                          "Unrecognized image size in inner.nes\n"
                                          "Scanning ./marked/*.nes\n"
                                          "Skipping ./marked (noscan file found)\n"));
    // The image counts equal those of the start folder alone, because inner.nes has no valid size.
    // The four listed are the two identified and the two unknown.
    EXPECT_EQ(test::withoutRunTime(r.err), banner() + "Cannot open dangling.nes\n"
                                                      "Done in m:ss: 2 identified, 2 unknown, 3 archives unreadable, "
                                                      "4 listed, 1 failed\n");
    EXPECT_EQ(test::readText(dir / "Yorb_ZIP.txt"), std::string("earlier run\n") + kZipLog);

    // Every identified image, and only those, reached the listing by its
    // identity CRC; the archive's member under the archive's name.
    std::vector<std::string> listed;
    // From each line this keeps the eight CRC digits after the first character and the name from
    // column 43 on, without the last two characters: size - 45 is size - 43 - 2. A line shorter
    // than 43 characters makes substr throw, which fails the test.
    std::istringstream lines(test::readText(dir / "NESScan.txt"));
    for (std::string line; std::getline(lines, line);)
        listed.push_back(line.substr(1, 8) + " " + line.substr(43, line.size() - 45));
    // The entries come in the order the files were scanned, Game, Good, single, unknown, not by
    // CRC. Names are taken from the files, not from the catalogue, and unknown images get the
    // ZZZ_UNK_ prefix. For single.zip the size is that of the unpacked member.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          test::crcText(test::imageCrc(kUpper)) + " ZZZ_UNK_Game (24592)",
                          test::crcText(test::imageCrc(kGood)) + " Good (16400)",
                          test::crcText(test::imageCrc(kMember)) + " single (16400)",
                          test::crcText(test::imageCrc(kUnknown)) + " ZZZ_UNK_unknown (40976)",
                      }));
}

}  // namespace
