// The dry run and the undo journal, end to end: on generated collections a
// dry run changes nothing and tells, in order, exactly the changes the real
// run then records; --undo after the real run gives back the original tree.
// Then the undoing of single changes that cannot or need not be undone, and
// the journal's own text.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/journal.h"
#include "support/collection.h"
#include "support/zip_builder.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// The "Would ..." lines of a dry run's output.
std::vector<std::string> wouldLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Would ", 0) == 0) lines.push_back(line);
    return lines;
}

// The journal's change lines, as a dry run tells them.
std::vector<std::string> journalChanges(const std::string& journal) {
    std::vector<std::string> lines;
    std::istringstream in(test::readText(journal));
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = splitJournalLine(line);
        if (f[0] == "move") lines.push_back("Would move " + f[1] + " to " + f[2]);
        if (f[0] == "made") lines.push_back("Would make folder " + f[1]);
        if (f[0] == "file") lines.push_back("Would write " + f[1]);
        if (f[0] == "header")  // an archive's member follows its path
            lines.push_back("Would repair the header of " + (f[4] == "-" ? f[1] : f[1].substr(0, f[1].rfind(':'))));
    }
    return lines;
}

std::string lastLine(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    return end == std::string::npos ? "" : out.substr(out.rfind('\n', end) + 1, end - out.rfind('\n', end));
}

// Copies of a plain image under names that differ from it only in letter
// case: on a file system that tells case apart they are three files whose
// target is one name. (Windows tells no case apart: nothing to add there.)
void addCaseTwins(const std::string& folder) {
#ifdef _WIN32
    (void)folder;
    return;
#endif
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.size() < 5 || name.substr(name.size() - 4) != ".nes") continue;
        std::string lower = name, upper = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lower == name || upper == name) continue;
        fs::copy_file(e.path(), folder + "/" + lower);
        fs::copy_file(e.path(), folder + "/" + upper);
        return;
    }
}

// The system calls that change a file system, and the opens that may.
constexpr const char* kChangingCalls =
    "trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,link,linkat,"
    "symlink,symlinkat,truncate,chmod,fchmodat,chown,fchownat,utimensat,setxattr,removexattr";

// The lines of a trace of those calls that write or change anything: every
// call but an open for reading (or of a device, such as /dev/null).
std::string changesIn(const std::string& tracePath) {
    std::istringstream in(test::readText(tracePath));
    std::string changes;
    for (std::string line; std::getline(in, line);) {
        if (line.find("+++") != std::string::npos || line.find("resumed>") != std::string::npos) continue;
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));  // after the process id
        // strace prints the calls it has no name for whatever the filter
        // asks (cachestat, a look at the page cache, is one for older
        // versions): none of them is among the calls traced.
        if (line.compare(name, 10, "syscall_0x") == 0) continue;
        const bool opens = line.compare(name, 4, "open") == 0;
        const bool forWriting = line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
                                line.find("O_CREAT") != std::string::npos || line.find("O_TRUNC") != std::string::npos;
        if (opens && (!forWriting || line.find("\"/dev/") != std::string::npos)) continue;
        changes += line + "\n";
    }
    return changes;
}

struct Scenario {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> generator;  // options of the collection generator
    std::string rules;                   // beside MOVEIT=
};

