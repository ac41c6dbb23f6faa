// The export's second and later runs into one folder, end to end: what the
// record YorbExport.txt lets them pass over unread, and what becomes of each
// file of the export folder: left, moved with its save, rewritten, removed,
// left as the user changed it, or taken in by its content.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "header_fixture.h"
#include "rename/export_record.h"
#include "support/collection.h"

namespace {

namespace fs = std::filesystem;

std::string textOf(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// Alpha, plain with a wrong header in the collection's folder, and Delta
// (mapper 256, which iNES 1.0 cannot say), zipped in a subfolder: both
// proven by the header data.
class ExportResync : public ::testing::Test {
protected:
    Fixture f;
    test::Bytes delta = dataOf(5);
    InesHeader deltaCanonical = encodeNes2Header(factsOf(256, false, false));
    test::TempDir home, top;
    std::string program = test::installProgram(home.path());
    std::string work = top / "work";
    std::string card = top / "card";
    std::string alphaSource = work + "/alpha.nes";
    std::string deltaSource = work + "/sub/delta.zip";

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", f.catalogue() + test::catalogueLine(crcOf(delta), "Delta (World)", "H...",
                                                                                 256, 1, 0) + "\n");
        writeHeaderData(f.headerData());
        test::makeDirs(work + "/sub");
        writeSource(alphaSource, joined(ines1(1, false, true), f.alpha));
        writeSource(deltaSource, zipOf("delta.nes", joined(ines1(0, false, false), delta)));
    }

    // The header data: `lines` for the fixture's catalogue, then Delta's.
    void writeHeaderData(const std::string& lines) {
        const test::Bytes deltaImage = joined(deltaCanonical, delta);
        test::writeFile(home / "YorbNES.hdr", lines + test::crcText(crcOf(delta)) + " " +
                                                  test::crcText(crcOf(deltaImage)) + " " + headerHex(deltaCanonical) +
                                                  " " + test::sha1Text(deltaImage) + "\n");
    }

    // A source written with a time of whole seconds, which a test can set
    // back exactly where the C++ library sets times in whole seconds only
    // (as it does on Windows).
    static void writeSource(const std::string& path, const test::Bytes& bytes) {
        test::writeFile(path, bytes);
        fs::last_write_time(path, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path)));
    }

    test::RunResult exportTo(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--export", "../card"};
        args.insert(args.end(), more.begin(), more.end());
        return test::run(program, args, work);
    }
    // An export that must end well, and its standard error with the run time as m:ss.
    std::string exported(std::vector<std::string> more = {}) {
        const test::RunResult r = exportTo(std::move(more));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return test::withoutRunTime(r.err) + r.out;
    }

    std::string alphaIn(const InesHeader& h) const { return textOf(joined(h, f.alpha)); }
    std::string deltaFile() const { return textOf(joined(deltaCanonical, delta)); }
    std::string record() const { return test::readText(card + "/YorbExport.txt"); }
};

void shiftTime(const std::string& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::last_write_time(path) + by);
}