TEST(DryRunAndUndo, DryRunTellsTheJournalsChangesAndUndoGivesBackTheOriginalTree) {
    test::TempDir home, base;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::smallCatalogue(300));
    // moveit collects onto another file system where there is one: its moves are copies.
    test::FolderElsewhere elsewhere(base.path());
    const std::string collect = elsewhere.path().empty() ? base / "collect" : elsewhere.path();
    test::makeDirs(collect);
    const std::string headerData = std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.hdr";
    // Beside the program the generator's header data: the SHA-1 that proves
    // a repair is that of its own images.
    const std::vector<std::string> headerForms = {"--header-data=" + headerData, "--header-output=" + home / "YorbNES.hdr",
                                                  "--wrong-headers=20", "--junk-headers=10", "--no-headers=10",
                                                  "--ines1-headers=10"};
    const std::string sorting = "(Japan):Japan\n(USA):USA;nes\n(World):World/Misc\n(Proto):Proto;;N\n";

    const Scenario scenarios[] = {
        {"rename", {"rename", "changes"}, {"--duplicates=20"}, ""},
        {"dirs", {"rename", "dirs", "sep_"}, {"--duplicates=20"}, sorting},
        {"move", {"move"}, {"--duplicates=20"}, ""},
        {"inplace", {"inplace"}, {"--duplicates=30"}, ""},
        {"moveit", {"moveit"}, {"--duplicates=20"}, ""},
        {"headers", {"headers", "fix"}, headerForms, ""},
        {"headersd", {"headersd", "fix", "nes2"}, headerForms, ""},
        {"multipart", {"list"}, {}, "EXT=.nes.1\n"},
    };
    for (std::size_t s = 0; s < std::size(scenarios); ++s) {
        const Scenario& sc = scenarios[s];
        SCOPED_TRACE(sc.name);
        test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + collect + "\n" + sc.rules);
        const std::string work = base / sc.name;
        test::generateCollection(home / "YorbNES.dat", 60, 31 + static_cast<unsigned>(s), work, sc.generator);
        addCaseTwins(work);
        if (std::string(sc.name) == "multipart") {
            test::writeFile(work + "/Game.1", test::makeImage(16400, 7));
            test::writeFile(work + "/Game.2", test::makeImage(2048, 8));
        }
        const test::Tree original = test::snapshotTree(work), originalHome = test::snapshotTree(home.path());
        const test::Tree originalCollect = test::snapshotTree(collect);

        std::vector<std::string> dryArgs = sc.args;
        dryArgs.push_back("--dry-run");
        // Under strace where it can follow the program: a dry run opens no
        // file for writing and makes, renames or removes nothing, anywhere.
        const std::string trace = base / (std::string(sc.name) + ".trace");
        const test::RunResult dry = test::tracer().empty()
                                        ? test::run(program, dryArgs, work)
                                        : test::runTraced(program, {"-e", kChangingCalls}, dryArgs, work, trace);
        EXPECT_EQ(dry.status, 0) << dry.err;
        if (!test::tracer().empty()) {
            EXPECT_EQ(changesIn(trace), "");
        }
        EXPECT_EQ(lastLine(dry.out), "Dry run: nothing was changed");
        EXPECT_FALSE(wouldLines(dry.out).empty());
        EXPECT_EQ(dry.err.find("Using default log"), std::string::npos);
        // Nothing written anywhere: no report, log, journal, state file.
        EXPECT_TRUE(test::snapshotTree(work) == original);
        EXPECT_TRUE(test::snapshotTree(home.path()) == originalHome);
        EXPECT_TRUE(test::snapshotTree(collect) == originalCollect);

        const test::RunResult real = test::run(program, sc.args, work);
        EXPECT_EQ(real.status, 0) << real.err;
        EXPECT_EQ(wouldLines(dry.out), journalChanges(work + "/NESUndo.txt"));

        const test::RunResult undo = test::run(program, {"--undo"}, work);
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
        EXPECT_TRUE(test::snapshotTree(work, test::isProgramFile) == original);
        EXPECT_TRUE(test::snapshotTree(collect) == originalCollect);
        fs::remove(home / "YorbNES.db");
    }
}

// A small collection: the program with a two-entry catalogue, and images.
class Undo : public ::testing::Test {
protected:
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());
    const test::Bytes zombie = test::makeImage(16400, 1), tetris = test::makeImage(16400, 3);

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(zombie), "Zombie Nation (U)") + "\n" +
                                                  test::catalogueLine(test::imageCrc(tetris), "Tetris (U)") + "\n");
    }
    test::RunResult yorb(const std::vector<std::string>& args) { return test::run(program, args, work.path()); }
    std::string text(const test::Bytes& b) const { return std::string(b.begin(), b.end()); }
};

TEST_F(Undo, TakesBackOneRunAtATimeNewestFirst) {
    test::writeFile(work / "z.nes", zombie);
    ASSERT_EQ(yorb({"rename"}).status, 0);
    test::writeFile(work / "t.nes", tetris);
    ASSERT_EQ(yorb({"rename"}).status, 0);
    EXPECT_TRUE(test::exists(work / "NESRen/Zombie Nation (U).nes"));
    EXPECT_TRUE(test::exists(work / "NESRen/Tetris (U).nes"));

    const test::RunResult first = yorb({"--undo"});
    EXPECT_EQ(first.out.substr(0, 14), "Undoing run 2 ");
    EXPECT_EQ(test::readFile(work / "t.nes"), text(tetris));
    EXPECT_TRUE(test::exists(work / "NESRen/Zombie Nation (U).nes"));

    yorb({"--undo"});
    EXPECT_EQ(test::readFile(work / "z.nes"), text(zombie));
    EXPECT_FALSE(test::exists(work / "NESRen"));  // the folder the first run made

    const test::RunResult none = yorb({"--undo"});
    EXPECT_EQ(none.out, "Nothing to undo: every run in NESUndo.txt is undone\n");
    EXPECT_EQ(none.status, 0);
}

TEST_F(Undo, LeavesWhatItCannotPutBackAndNamesIt) {
    test::writeFile(work / "z.nes", zombie);
    test::writeFile(work / "t.nes", tetris);
    ASSERT_EQ(yorb({"rename"}).status, 0);
    // Since the run: the old name of one is taken, the other file changed.
    test::writeFile(work / "z.nes", "a newer file");
    test::writeFile(work / "NESRen/Tetris (U).nes", "changed");

    const test::RunResult r = yorb({"--undo"});
    EXPECT_NE(r.err.find("Cannot undo: z.nes is taken, so NESRen/Zombie Nation (U).nes stays where it is\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Cannot undo: NESRen/Tetris (U).nes has changed since"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Cannot undo: folder NESRen is not empty"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(work / "z.nes"), "a newer file");
    EXPECT_EQ(test::readFile(work / "NESRen/Zombie Nation (U).nes"), text(zombie));
    EXPECT_FALSE(test::exists(work / "t.nes"));
}

// The journal as another system or an editor may leave it: CRLF line ends,
// backslashes between folders, and a change the run recorded as failed.
TEST_F(Undo, ReadsCrlfAndBackslashesAndSkipsFailedChanges) {
    test::makeDirs(work / "NESRen/Sub");
    test::writeFile(work / "NESRen/Sub/a.nes", zombie);
    test::writeFile(work / "NESRen/b.nes", tetris);
    const std::string crc = test::crcText(test::referenceCrc(zombie.data(), zombie.size()));
    const std::string crcB = test::crcText(test::referenceCrc(tetris.data(), tetris.size()));
    test::writeFile(work / "NESUndo.txt", "run\t1\t2026-01-01T00:00:00Z\trename\r\n"
                                          "move\ta.nes\tNESRen\\Sub\\a.nes\t16400\t" + crc + "\r\n"
                                          "move\tb.nes\tNESRen\\b.nes\t16400\t" + crcB + "\r\n"
                                          "failed\t3\r\n");
    const test::RunResult r = yorb({"--undo"});
    EXPECT_EQ(r.err.find("Cannot undo"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(work / "a.nes"), text(zombie));
    EXPECT_TRUE(test::exists(work / "NESRen/b.nes"));  // its move failed: nothing to undo
    EXPECT_NE(test::readText(work / "NESUndo.txt").find("undone\t1\n"), std::string::npos);
}

TEST_F(Undo, NoChangeIsMadeWhenTheJournalCannotBeWritten) {
    test::writeFile(work / "z.nes", zombie);
    test::makeDirs(work / "NESUndo.txt");  // a folder in its place
    const test::RunResult r = yorb({"rename"});
    EXPECT_NE(r.err.find("Error writing " + work.path() + "/NESUndo.txt: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nothing is changed without the undo journal\n"), std::string::npos);
    EXPECT_EQ(test::readFile(work / "z.nes"), text(zombie));
    EXPECT_FALSE(test::exists(work / "NESRen"));
    EXPECT_FALSE(test::exists("/NESUndo.txt"));  // never the root folder instead
}

TEST_F(Undo, DryRunTellsItsChangesEvenWhenQuietAndWritesNothing) {
    test::writeFile(work / "z.nes", zombie);
    const test::RunResult r = yorb({"rename", "quiet", "-n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Would make folder NESRen\nWould move z.nes to NESRen/Zombie Nation (U).nes\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(lastLine(r.out), "Dry run: nothing was changed");
    EXPECT_EQ(test::listTree(work.path()), std::vector<std::string>{"z.nes"});
    EXPECT_FALSE(test::exists(home / "YorbNES.db"));
}

// The journal without its last `count` lines of `kind` (all of them when 0).
std::string withoutLines(const std::string& journal, const std::string& kind, std::size_t count = 0) {
    std::istringstream in(journal);
    std::string kept;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t dropped = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->rfind(kind + "\t", 0) == 0 && (count == 0 || dropped < count)) {
            ++dropped;
            continue;
        }
        kept = *it + "\n" + kept;
    }
    return kept;
}

// An undo killed after its last change, before it could record the run as
// undone, or even before it could record that last change as taken back:
// run again, it finds every file back and says nothing.
TEST_F(Undo, RepeatedAfterAKillFindsEveryFileBack) {
    struct Kill {
        const char* when;
        std::size_t backLinesLost;
    } kills[] = {{"before the run is recorded undone", 0}, {"before the last change is recorded taken back", 1}};
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.when);
        const std::string w = work / std::to_string(kill.backLinesLost);
        test::makeDirs(w);
        auto yorb = [&](const std::vector<std::string>& args) { return test::run(program, args, w); };
        // Each file moved twice: parked under a {Yorb} name, then set aside
        // in NESDupes (the second copy) or given its name.
        for (const char* name : {"z.nes", "z2.nes", "t.nes"}) test::writeFile(w + "/" + name, name[0] == 'z' ? zombie : tetris);
        const test::Tree original = test::snapshotTree(w);
        ASSERT_EQ(yorb({"inplace"}).status, 0);
        ASSERT_EQ(yorb({"--undo"}).status, 0);
        std::string journal = withoutLines(test::readText(w + "/NESUndo.txt"), "undone");
        if (kill.backLinesLost > 0) {
            ASSERT_NE(journal.find("back\t1\t"), std::string::npos);
            journal = withoutLines(journal, "back", kill.backLinesLost);
        }
        test::writeFile(w + "/NESUndo.txt", journal);
        const test::RunResult again = yorb({"--undo"});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err.find("Cannot undo"), std::string::npos) << again.err;
        EXPECT_TRUE(test::snapshotTree(w, test::isProgramFile) == original);
    }
}