// New bytes of the same size under the same time: only a reader sees them.
void spoilUnseen(const std::string& path) {
    const fs::file_time_type time = fs::last_write_time(path);
    test::writeFile(path, std::string(fs::file_size(path), 'x'));
    fs::last_write_time(path, time);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ExportResync, RecordsEachFileAndPassesOverUnchangedSourcesUnread) {
    exported();
    const std::string first = record();
    EXPECT_EQ(first.substr(0, first.find('\n')), "YorbNES export record 2");
    // Each file: its path, size, time, SHA-1, catalogue CRC, form, canonical
    // header, and the source with its size and time.
    const std::string alphaLine = "Alpha (USA).nes\t" + std::to_string(16 + f.alpha.size()) + "\t";
    ASSERT_TRUE(has(first, alphaLine)) << first;
    EXPECT_TRUE(has(first, "\t" + test::sha1Text(joined(f.alphaCanonical, f.alpha)) + "\t" + test::crcText(crcOf(f.alpha)) +
                               "\tnes2\t" + headerHex(f.alphaCanonical) + "\talpha.nes\t" +
                               std::to_string(fs::file_size(alphaSource)) + "\t"))
        << first;
    EXPECT_TRUE(has(first, "\tsub/delta.zip\t")) << first;

    // Both sources spoilt unseen: a reader would find no image in either.
    spoilUnseen(alphaSource);
    spoilUnseen(deltaSource);
    const std::string again = exported();
    EXPECT_TRUE(has(again, "2 identified, 0 unknown, 0 archives unreadable, 2 exported (2 unchanged), 0 failed")) << again;
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), alphaIn(f.alphaCanonical));
    EXPECT_EQ(record(), first);

    // --verify reads every source (Alpha's holds no image now: its file goes)
    // and every file of the record, whatever its time says (Delta's, spoilt
    // unseen, is the user's now).
    test::writeFile(deltaSource, zipOf("delta.nes", delta));
    spoilUnseen(card + "/Delta (World).nes");
    const std::string verified = exported({"--verify"});
    EXPECT_TRUE(has(verified, "../card/Delta (World).nes: changed on the device since it was exported (it is left as "
                              "it is)\n"))
        << verified;
    EXPECT_TRUE(has(verified, "1 identified, 0 unknown, 0 archives unreadable, "
                              "0 exported, 1 changed on the device, 1 removed, 0 failed"))
        << verified;
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"Delta (World).nes", "YorbExport.txt"}));
}

TEST_F(ExportResync, PassesOverACopyWhileItsImageHasItsFileFromAnotherSource) {
    const std::string copySource = work + "/sub/copy of alpha.nes";
    writeSource(copySource, joined(ines1(1, false, true), f.alpha));
    exported();
    EXPECT_TRUE(has(record(), "\tcopy\t" + test::crcText(crcOf(f.alpha)) + "\tsub/copy of alpha.nes\t")) << record();
    // Every source spoilt unseen: none is read, the copy counted as before.
    const std::string first = record();
    for (const std::string& source : {alphaSource, deltaSource, copySource}) spoilUnseen(source);
    const std::string again = exported();
    EXPECT_TRUE(has(again, "3 identified, 0 unknown, 0 archives unreadable, 2 exported (2 unchanged), 0 failed")) << again;
    EXPECT_EQ(record(), first);
    // Alpha's own source gone: the copy is read and gives Alpha's file.
    std::remove(alphaSource.c_str());
    writeSource(copySource, joined(ines1(1, false, true), f.alpha));
    const std::string moved = exported();
    EXPECT_TRUE(has(moved, "2 identified, 0 unknown, 0 archives unreadable, 2 exported (2 unchanged), 0 failed")) << moved;
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), alphaIn(f.alphaCanonical));
    EXPECT_TRUE(has(record(), "\tsub/copy of alpha.nes\t16400\t")) << record();
    EXPECT_FALSE(has(record(), "\tcopy\t")) << record();
}