// The repair of an archive's header is undone by its kept copy, only over
// the archive exactly as the repair left it; in older lines (no size and
// CRC) only over one whose member still holds the repaired header. A run
// wholly undone leaves no kept copy.
TEST_F(Undo, PutsAKeptArchiveBackOnlyOverWhatTheRepairLeft) {
    const std::string oldHeader = "4e45531a010100000000000000000000", newHeader = "4e45531a010101000000000000000000";
    auto zipOf = [&](const std::string& header, bool extraMember) {
        test::Bytes image = zombie;
        for (std::size_t i = 0; i < 16; ++i)
            image[i] = static_cast<std::uint8_t>(std::stoul(header.substr(2 * i, 2), nullptr, 16));
        test::ZipBuilder z;
        z.add("Zombie.nes", image, true);
        if (extraMember) z.add("notes.txt", test::bytesOf("added by the user"));
        return z.build();
    };
    const test::Bytes before = zipOf(oldHeader, false), repaired = zipOf(newHeader, false),
                      addedTo = zipOf(newHeader, true), reheadered = zipOf("4e45531a020100000000000000000000", true);
    const std::string sizeAndCrc = "\t" + std::to_string(repaired.size()) + "\t" +
                                   test::crcText(test::referenceCrc(repaired.data(), repaired.size()));
    struct Case {
        const char* name;
        std::string fields;  // behind the kept copy
        test::Bytes now;
        bool putBack;
    } cases[] = {
        {"as repaired", sizeAndCrc, repaired, true},
        {"a member added since", sizeAndCrc, addedTo, false},
        {"older line, the member as repaired", "", addedTo, true},
        {"older line, the member changed since", "", reheadered, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string w = work / std::to_string(i);
        test::makeDirs(w + "/Sub");
        test::makeDirs(w + "/NESUndo/1");
        test::writeFile(w + "/NESUndo/1/A.zip", before);
        test::writeFile(w + "/Sub/A.zip", c.now);
        test::writeFile(w + "/NESUndo.txt", "run\t1\t2026-01-01T00:00:00Z\theaders\tfix\nheader\tSub/A.zip:Zombie.nes\t" +
                                                  oldHeader + "\t" + newHeader + "\tNESUndo/1/A.zip" + c.fields + "\n");
        const test::RunResult r = test::run(program, {"--undo"}, w);
        EXPECT_EQ(r.status, c.putBack ? 0 : 1);
        EXPECT_EQ(test::readFile(w + "/Sub/A.zip"), text(c.putBack ? before : c.now));
        EXPECT_EQ(r.err.find("Cannot undo: Sub/A.zip has changed since, so it stays (its old version is "
                             "NESUndo/1/A.zip)\n") == std::string::npos,
                  c.putBack)
            << r.err;
        EXPECT_EQ(test::exists(w + "/NESUndo/1/A.zip"), !c.putBack);
        EXPECT_EQ(test::exists(w + "/NESUndo"), !c.putBack);
    }
}

// A journal is a text file in the collection, and collections are shared:
// a crafted line never makes --undo touch anything outside the collection.
TEST(UndoReach, ACraftedLineLeavesWhatLiesOutsideTheCollectionAlone) {
    test::TempDir home, base;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", "");
    const std::string work = base / "work", outside = base / "outside";
    const test::Bytes victim = test::makeImage(16400, 9);
    const std::string victimText(victim.begin(), victim.end());
    const std::string crc = test::crcText(test::referenceCrc(victim.data(), victim.size()));
    const std::string header = "4e45531a010100000000000000000000";  // the victim's own
    struct Case {
        const char* name;
        std::string line;
        std::string told;  // the path the refusal names
    } cases[] = {
        {"absolute", "move\tstolen.nes\t" + outside + "/victim.nes\t16400\t" + crc, outside + "/victim.nes"},
        {"dot-dot", "move\tstolen.nes\t../outside/victim.nes\t16400\t" + crc, "../outside/victim.nes"},
        {"through a folder link", "move\tstolen.nes\tout/victim.nes\t16400\t" + crc, "out/victim.nes"},
        {"a file removed", "file\t" + outside + "/victim.nes\t16400\t" + crc, outside + "/victim.nes"},
        {"a folder removed", "made\t../outside/empty", "../outside/empty"},
        {"a header through a file link", "header\tlinked.nes\t" + header + "\t" + header + "\t-", "linked.nes"},
        {"a kept copy outside NESUndo", "header\tA.zip:a.nes\t" + header + "\t" + header + "\t" + outside +
                                            "/victim.nes\t5\t" + test::crcText(test::referenceCrc(
                                                reinterpret_cast<const std::uint8_t*>("inner"), 5)),
         outside + "/victim.nes"},
        {"a kept copy of another run", "header\tA.zip:a.nes\t" + header + "\t" + header + "\tNESUndo/2/A.zip\t5\t" +
                                           test::crcText(test::referenceCrc(reinterpret_cast<const std::uint8_t*>("inner"), 5)),
         "NESUndo/2/A.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::remove_all(outside);
        test::makeDirs(outside + "/empty");
        test::makeDirs(work + "/NESUndo/2");
        test::writeFile(outside + "/victim.nes", victim);
        test::writeFile(work + "/A.zip", "inner");
        test::writeFile(work + "/NESUndo/2/A.zip", "kept");
        const bool linked = !test::makeLink(outside, work + "/out", true) &&
                            !test::makeLink(outside + "/victim.nes", work + "/linked.nes");
        if (!linked && test::kLinksMayBeRefused && std::string(c.name).find("link") != std::string::npos) continue;
        test::writeFile(work + "/NESUndo.txt", "run\t1\t2026-01-01T00:00:00Z\trename\n" + c.line + "\n");
        const test::RunResult r = test::run(program, {"--undo"}, work);
        EXPECT_EQ(r.status, 1);
        const std::string refusal = "Cannot undo: " + c.told + " lies outside the collection\n";
        EXPECT_NE(test::portableText(r.err).find(test::portableText(refusal)), std::string::npos) << r.err;
        EXPECT_EQ(test::readFile(outside + "/victim.nes"), victimText);
        EXPECT_TRUE(test::exists(outside + "/empty"));
        EXPECT_FALSE(test::exists(work + "/stolen.nes"));
        EXPECT_EQ(test::readFile(work + "/A.zip"), "inner");
    }
}

// moveit moves files out of the collection, into its collect folder, which
// the run records; a run recorded before that line existed reaches the
// collect folder the rules file names now.
TEST(UndoReach, AMoveitRunIsTakenBackFromItsCollectFolder) {
    for (const bool collectLine : {true, false}) {
        SCOPED_TRACE(collectLine ? "with its collect line" : "an older run without it");
        test::TempDir home, work, collect;
        const std::string program = test::installProgram(home.path());
        const test::Bytes image = test::makeImage(16400, 5);
        test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(image), "Game (U)") + "\n");
        test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + collect.path() + "\n");
        test::makeDirs(work / "Sub");
        test::writeFile(work / "Sub/game.nes", image);
        ASSERT_EQ(test::run(program, {"moveit"}, work.path()).status, 0);
        ASSERT_TRUE(test::exists(collect / "game.nes"));
        const std::string journal = test::readText(work / "NESUndo.txt");
        EXPECT_NE(journal.find("\ncollect\t"), std::string::npos);
        if (!collectLine) test::writeFile(work / "NESUndo.txt", withoutLines(journal, "collect"));
        const test::RunResult r = test::run(program, {"--undo"}, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::readFile(work / "Sub/game.nes"), std::string(image.begin(), image.end()));
    }
}