// Beta, whose header data gives no verified header, from a plain source and
// from a copy in an archive: neither gives a file, and the record keeps
// both, so that a later export reads neither while the source and the
// header data's line for Beta are as they were.
TEST_F(ExportResync, PassesOverAnUnprovenSourceWhileNothingThatDecidesItChanged) {
    const std::string betaSource = work + "/beta.nes", betaCopy = work + "/sub/beta.zip";
    const InesHeader betaCanonical = encodeNes2Header(factsOf(1, false, false));
    const std::string alphaHeaderLine = f.headerData().substr(0, f.headerData().find('\n') + 1);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string summary, line;
        bool sameRecord;
    };
    const std::vector<Case> cases = {
        {"nothing changed: no source read (each spoilt unseen)",
         [&] {
             for (const std::string& source : {alphaSource, deltaSource, betaSource, betaCopy}) spoilUnseen(source);
         },
         "4 identified, 0 unknown, 0 archives unreadable, 2 exported (2 unchanged), 1 without a proven header, 0 failed",
         "No proven header for beta.nes (Beta (Japan)): not exported\n", true},
        {"the header data proves Beta now",
         [&] {
             writeHeaderData(alphaHeaderLine + test::crcText(crcOf(f.beta)) + " " + test::crcText(f.betaHeadered) + " " +
                             headerHex(betaCanonical) + " " + test::sha1Text(joined(betaCanonical, f.beta)) + "\n");
         },
         "4 identified, 0 unknown, 0 archives unreadable, 3 exported (1 written, 2 unchanged), 0 failed",
         ", 0 unknown", false},
        {"Beta's source changed (no image now): its copy is read and named",
         [&] {
             spoilUnseen(betaSource);
             shiftTime(betaSource, std::chrono::seconds(10));
         },
         "3 identified, 0 unknown, 0 archives unreadable, 2 exported (2 unchanged), 1 without a proven header, 0 failed",
         "No proven header for sub/beta.zip/beta.nes (Beta (Japan)): not exported\n", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(card);
        writeHeaderData(f.headerData());
        writeSource(alphaSource, joined(ines1(1, false, true), f.alpha));
        writeSource(deltaSource, zipOf("delta.nes", joined(ines1(0, false, false), delta)));
        writeSource(betaSource, joined(ines1(1, false, false), f.beta));
        writeSource(betaCopy, zipOf("beta.nes", joined(ines1(1, false, false), f.beta)));
        const std::string first = exported();
        EXPECT_TRUE(has(first, "No proven header for beta.nes (Beta (Japan)): not exported\n")) << first;
        const std::string recorded = record();
        EXPECT_TRUE(has(recorded, "\n\tunproven\t" + test::crcText(crcOf(f.beta)) + "\tbeta.nes\t")) << recorded;
        EXPECT_TRUE(has(recorded, "\n\tcopy\t" + test::crcText(crcOf(f.beta)) + "\tsub/beta.zip\t")) << recorded;

        c.change();
        const std::string again = exported();
        EXPECT_TRUE(has(again, c.summary)) << c.what << "\n" << again;
        EXPECT_TRUE(has(again, c.line)) << c.what << "\n" << again;
        EXPECT_EQ(record() == recorded, c.sameRecord) << c.what << "\n" << record();
        std::vector<std::string> files = {"Alpha (USA).nes", "Delta (World).nes", "YorbExport.txt"};
        if (has(c.what, "proves")) files.insert(files.begin() + 1, "Beta (Japan).nes");
        EXPECT_EQ(test::listTree(card), files) << c.what;
    }
}

TEST_F(ExportResync, ReadsAChangedOrMovedSourceAndRemovesWhatIsNoLongerWanted) {
    exported({"--per-folder", "1"});
    test::writeFile(card + "/notes.txt", std::string("the user's own"));
    // Alpha moves into the subfolder, zipped; Delta's archive is gone.
    std::remove(alphaSource.c_str());
    std::remove(deltaSource.c_str());
    test::writeFile(work + "/sub/alpha.zip", zipOf("alpha.nes", f.alpha));
    const std::string dry = exported({"--per-folder", "1", "-n"});
    EXPECT_TRUE(has(dry, "Would remove ../card/D/Delta (World).nes\n")) << dry;
    EXPECT_TRUE(has(dry, "1 would be exported (1 unchanged), 1 would be removed, 0 failed")) << dry;
    EXPECT_TRUE(test::exists(card + "/D/Delta (World).nes"));

    const std::string r = exported({"--per-folder", "1"});
    EXPECT_TRUE(has(r, "1 identified, 0 unknown, 0 archives unreadable, 1 exported (1 unchanged), 1 removed, 0 failed"))
        << r;
    // The range folder left empty goes; the user's file stays.
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"A/Alpha (USA).nes", "YorbExport.txt", "notes.txt"}));
    EXPECT_TRUE(has(record(), "\tsub/alpha.zip\t")) << record();
    EXPECT_FALSE(has(record(), "Delta")) << record();
}