// What killed runs left in the folders the journal names is cleared before
// anything is taken back, their own files and those of live runs kept.
TEST_F(Undo, ClearsWhatKilledRunsLeftInTheFoldersItsLinesName) {
    test::makeDirs(work / "NESRen");
    test::writeFile(work / "NESRen/Zombie Nation (U).nes", zombie);
    const std::string crc = test::crcText(test::referenceCrc(zombie.data(), zombie.size()));
    test::writeFile(work / "NESUndo.txt", "run\t1\t2026-01-01T00:00:00Z\trename\nmade\tNESRen\n"
                                          "move\tz.nes\tNESRen/Zombie Nation (U).nes\t16400\t" + crc + "\n");
    const std::string dead = ".yorbnes-" + std::to_string(test::endedProcessId()) + "-aB3xYz.tmp";
    const std::string alive = ".yorbnes-" + std::to_string(test::parentProcessId()) + "-aB3xYz.tmp";
    test::writeFile(work / ("NESRen/" + dead), "partial");
    test::writeFile(work / dead, "partial");
    test::writeFile(work / alive, "another run's");
    const test::RunResult r = yorb({"--undo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(test::exists(work / "NESRen"));  // emptied of the leftover, then removed
    EXPECT_EQ(test::listTree(work.path()), (std::vector<std::string>{alive, "NESUndo.txt", "z.nes"}));
}

// A journal in a shared folder may name any collect folder: its lines
// reach outside the collection only into the folder this user collects
// into now, and only when the run's own collect line names that folder.
TEST(UndoReach, ACollectLineNamingAnotherFolderReachesNothingOutside) {
    test::TempDir home, base;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", "");
    const std::string work = base / "work", elsewhere = base / "elsewhere", mine = base / "mine";
    test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + mine + "/\n");
    const test::Bytes victim = test::makeImage(16400, 9);
    const std::string victimText(victim.begin(), victim.end());
    const std::string crc = test::crcText(test::referenceCrc(victim.data(), victim.size()));
    const std::string header = "4e45531a010100000000000000000000";  // the victim's own
    const struct {
        const char* name;
        std::string line, told;
    } lines[] = {
        {"a file removed", "file\t" + elsewhere + "/victim.nes\t16400\t" + crc, elsewhere + "/victim.nes"},
        {"a folder removed", "made\t" + elsewhere + "/empty", elsewhere + "/empty"},
        {"a header overwritten", "header\t" + elsewhere + "/victim.nes\t00000000000000000000000000000000\t" +
                                     header + "\t-",
         elsewhere + "/victim.nes"},
        {"a file pulled in", "move\tpulled.nes\t" + elsewhere + "/victim.nes\t16400\t" + crc,
         elsewhere + "/victim.nes"},
    };
    for (const std::string& collect : {std::string("/"), elsewhere, std::string("..")})
        for (const auto& l : lines) {
            SCOPED_TRACE(std::string(l.name) + ", collect " + collect);
            fs::remove_all(work);
            fs::remove_all(elsewhere);
            test::makeDirs(work);
            test::makeDirs(elsewhere + "/empty");
            test::writeFile(elsewhere + "/victim.nes", victim);
            test::writeFile(work + "/NESUndo.txt", "run\t1\t2026-01-01T00:00:00Z\tmoveit\ncollect\t" + collect + "\n" +
                                                       l.line + "\n");
            const test::RunResult r = test::run(program, {"--undo"}, work);
            EXPECT_EQ(r.status, 1);
            const std::string refusal = "Cannot undo: " + l.told + " lies outside the collection (the run collected into " +
                                        collect + ", this run collects into " + mine + ")\n";
            EXPECT_NE(test::portableText(r.err).find(test::portableText(refusal)), std::string::npos) << r.err;
            EXPECT_EQ(test::readFile(elsewhere + "/victim.nes"), victimText);
            EXPECT_TRUE(test::exists(elsewhere + "/empty"));
            EXPECT_FALSE(test::exists(work + "/pulled.nes"));
        }
}

// A real moveit run is taken back while the user still collects into the
// same folder, and refused once the rules file names another.
TEST(UndoReach, AMoveitRunIsRefusedOnceTheCollectFolderChanged) {
    test::TempDir home, work, collect, other;
    const std::string program = test::installProgram(home.path());
    const test::Bytes image = test::makeImage(16400, 5);
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(image), "Game (U)") + "\n");
    test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + collect.path() + "\n");
    test::writeFile(work / "game.nes", image);
    ASSERT_EQ(test::run(program, {"moveit"}, work.path()).status, 0);
    test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + other.path() + "\n");
    const test::RunResult refused = test::run(program, {"--undo"}, work.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("lies outside the collection (the run collected into " + collect.path()),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(test::exists(collect / "game.nes"));
    EXPECT_FALSE(test::exists(work / "game.nes"));
}

#ifndef _WIN32
// The owner rule: a journal is undone, and written to, only when it is the
// user's own and nobody else may write to it; root is no exception.
TEST(UndoOwner, AJournalOthersCanWriteIsNeitherUndoneNorWrittenTo) {
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        fs::perms mode;
        int owner, group;  // -1: as made
        bool refused;
    } cases[] = {
        {"others may write", fs::perms(0646), -1, -1, true},
        {"the user's own group may write", fs::perms(0664), -1, -1, false},
        {"another group may write", fs::perms(0664), -1, 65534, true},
        {"another user's", fs::perms(0644), 65534, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.owner >= 0 || c.group >= 0) && !root) continue;  // only root gives files away
        test::TempDir home, work;
        const std::string program = test::installProgram(home.path());
        const test::Bytes zombie = test::makeImage(16400, 1), tetris = test::makeImage(16400, 3);
        test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(zombie), "Zombie Nation (U)") + "\n" +
                                                  test::catalogueLine(test::imageCrc(tetris), "Tetris (U)") + "\n");
        test::writeFile(work / "z.nes", zombie);
        ASSERT_EQ(test::run(program, {"rename"}, work.path()).status, 0);
        const std::string journal = work / "NESUndo.txt";
        fs::permissions(journal, c.mode);
        if (c.owner >= 0 || c.group >= 0) {
            ASSERT_EQ(chown(journal.c_str(), c.owner, c.group), 0);
        }
        const std::string before = test::readFile(journal);

        const test::RunResult undo = test::run(program, {"--undo"}, work.path());
        const bool undone = test::exists(work / "z.nes");
        test::writeFile(work / "t.nes", tetris);
        const test::RunResult next = test::run(program, {"rename"}, work.path());
        if (!c.refused) {
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_TRUE(undone);
            EXPECT_EQ(next.status, 0) << next.err;
            continue;
        }
        EXPECT_EQ(undo.status, 1);
        EXPECT_NE(undo.err.find("Cannot undo: NESUndo.txt belongs to another user or others can write it (undo "
                                "only your own runs)\n"),
                  std::string::npos)
            << undo.err;
        EXPECT_FALSE(undone);
        EXPECT_EQ(next.status, 1);
        EXPECT_NE(next.err.find("Cannot change anything: NESUndo.txt belongs to another user or others can write it "
                                "(undo only your own runs)\n"),
                  std::string::npos)
            << next.err;
        EXPECT_TRUE(test::exists(work / "t.nes"));
        EXPECT_EQ(test::readFile(journal), before);
    }
}

TEST(UndoOwner, AJournalIsMadeWritableByItsOwnerAlone) {
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());
    const test::Bytes zombie = test::makeImage(16400, 1);
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(zombie), "Zombie Nation (U)") + "\n");
    test::writeFile(work / "z.nes", zombie);
    const mode_t saved = umask(0);
    const test::RunResult r = test::run(program, {"rename"}, work.path());
    umask(saved);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((work / "NESUndo.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);
}
#endif

TEST(UndoJournal, NamesKeepTheirTabsLineEndsAndBackslashes) {
    const std::string names[] = {"plain.nes", "tab\there.nes", "two\nlines.nes", "back\\slash.nes", "\\\\t"};
    for (const std::string& name : names) {
        const std::vector<std::string> fields = splitJournalLine("move\t" + escapeField(name) + "\tx");
        ASSERT_EQ(fields.size(), 3u) << name;
        EXPECT_EQ(fields[1], name);
    }
}

}  // namespace