TEST_F(ExportResync, KeepsTheFilesOfASourceThatCannotBeReadNow) {
    exported();
    const std::string first = record();
    // Delta's archive cut short: read again, it is damaged, and its file
    // on the card stays as a file whose source is gone would not.
    const std::string whole = test::readFile(deltaSource);
    test::writeFile(deltaSource, whole.substr(0, whole.size() / 2));
    const test::RunResult damaged = exportTo();
    const std::string out = test::withoutRunTime(damaged.err) + damaged.out;
    EXPECT_TRUE(has(out, "../card/Delta (World).nes: its source sub/delta.zip cannot be read now (it is left as it "
                         "is)\n"))
        << out;
    EXPECT_TRUE(has(out, "1 archive unreadable, 1 exported (1 unchanged), 0 failed")) << out;
    EXPECT_EQ(test::readFile(card + "/Delta (World).nes"), deltaFile());
    EXPECT_EQ(record(), first);
    // Mended, the source is read again and its file found as it was.
    writeSource(deltaSource, test::Bytes(whole.begin(), whole.end()));
    EXPECT_TRUE(has(exported(), "2 exported (2 unchanged), 0 failed"));
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"Alpha (USA).nes", "Delta (World).nes", "YorbExport.txt"}));
#ifndef _WIN32
    // A plain source that does not open (a link whose target is gone): its file stays too.
    std::remove(alphaSource.c_str());
    fs::create_symlink(top / "gone.nes", alphaSource);
    const test::RunResult unopened = exportTo();
    const std::string said = test::withoutRunTime(unopened.err) + unopened.out;
    EXPECT_TRUE(has(said, "Cannot open alpha.nes\n")) << said;
    EXPECT_TRUE(has(said, "../card/Alpha (USA).nes: its source alpha.nes cannot be read now (it is left as it is)\n"))
        << said;
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), alphaIn(f.alphaCanonical));
    EXPECT_TRUE(has(record(), "\talpha.nes\t")) << record();
#endif
}

TEST_F(ExportResync, MovesAFileWhosePlaceChangedWithItsSave) {
    exported();
    test::writeFile(card + "/Alpha (USA).sav", std::string("battery"));
    const test::Tree before = test::snapshotTree(card);
    const std::string dry = exported({"--per-folder", "1", "-n"});
    EXPECT_TRUE(has(dry, "Would move ../card/Alpha (USA).nes to ../card/A/Alpha (USA).nes\n"
                         "Would move ../card/Alpha (USA).sav to ../card/A/Alpha (USA).sav\n"))
        << dry;
    EXPECT_TRUE(has(dry, "2 would be exported (2 would be moved), 0 failed")) << dry;
    EXPECT_EQ(test::snapshotTree(card), before);

    // Passed over or read, a source's file is moved, not written again.
    shiftTime(deltaSource, std::chrono::seconds(10));
    const std::string r = exported({"--per-folder", "1"});
    EXPECT_TRUE(has(r, "2 exported (2 moved), 0 failed")) << r;
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"A/Alpha (USA).nes", "A/Alpha (USA).sav",
                                                              "D/Delta (World).nes", "YorbExport.txt"}));
    EXPECT_EQ(test::readFile(card + "/A/Alpha (USA).sav"), "battery");
    EXPECT_EQ(test::readFile(card + "/D/Delta (World).nes"), deltaFile());
    EXPECT_TRUE(has(record(), "A/Alpha (USA).nes\t")) << record();
    EXPECT_TRUE(has(exported({"--per-folder", "1"}), "2 exported (2 unchanged), 0 failed"));
}

TEST_F(ExportResync, MovesIntoThePlaceAFileNoLongerWantedLeaves) {
    exported();
    // A new catalogue: Delta is gone from it, and Alpha has Delta's name.
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(crcOf(f.alpha), "Delta (World)", "VB..", 4, 1, 0) + "\n");
    const std::string headers = f.headerData();
    test::writeFile(home / "YorbNES.hdr", headers.substr(0, headers.find('\n') + 1));
    const std::string r = exported();
    EXPECT_TRUE(has(r, "1 identified, 1 unknown (yorbnes scannew lists them), 0 archives unreadable, "
                       "1 exported (1 moved), 1 removed, 0 failed"))
        << r;
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"Delta (World).nes", "YorbExport.txt"}));
    EXPECT_TRUE(test::readFile(card + "/Delta (World).nes") == alphaIn(f.alphaCanonical));
}

TEST_F(ExportResync, SwapsTwoNamesWithTheirSaves) {
    exported();
    test::writeFile(card + "/Alpha (USA).sav", std::string("Alpha's"));
    test::writeFile(card + "/Delta (World).srm", std::string("Delta's"));
    test::writeFile(home / "YorbNES.dat",
                    test::catalogueLine(crcOf(f.alpha), "Delta (World)", "VB..", 4, 1, 0) + "\n" +
                        test::catalogueLine(crcOf(f.beta), "Beta (Japan)", "H...", 1, 1, 0) + "\n" +
                        test::catalogueLine(crcOf(f.gamma), "Gamma (Europe)", "H...", 0, 0, 0) + "\n" +
                        test::catalogueLine(crcOf(delta), "Alpha (USA)", "H...", 256, 1, 0) + "\n");
    const std::string r = exported();
    EXPECT_TRUE(has(r, "2 exported (2 moved), 0 failed")) << r;
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"Alpha (USA).nes", "Alpha (USA).srm", "Delta (World).nes",
                                                              "Delta (World).sav", "YorbExport.txt"}));
    EXPECT_TRUE(test::readFile(card + "/Alpha (USA).nes") == deltaFile());
    EXPECT_EQ(test::readFile(card + "/Delta (World).sav"), "Alpha's");
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).srm"), "Delta's");
}

// An export killed while it swapped names leaves a file and its save set
// aside under hidden names: the next export brings them back (a dry run
// says it would), and the record holds again.
TEST_F(ExportResync, BringsBackAFileAKilledSwapSetAside) {
    exported();
    test::writeFile(card + "/Alpha (USA).sav", std::string("Alpha's"));
    fs::rename(card + "/Alpha (USA).nes", card + "/.yorbnes-moving-Alpha (USA).nes");
    fs::rename(card + "/Alpha (USA).sav", card + "/.yorbnes-moving-Alpha (USA).sav");
    const std::string dry = exported({"-n"});
    EXPECT_TRUE(has(dry, "Would move ../card/.yorbnes-moving-Alpha (USA).nes to ../card/Alpha (USA).nes")) << dry;
    EXPECT_TRUE(has(dry, "Would move ../card/.yorbnes-moving-Alpha (USA).sav to ../card/Alpha (USA).sav")) << dry;
    EXPECT_TRUE(has(dry, "2 would be exported (2 unchanged)")) << dry;
    const std::string r = exported();
    EXPECT_TRUE(has(r, "2 exported (2 unchanged), 0 failed")) << r;
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"Alpha (USA).nes", "Alpha (USA).sav", "Delta (World).nes",
                                                              "YorbExport.txt"}));
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).sav"), "Alpha's");
}

TEST_F(ExportResync, ReplacesItsOwnFileForAnotherFormButNeverAnEdit) {
    exported();
    const std::string dry = exported({"--device", "everdrive-n8", "-n"});
    EXPECT_TRUE(has(dry, "Would replace ../card/Alpha (USA).nes with its new version\n")) << dry;
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), alphaIn(f.alphaCanonical));

    const std::string n8 = exported({"--device", "everdrive-n8"});
    EXPECT_TRUE(has(n8, "2 exported (1 replaced, 1 unchanged), 1 in NES 2.0 form, 0 failed")) << n8;
    EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), alphaIn(ines1Form(f.alphaCanonical).header));
    EXPECT_EQ(test::readFile(card + "/Delta (World).nes"), deltaFile());
    EXPECT_TRUE(has(record(), "\tines1\t")) << record();
    EXPECT_EQ(test::temporaries(top.path()), std::vector<std::string>{});

    // The user's own bytes in a file of the record: left and named, by
    // every later export, whatever form it wants.
    test::writeFile(card + "/Alpha (USA).nes", std::string("patched by the user"));
    for (const char* device : {"everdrive-n8", "nes2"}) {
        const std::string r = exported({"--device", device});
        EXPECT_TRUE(has(r, "../card/Alpha (USA).nes: changed on the device since it was exported (it is left as it is)\n"))
            << r;
        EXPECT_TRUE(has(r, "1 exported (1 unchanged)")) << r;
        EXPECT_TRUE(has(r, "1 changed on the device, 0 failed")) << r;
        EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), "patched by the user");
    }
}

TEST_F(ExportResync, SameBytesUnderAShiftedTimeAreTheSameFile) {
    // A file system keeping local times in 2-second steps: off by a step,
    // or by an hour after a change of daylight saving time.
    for (const int seconds : {2, -3600}) {
        exported();
        shiftTime(card + "/Alpha (USA).nes", std::chrono::seconds(seconds));
        const std::string r = exported();
        EXPECT_TRUE(has(r, "2 exported (2 unchanged), 0 failed")) << seconds << "\n" << r;
        EXPECT_FALSE(has(r, "changed on the device")) << r;
        // The record took the new time: the next export reads no file at all.
        spoilUnseen(alphaSource);
        EXPECT_TRUE(has(exported(), "2 exported (2 unchanged), 0 failed"));
        EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), alphaIn(f.alphaCanonical));
        writeSource(alphaSource, joined(ines1(1, false, true), f.alpha));
    }
}

TEST_F(ExportResync, TakesInFilesByContentWhereNoRecordTellsOfThem) {
    // The user's copy of Alpha, exactly as it would be written, and a file of their own.
    test::makeDirs(card);
    test::writeFile(card + "/Alpha (USA).nes", alphaIn(f.alphaCanonical));
    test::writeFile(card + "/Zeta.nes", std::string("the user's own"));
    EXPECT_TRUE(has(exported(), "2 exported (1 written, 1 unchanged), 0 failed"));
    // In the record now: a file the export may remove once it is no longer wanted.
    std::remove(alphaSource.c_str());
    EXPECT_TRUE(has(exported(), "1 exported (1 unchanged), 1 removed, 0 failed"));
    EXPECT_EQ(test::listTree(card), (std::vector<std::string>{"Delta (World).nes", "YorbExport.txt", "Zeta.nes"}));

    // A damaged record is no record: the files are taken in by their content.
    test::writeFile(alphaSource, joined(ines1(1, false, true), f.alpha));
    for (const std::string& damaged : {std::string("YorbNES export record 1\nDelta (World).nes\t12\n"),
                                       std::string("some other file\n")}) {
        test::writeFile(card + "/YorbExport.txt", damaged);
        const std::string r = exported();
        EXPECT_TRUE(has(r, "Cannot read the export record ../card/YorbExport.txt: ")) << r;
        EXPECT_TRUE(has(r, "; the files there are taken in by their content")) << r;
        EXPECT_TRUE(has(r, "2 exported")) << r;
        EXPECT_TRUE(has(record(), "Delta (World).nes\t")) << record();
    }
    EXPECT_EQ(test::readFile(card + "/Zeta.nes"), "the user's own");
}

TEST_F(ExportResync, AKilledOrInterruptedExportIsFinishedByTheNext) {
#ifdef _WIN32
    GTEST_SKIP() << "only on Linux does the program stop itself at a test pause, to be killed there";
#else
    // Killed as it comes to Delta: Alpha is written, the record is not.
    std::unique_ptr<test::Child> child = test::startStopped(program, {"--export", "../card"}, work, "candidate:delta.zip");
    ASSERT_TRUE(child);
    child->signal(test::kKillSignal);
    EXPECT_EQ(child->finish().status, 128 + test::kKillSignal);
    EXPECT_EQ(test::listTree(card), std::vector<std::string>{"Alpha (USA).nes"});

    const std::string r = exported();
    EXPECT_TRUE(has(r, "2 exported (1 written, 1 unchanged), 0 failed")) << r;
    EXPECT_TRUE(has(record(), "Alpha (USA).nes\t")) << record();
    EXPECT_TRUE(has(record(), "Delta (World).nes\t")) << record();
    EXPECT_EQ(test::temporaries(top.path()), std::vector<std::string>{});

    // An interrupted export removes nothing: Alpha's source is gone, but the
    // export stopped before it saw the whole collection.
    std::remove(alphaSource.c_str());
    shiftTime(deltaSource, std::chrono::seconds(10));
    child = test::startStopped(program, {"--export", "../card"}, work, "candidate:delta.zip");
    ASSERT_TRUE(child);
    child->signal(SIGINT);
    EXPECT_EQ(test::goOn(*child).status, 128 + SIGINT);
    EXPECT_TRUE(test::exists(card + "/Alpha (USA).nes"));
    EXPECT_TRUE(has(record(), "Alpha (USA).nes\t")) << record();
    EXPECT_TRUE(has(exported(), "1 exported (1 unchanged), 1 removed, 0 failed"));
#endif
}

}  // namespace

namespace {

// The record's lines read back as written, names with tabs and backslashes
// included; a line short of a field or with one out of its form makes the
// whole record unreadable.
TEST(ExportRecordText, ReadsWhatItWritesAndRefusesDamage) {
    ExportedFile a;
    a.path = "A-C/Alpha\t(USA) \\ two.nes";
    a.size = 40976;
    a.time = {1767225600, 123456789};
    a.sha1 = std::string(40, 'a');
    a.crc = 0x0badf00d;
    a.form = HeaderForm::Ines1;
    a.canonical = encodeNes2Header(factsOf(4, true, true));
    a.source = "sub/alpha.zip";
    a.sourceSize = 12345;
    a.sourceTime = {-2, 5};
    a.sourceImages = 3;
    ExportedFile b = a;
    b.path = "Beta.nes";
    b.form = HeaderForm::Nes2Zero1415;
    ExportedFile copy;  // a source without a file of its own
    copy.crc = a.crc;
    copy.source = "copies/alpha\tagain.nes";
    copy.sourceSize = 40976;
    copy.sourceTime = {1767225600, 7};
    ExportedFile unproven = copy;  // a source whose image has no proven header
    unproven.unproven = true;
    unproven.source = "sub/gamma.zip";
    unproven.member = "gamma\t.nes";
    unproven.headerData = "0badf00d 12345678 - " + std::string(40, 'b');
    const std::string text = formatExportRecord({a, b, copy, unproven});
    EXPECT_EQ(text.substr(0, text.find('\n')), "YorbNES export record 2");
    EXPECT_NE(text.find("\n\tcopy\t0badf00d\tcopies/alpha\\tagain.nes\t40976\t1767225600.000000007\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n\tunproven\t0badf00d\tsub/gamma.zip\t40976\t1767225600.000000007\tgamma\\t.nes\t0badf00d "
                        "12345678 - b"),
              std::string::npos)
        << text;
    std::string damage;
    const auto read = parseExportRecord(text, damage);
    ASSERT_TRUE(read) << damage;
    EXPECT_EQ(*read, (std::vector<ExportedFile>{a, b, copy, unproven}));
    // A record of the first format, which had no unproven lines, is read too.
    const auto older = parseExportRecord("YorbNES export record 1" + text.substr(text.find('\n')), damage);
    ASSERT_TRUE(older) << damage;
    EXPECT_EQ(*older, *read);

    const std::string line = text.substr(text.find('\n') + 1, text.find("\nBeta") - text.find('\n'));
    struct Case {
        std::string text, damage;
    };
    const std::vector<Case> cases = {
        {"", "it is empty"},
        {"YorbNES export record 3\n", "its first line does not name the record's format"},
        {"YorbNES export record 2\n\tunproven\t0badf00d\tsub/gamma.zip\t40976\t1767225600.000000007\t\n",
         "line 2 cannot be read"},
        {"YorbNES export record 2\n" + line.substr(0, line.rfind('\t')) + "\n", "line 2 cannot be read"},
        {"YorbNES export record 2\n" + line + "x\tBeta.nes\n", "line 3 cannot be read"},
        {"YorbNES export record 2\n\tcopy\t0badf00d\t\t40976\t1767225600.000000007\n", "line 2 cannot be read"},
        {"YorbNES export record 1\n" + std::string(line).replace(line.find("0badf00d"), 8, "0BADF00D"),
         "line 2 cannot be read"},
        {"YorbNES export record 1\n" + std::string(line).replace(line.find(".123456789"), 10, ".12345"),
         "line 2 cannot be read"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(parseExportRecord(c.text, why)) << c.text;
        EXPECT_EQ(why, c.damage) << c.text;
    }
}

}  // namespace
