// End to end: the built program renames, moves, sets aside and collects a
// fixture collection, and never loses a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// The fixture catalogue: names and the seeds of their images.
enum Known { kZombie, kAbadox, kTetris, kBikkuri, kHyaku, kLong, kKnownCount };
// One catalogue row. `name` is a borrowed pointer, so whatever it points to must outlive the
// table; string literals and the static `kLongName` do.
struct KnownImage {
    const char* name;
    std::uint32_t seed;
};
// 5 + 250 + 4 gives 259 characters, 263 with ".nes". It must stay above `kCatalogue`: statics in
// one file are initialised in order, and the table takes this string's `c_str()` while it is being
// built.
const std::string kLongName = "Long " + std::string(250, 'x') + " (U)";  // too long for one path level
// Rows must stand in the order of `Known`, because `knownImage` uses the enumerator as the index.
// An enumerator added without a row would leave a null name and seed 0.
const KnownImage kCatalogue[kKnownCount] = {
    {"Zombie Nation (U)", 1},
    {"Abadox (J) [b1]", 2},
    {"Tetris (U) [!]", 3},
    {"Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1]", 4},
    {"Hyaku no Sekai no Monogatari - The Tales on a Watery Wilderness (J) [T-Eng.99999.837][o1]", 5},
    {kLongName.c_str(), 6},
};

constexpr std::size_t kImageLength = 16400;  // the smallest image accepted

// Builds the bytes anew on each call. The tests rely on equal seeds giving equal bytes: SetUp puts
// the CRC of one build into the catalogue, and the program then meets another build on disk.
test::Bytes knownImage(Known k) { return test::makeImage(kImageLength, kCatalogue[k].seed); }
// The seed must stay outside those in `kCatalogue` (1 to 6), or SetUp would have listed the image
// and the program would identify it.
test::Bytes unknownImage(std::uint32_t seed = 99) { return test::makeImage(kImageLength, seed); }
test::Bytes smallFile(const std::string& text) { return test::Bytes(text.begin(), text.end()); }

// Takes the banner from the program's own `printBanner`, so comparisons of the whole error output
// need no second copy of its text.
std::string banner() {
    test::Capture c;
    printBanner(c.stream());
    return c.text();
}

// The closing line of a run whose one known image could not be moved.
const std::string kOneFailed = "Done in m:ss: 1 identified, 0 unknown, 0 archives unreadable, 1 failed\n";

// Fixture for running the installed program on real folders. A test places files with `put`, may
// write a rules file, starts the program with `yorb`, then compares output and tree; TearDown
// afterwards checks that each placed file still exists. Members are initialised in declaration
// order, so `home` must precede `program`, and `work` must precede `roots`.
class RenameRun : public ::testing::Test {
protected:
    test::TempDir home;  // the program, its catalogue and rules file
    test::TempDir work;  // the collection, where the program is started
    test::TempDir collect;  // a collect folder for moveit
    std::string program = test::installProgram(home.path());
    // A test that deletes a fixture file itself must also take its entry out of here, or TearDown
    // reports it as lost.
    std::vector<std::pair<std::string, test::Bytes>> placed;  // every fixture file, by absolute path
    // A test that moves files out of `work` must add the destination. Do not add a folder that
    // lies inside another root: its files would be counted twice and could hide a loss.
    std::vector<std::string> roots{work.path()};              // folders a fixture file may end up in

    // The CRCs are computed from the generated images, so the catalogue follows any change to the
    // image length or the seeds.
    void SetUp() override {
        std::string dat;
        for (const auto& k : kCatalogue)
            dat += test::catalogueLine(test::imageCrc(test::makeImage(kImageLength, k.seed)), k.name) + "\n";
        test::writeFile(home / "YorbNES.dat", dat);
    }

    // After every run: each fixture file is still somewhere, at its old or its new place.
    void TearDown() override {
        // Counts files by content, since their names are expected to change. Identical copies are
        // told apart by number: three copies placed but two found give 2, 1, 0 at the checks
        // below, and the third check fails.
        std::map<std::string, int> found;
        for (const auto& root : roots)
            for (const auto& f : test::listTree(root)) ++found[test::readFile(root + "/" + f)];
        // The count is compared before it is decremented, so each placed file uses up one found
        // file. Content that was not found at all starts at 0 and fails at once.
        for (const auto& [path, bytes] : placed)
            EXPECT_GT(found[std::string(bytes.begin(), bytes.end())]--, 0) << "lost: " << path;
    }

    // Takes a full path, while the overload for `Known` takes a name below `work`. Put each path
    // once per test: a second call replaces the file but records two entries, and TearDown would
    // then miss one.
    void put(const std::string& path, const test::Bytes& bytes) {
        test::makeDirs(fs::path(path).parent_path().string());
        test::writeFile(path, bytes);
        placed.emplace_back(path, bytes);
    }
    void put(const std::string& name, Known k) { put(work / name, knownImage(k)); }
    // The rules go beside the program in `home`, not into the collection. A test may call this
    // again between runs to replace them.
    void rules(const std::string& cfg) { test::writeFile(home / "YorbInfo.cfg", cfg); }

    // Runs the program in `folder` (the collection by default); the state
    // file is left alone.
    test::RunResult yorb(std::vector<std::string> args, const std::string& folder = "") {
        // `args` is a copy, so the caller's list stays as it was and can be used for another run.
        // The word also makes the program print "NODB specified", which `rulesOutput` uses as an
        // end mark.
        args.push_back("nodb");
        return test::run(program, args, folder.empty() ? work.path() : folder);
    }

    // Files below `folder`, without the reports and logs of the start folder.
    std::vector<std::string> files(const std::string& folder = "") const {
        // Drops names directly in the folder that end in ".txt": "NESLog.txt" goes,
        // "sub/readme.txt" stays. The size test must come before `substr`, as `size() - 4` would
        // wrap around for shorter names. Tests compare the whole list including its order, with
        // capitals before small letters.
        std::vector<std::string> all = test::listTree(folder.empty() ? work.path() : folder), kept;
        for (const auto& f : all)
            if (!(f.find('/') == std::string::npos && f.size() > 4 && f.substr(f.size() - 4) == ".txt"))
                kept.push_back(f);
        return kept;
    }
    bool sameContent(const std::string& path, Known k) const {
        const test::Bytes b = knownImage(k);
        return test::readFile(path) == std::string(b.begin(), b.end());
    }
};

// What the rules file made the program print: everything before the state
// file and Stats lines.
std::string rulesOutput(const std::string& out) {
    // `find` gives `npos`, the largest value, for a mark that is absent, so the minimum picks
    // whichever mark comes first and keeps the whole text when neither is there.
    return out.substr(0, std::min(out.find("NODB specified"), out.find("\nStats:")));
}

// What the walk and the engine printed: everything after the first
// progress line, up to the reports.
std::string engineOutput(const std::string& out) {
    std::size_t start = out.find("Scanning ./*");
    // A marker instead of an empty string, so a run that never reached the walk cannot pass a test
    // that expects a silent one.
    if (start == std::string::npos) return "<no walk>";
    start = out.find('\n', start) + 1;
    const std::size_t end = out.find("You are missing", start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs each space rule on the same image. The target's extension comes out in lower case although
// the source is "ZOMBIE.NES", and the unknown image stays where it was.
TEST_F(RenameRun, RenamesIntoNESRenWithTheSpaceRule) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"rename"}, "NESRen/Zombie Nation (U).nes"},
        {{"rename", "sep_"}, "NESRen/Zombie_Nation_(U).nes"},
        {{"rename", "nosep"}, "NESRen/ZombieNation(U).nes"},
    };
    for (const auto& [args, target] : cases) {
        SCOPED_TRACE(target);
        // Each case gets its own folder, named after its last argument ("rename", "sep_",
        // "nosep"), so an earlier run's NESRen cannot make the target look taken.
        const std::string folder = work / args.back();
        put(folder + "/ZOMBIE.NES", knownImage(kZombie));
        put(folder + "/unknown.nes", unknownImage());
        auto r = yorb(args, folder);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(test::withoutRunTime(r.err), banner() + "Done in m:ss: 1 identified, 1 unknown (yorbnes scannew lists "
                                                          "them), 0 archives unreadable, 1 renamed, 0 failed\n");
        EXPECT_EQ(engineOutput(r.out), "");
        EXPECT_EQ(files(folder), (std::vector<std::string>{target, "unknown.nes"}));
        EXPECT_TRUE(sameContent(folder + "/" + target, kZombie));
    }
}

// Both archives hold the same image, so they compete for one target. "GAME.ZIP" comes first and
// gets it with a lower-case extension; "other.Zip" is set aside in NESDupes and keeps ".Zip" as
// written.
TEST_F(RenameRun, ArchiveIsRenamedToItsCatalogueNameWithZip) {
    test::ZipBuilder game;
    game.add("zombie.nes", knownImage(kZombie), true);
    put(work / "GAME.ZIP", game.build());
    test::ZipBuilder other;
    other.add("Z.NES", knownImage(kZombie));
    put(work / "other.Zip", other.build());
    auto r = yorb({"rename", "changes"});
    EXPECT_EQ(engineOutput(r.out),
              "N: \"Zombie Nation (U)\"  O: \"GAME\"\n"
              "N: \"Zombie Nation (U)\"  O: \"other\"\n"
              "File NESRen/Zombie Nation (U).zip already exists (Original: other.Zip)\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"NESDupes/Zombie Nation (U).Zip", "NESRen/Zombie Nation (U).zip"}));
}

TEST_F(RenameRun, AnArchivesMoveIsJournalledWithTheWholeFilesSizeAndCrc) {
    // The archive is read whole once, where it is handled (one thread) or
    // ahead (four): the journal's line has the size and CRC of the file.
    test::ZipBuilder game;
    game.add("zombie.nes", knownImage(kZombie), true);
    // A second entry makes the archive clearly different from the image in it, so a size or CRC
    // taken from the image would not match the journal line.
    game.add("readme.txt", smallFile("not an image"));
    const test::Bytes archive = game.build();
    // Journal fields are separated by tabs: action, old path, new path, size, CRC. Both paths are
    // relative to the start folder.
    const std::string line = "move\tGAME.ZIP\tNESRen/Zombie Nation (U).zip\t" + std::to_string(archive.size()) + "\t" +
                             test::crcText(test::referenceCrc(archive.data(), archive.size())) + "\n";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        test::ScopedEnvironment workers({{"YORBNES_THREADS", threads}});
        // One folder per thread count, because the first run moves its archive away.
        const std::string folder = work / (std::string("t") + threads);
        put(folder + "/GAME.ZIP", archive);
        const test::RunResult r = yorb({"rename"}, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string journal = test::readText(folder + "/NESUndo.txt");
        EXPECT_NE(journal.find(line), std::string::npos) << journal;
    }
}

// Folders and logs are made only when there is something to put in them. The three modes can share
// one pair of files because none of them moves an unknown image.
TEST_F(RenameRun, UnknownImagesAloneCreateNothing) {
    put(work / "a.nes", unknownImage(98));
    put(work / "b.nes", unknownImage(99));
    for (const char* mode : {"rename", "move", "list"}) {
        auto r = yorb({mode, "changes"});
        EXPECT_EQ(engineOutput(r.out), "") << mode;
        EXPECT_EQ(files(), (std::vector<std::string>{"a.nes", "b.nes"})) << mode;
        EXPECT_FALSE(test::exists(work / "NESRen")) << mode;
        EXPECT_FALSE(test::exists(work / "NESLog.txt")) << mode;
    }
}

// The medal title has 61 characters, 65 with ".nes", and fits once its spaces are gone (52). The
// wilderness title still has 76 without spaces, so its middle is cut: 21 characters, "..." and the
// last 36 make 60. Names shortened this way lose their spaces even under `sep_`, while the short
// Zombie name gets underscores.
TEST_F(RenameRun, Force63ShortensOnlyLongNames) {
    put("B.NES", kBikkuri);
    put("H.nes", kHyaku);
    put("Z.nes", kZombie);
    auto r = yorb({"rename", "force63", "sep_"});
    EXPECT_EQ(engineOutput(r.out), "");
    EXPECT_EQ(files(), (std::vector<std::string>{
                           "NESRen/BikkuriNekketsuShinKiroku!-HarukanaruKinMedal(J)[a1].nes",
                           "NESRen/HyakunoSekainoMonogat...ryWilderness(J)[T-Eng.99999.837][o1].nes",
                           "NESRen/Zombie_Nation_(U).nes",
                       }));
}

// Covers section handling, rule order, extension overrides and bad lines in one rules file.
// "(W):Outside" stands before any section and "(J):Other" in a foreign one, so neither counts; the
// second "[NES]" takes up reading again.
TEST_F(RenameRun, DirsSortsByTheFirstMatchingRule) {
    // Written on Windows: CRLF line ends and backslashes.
    rules("# sorting rules\r\n"
          "(W):Outside\r\n"
          "[NES]\r\n"
          "EXT=nes\r\n"
          "(J)*[b:Bad\\Japan;fds\r\n"
          "(U)*Tetris:Puzzle;toolong\r\n"
          "(U):Usa\r\n"
          "nonsense\r\n"
          "[Other]\r\n"
          "(J):Other\r\n"
          "[NES]\r\n"
          "(W):Usa\r\n"
          ":Empty\r\n"
          "*:All\r\n");
    put("TETRIS.NES", kTetris);
    put("abadox.nes", kAbadox);
    put("b.Nes", kBikkuri);
    put("z.nes", kZombie);
    auto r = yorb({"rename", "dirs"});
    // The message quotes the line with its line feed but without the carriage return.
    EXPECT_EQ(rulesOutput(r.out), "Cannot interpret \"nonsense\n\"\n");
    EXPECT_NE(r.out.find("Scanning ./*.nes\n"), std::string::npos);
    // One line per two folders; Usa once although two rules name it.
    EXPECT_EQ(engineOutput(r.out), "Creating Bad/Japan/" + std::string(17, ' ') + "Creating Puzzle/" +
                                       std::string(20, ' ') + "\n" + "Creating Usa/" + std::string(23, ' ') +
                                       "Creating Empty/" + std::string(21, ' ') + "\n" + "Creating All/" +
                                       std::string(23, ' ') + "\n");
    // All four files were renamed, so the one failure counted is the line that could not be
    // interpreted.
    EXPECT_EQ(test::withoutRunTime(r.err),
              banner() + "Done in m:ss: 4 identified, 0 unknown, 0 archives unreadable, 4 renamed, 1 failed\n");
    // Abadox matches "(J)" and "[b", and its rule also changes the extension to fds. Tetris
    // matches its two parts in either order; the extension "toolong" is not applied. Bikkuri has
    // "(J)" but no "[b", and neither the empty pattern nor "*" takes it, so it stays directly in
    // NESRen.
    EXPECT_EQ(files(), (std::vector<std::string>{
                           "NESRen/Bad/Japan/Abadox (J) [b1].fds",
                           "NESRen/Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1].nes",
                           "NESRen/Puzzle/Tetris (U) [!].nes",
                           "NESRen/Usa/Zombie Nation (U).nes",
                       }));
    // Rule folders are created before files are sorted, even when nothing ends up in them.
    for (const char* d : {"NESRen/Empty", "NESRen/All"}) EXPECT_TRUE(fs::is_directory(work / d)) << d;
    EXPECT_FALSE(test::exists(work / "NESRen/Other"));
    EXPECT_FALSE(test::exists(work / "NESRen/Outside"));
}

TEST_F(RenameRun, DirsWithoutRulesFileRenamesIntoNESRen) {
    put("ZOMBIE.NES", kZombie);
    auto r = yorb({"rename", "dirs"});
    EXPECT_EQ(rulesOutput(r.out), "Cannot open " + (home / "YorbInfo.cfg") + " Using Defaults\n");
    EXPECT_EQ(engineOutput(r.out), "");
    EXPECT_EQ(files(), std::vector<std::string>{"NESRen/Zombie Nation (U).nes"});
}

// The 63 filler rules match no fixture, which makes "(U):Last" number 64 and "(U):Never" number
// 65. The image can reach Last only if rule 64 is still read.
TEST_F(RenameRun, SixtyFourthRuleIsTheLastOneRead) {
    std::string cfg = "[NES]\n";
    for (int i = 0; i < 63; ++i) cfg += "(X" + std::to_string(i) + "):D" + std::to_string(i) + "\n";
    cfg += "(U):Last\n(U):Never\n";
    rules(cfg);
    put("z.nes", kZombie);
    auto r = yorb({"rename", "dirs", "quiet"});
    // The limit is reported even under `quiet`, which does silence the "Creating" lines checked
    // next.
    EXPECT_EQ(rulesOutput(r.out), "Only 64 patterns allowed!\n");
    EXPECT_EQ(engineOutput(r.out), "");
    EXPECT_EQ(files(), std::vector<std::string>{"NESRen/Last/Zombie Nation (U).nes"});
    EXPECT_TRUE(fs::is_directory(work / "NESRen/D62"));
    EXPECT_FALSE(test::exists(work / "NESRen/Never"));
}

// In contrast to `rename`, neither `dirs` nor `sep_` has an effect here: the extension keeps its
// capitals, "a b.nes" keeps its space, and the rule's folder is not even created.
TEST_F(RenameRun, MoveKeepsNamesAndIgnoresRules) {
    rules("[NES]\n(U):Usa\n");
    put("ZOMBIE.NES", kZombie);
    put("a b.nes", kAbadox);
    auto r = yorb({"move", "dirs", "sep_"});
    EXPECT_EQ(engineOutput(r.out), "");
    EXPECT_EQ(files(), (std::vector<std::string>{"NESRen/ZOMBIE.NES", "NESRen/a b.nes"}));
    EXPECT_FALSE(test::exists(work / "NESRen/Usa"));
}

TEST_F(RenameRun, TakenTargetsGoToNESDupesUnderCountingOnNames) {
#ifdef _WIN32
    GTEST_SKIP() << "the case holds names that differ only by letter case, one name on Windows";
#else
    // The files already in place hold texts of their own, so overwriting one would show up in
    // TearDown as a lost file.
    put(work / "NESRen/Zombie Nation (U).nes", smallFile("earlier"));
    put(work / "NESDupes/Zombie Nation (U).nes", smallFile("earlier duplicate"));
    // Z1.nes finds ".nes" taken in NESDupes and becomes ".ne0". Z2.NES wants ".NES", a different
    // and free name here. Z3.nes finds ".nes" and ".ne0" taken and becomes ".ne1".
    put("Z1.nes", kZombie);
    put("Z2.NES", kZombie);
    put("Z3.nes", kZombie);
    auto r = yorb({"rename"});
    EXPECT_EQ(engineOutput(r.out),
              "File NESRen/Zombie Nation (U).nes already exists (Original: Z1.nes)\n"
              "File NESRen/Zombie Nation (U).nes already exists (Original: Z2.NES)\n"
              "File NESRen/Zombie Nation (U).nes already exists (Original: Z3.nes)\n");
    // The duplicate keeps its own extension's case.
    EXPECT_EQ(files(), (std::vector<std::string>{
                           "NESDupes/Zombie Nation (U).NES",
                           "NESDupes/Zombie Nation (U).ne0",
                           "NESDupes/Zombie Nation (U).ne1",
                           "NESDupes/Zombie Nation (U).nes",
                           "NESRen/Zombie Nation (U).nes",
                       }));
    EXPECT_EQ(test::readFile(work / "NESRen/Zombie Nation (U).nes"), "earlier");
#endif
}

// `move` keeps the file's own name in NESDupes as well, and `quiet` suppresses the line about the
// taken name.
TEST_F(RenameRun, MoveSetsDuplicatesAsideUnderTheirOwnNames) {
    put(work / "NESRen/ZOMBIE.NES", smallFile("earlier"));
    put("ZOMBIE.NES", kZombie);
    auto r = yorb({"move", "quiet"});
    EXPECT_EQ(engineOutput(r.out), "");  // quiet
    EXPECT_EQ(files(), (std::vector<std::string>{"NESDupes/ZOMBIE.NES", "NESRen/ZOMBIE.NES"}));
}

TEST_F(RenameRun, HundredTakenDuplicateNamesLeaveTheFile) {
    put(work / "NESRen/Zombie Nation (U).nes", smallFile("taken"));
    // The count overwrites the end of the extension, which keeps its three characters: ".nes"
    // first, then ".ne0" to ".ne9", then ".n10" to ".n99". That makes 101 names, all of them
    // occupied here.
    std::vector<std::string> taken = {"NESDupes/Zombie Nation (U).nes"};
    for (int i = 0; i < 10; ++i) taken.push_back("NESDupes/Zombie Nation (U).ne" + std::to_string(i));
    for (int i = 10; i < 100; ++i) taken.push_back("NESDupes/Zombie Nation (U).n" + std::to_string(i));
    // Each file holds its own path as text, so no two are alike and TearDown can tell exactly
    // which one is missing.
    for (const auto& t : taken) put(work / t, smallFile(t));
    put("ZOMBIE.nes", kZombie);  // its duplicate name ends in .nes, which is taken

    auto r = yorb({"rename", "quiet"});
    // Printed despite `quiet`, because the file could not be set aside and stays under its old
    // name.
    EXPECT_EQ(engineOutput(r.out), "Out of temp filenames!\n");
    EXPECT_TRUE(sameContent(work / "ZOMBIE.nes", kZombie));

    // With one name free again, the count reaches it.
    fs::remove(work / "NESDupes/Zombie Nation (U).n57");
    // The test removed this file itself, so its entry has to go too, or TearDown would report it
    // as lost.
    placed.erase(std::find_if(placed.begin(), placed.end(),
                              [&](const auto& p) { return p.first == work / "NESDupes/Zombie Nation (U).n57"; }));
    r = yorb({"rename"});
    EXPECT_EQ(engineOutput(r.out), "File NESRen/Zombie Nation (U).nes already exists (Original: ZOMBIE.nes)\n");
    EXPECT_TRUE(sameContent(work / "NESDupes/Zombie Nation (U).n57", kZombie));
    EXPECT_FALSE(test::exists(work / "ZOMBIE.nes"));
}

// The first file wants a name that is still held, so it waits as "{Yorb}Zombie Nation (U).nes".
// The third file then moves to the Abadox name just given up, which frees its own, and the second
// pass drops the prefix from the waiting file.
TEST_F(RenameRun, InplaceSwapFinishesInTheSecondPass) {
    // Two files holding each other's names, and one already right.
    put("Abadox (J) [b1].nes", kZombie);
    put("Tetris (U) [!].nes", kTetris);
    put("Zombie Nation (U).nes", kAbadox);
    auto r = yorb({"inplace", "changes"});
    // The first line names the final target, not the interim "{Yorb}" name; that one appears only
    // as the old name in the second pass. The Tetris file is logged although its name was already
    // right.
    const std::string log =
        "N: \"Zombie Nation (U)\"  O: \"Abadox (J) [b1]\"\n"
        "N: \"Tetris (U) [!]\"  O: \"Tetris (U) [!]\"\n"
        "N: \"Abadox (J) [b1]\"  O: \"Zombie Nation (U)\"\n"
        "N: \"Zombie Nation (U)\"  O: \"{Yorb}Zombie Nation (U)\"\n";  // second pass
    EXPECT_EQ(engineOutput(r.out), log);
    EXPECT_EQ(test::readText(work / "NESLog.txt"), log);
    EXPECT_EQ(files(), (std::vector<std::string>{"Abadox (J) [b1].nes", "Tetris (U) [!].nes", "Zombie Nation (U).nes"}));
    EXPECT_TRUE(sameContent(work / "Abadox (J) [b1].nes", kAbadox));
    EXPECT_TRUE(sameContent(work / "Zombie Nation (U).nes", kZombie));
    EXPECT_TRUE(sameContent(work / "Tetris (U) [!].nes", kTetris));
    EXPECT_FALSE(test::exists(work / "NESRen"));
}

// An unknown image holds the wanted name and is never moved, so waiting for the second pass does
// not free it. The file goes to NESDupes under its catalogue name, without the "{Yorb}" prefix.
TEST_F(RenameRun, InplaceNameStillTakenInTheSecondPassGoesToNESDupes) {
    put(work / "Zombie Nation (U).nes", unknownImage());
    put("z.nes", kZombie);
    auto r = yorb({"inplace"});
    EXPECT_EQ(engineOutput(r.out),
              "File ./Zombie Nation (U).nes already exists (Original: {Yorb}Zombie Nation (U).nes)\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"NESDupes/Zombie Nation (U).nes", "Zombie Nation (U).nes"}));
    EXPECT_TRUE(sameContent(work / "NESDupes/Zombie Nation (U).nes", kZombie));
}

// With `changesnew-` the old name comes first and a file that is already named right is not
// logged, unlike the `changes` log of the swap test.
TEST_F(RenameRun, ListChangesNothingOnDiskButLogs) {
    put("ABADOX.NES", kAbadox);
    put("Zombie Nation (U).nes", kZombie);
    auto r = yorb({"list", "changesnew-"});
    EXPECT_EQ(engineOutput(r.out), "O: \"ABADOX\"  N: \"Abadox (J) [b1]\"\n");
    EXPECT_EQ(test::readText(work / "NESLog.txt"), "O: \"ABADOX\"  N: \"Abadox (J) [b1]\"\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"ABADOX.NES", "Zombie Nation (U).nes"}));
}

TEST_F(RenameRun, MoveitCollectsEveryImageIntoTheCollectFolder) {
    // The images leave `work`, so TearDown has to search the collect folder too.
    roots.push_back(collect.path());
    rules("[NES]\nMOVEIT=" + collect.path() + "\n");
    put(collect / "a.nes", smallFile("collected earlier"));
    put("a.nes", kZombie);
    put("sub/b.nes", kAbadox);
    put(work / "u.nes", unknownImage());
    auto r = yorb({"moveit", "changes"});
    // Nothing is logged; a taken name gets "_" appended, and the line says so.
    EXPECT_EQ(engineOutput(r.out), "Moving a.nes to " + (collect / "a.nes") + "\n" +
                                       "Moving a.nes to " + (collect / "a.nes_") + "\n" +
                                       "Scanning ./sub/*.nes\n"
                                       "Moving b.nes to " + (collect / "b.nes") + "\n" +
                                       "Moving u.nes to " + (collect / "u.nes") + "\n");
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(files(collect.path()), (std::vector<std::string>{"a.nes", "a.nes_", "b.nes", "u.nes"}));
    EXPECT_TRUE(sameContent(collect / "a.nes_", kZombie));
    EXPECT_FALSE(test::exists(work / "NESLog.txt"));
}

// A first move that fails for another reason than a taken name is told
// and counts as failed, even when the second name takes the file.
TEST_F(RenameRun, MoveitTellsAFailedFirstMoveAndTheNameTheFileGot) {
    if (test::tracer().empty()) GTEST_SKIP() << "needs strace following the program's own system calls";
    roots.push_back(collect.path());
    rules("[NES]\nMOVEIT=" + collect.path() + "\n");
    put("a.nes", kZombie);
    // strace makes the first `renameat2` call fail with EIO and lets later ones through, so the
    // first name fails although it is free and "a.nes_" succeeds. The program is started directly
    // here, without the `nodb` that `yorb` adds.
    const test::RunResult r =
        test::runTraced(program, {"-e", "inject=renameat2:error=EIO:when=1"}, {"moveit"}, work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(engineOutput(r.out), "Moving a.nes to " + (collect / "a.nes") + "\n" +
                                       "Moving a.nes to " + (collect / "a.nes_") + "\n");
    EXPECT_NE(r.err.find("Cannot move a.nes to " + (collect / "a.nes") + ": Input/output error\n"), std::string::npos)
        << r.err;
    // One file counts under both headings: its first attempt failed and its second moved it, and
    // the failure alone sets exit status 1.
    EXPECT_NE(r.err.find(", 1 moved, 1 failed"), std::string::npos) << r.err;
    EXPECT_EQ(files(collect.path()), std::vector<std::string>{"a.nes_"});
}

// With the folder missing, no second attempt under "a.nes_" is printed. The path ends in a slash
// here, unlike in the other moveit tests, and the message still shows a single one.
TEST_F(RenameRun, MoveitNeverCreatesTheCollectFolder) {
    rules("[NES]\nMOVEIT=" + (collect / "missing/") + "\n");
    put("a.nes", kZombie);
    auto r = yorb({"moveit"});
    EXPECT_EQ(engineOutput(r.out), "Moving a.nes to " + (collect / "missing/a.nes") + "\n");
    EXPECT_EQ(files(), std::vector<std::string>{"a.nes"});
    EXPECT_FALSE(test::exists(collect / "missing"));
}

// The collect folder lies inside the collection, so the walk enters it. c.nes must not be moved
// onto itself or given a "_". `roots` needs no addition, since `work` already covers the folder.
TEST_F(RenameRun, MoveitLeavesFilesAlreadyInTheCollectFolder) {
    rules("[NES]\nMOVEIT=" + (work / "collected") + "\n");
    put("collected/c.nes", kAbadox);
    put("z.nes", kZombie);
    auto r = yorb({"moveit"});
    EXPECT_EQ(engineOutput(r.out), "Scanning ./collected/*.nes\n"
                                   "Moving z.nes to " + (work / "collected/z.nes") + "\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"collected/c.nes", "collected/z.nes"}));
}

// A file occupies the rule folder's name. The failed move must not be taken for an occupied
// target, which would send the image to NESDupes; it stays in place and counts as failed.
TEST_F(RenameRun, MoveIntoAMissingRuleFolderLeavesTheFile) {
    rules("[NES]\n(U):Usa\n");
    put(work / "NESRen/Usa", smallFile("a file where the folder belongs"));
    put("z.nes", kZombie);
    auto r = yorb({"rename", "dirs"});
    EXPECT_EQ(engineOutput(r.out), "Creating Usa/" + std::string(23, ' ') + "\n");
    EXPECT_EQ(test::withoutRunTime(r.err), banner() + "Cannot move z.nes to NESRen/Usa/Zombie Nation (U).nes: " +
                                              test::kNotAFolder + "\n" + kOneFailed);
    EXPECT_EQ(files(), (std::vector<std::string>{"NESRen/Usa", "z.nes"}));
}

// The lines of `text` for which `keep` holds.
std::string linesWhere(const std::string& text, const std::function<bool(const std::string&)>& keep) {
    std::string kept;
    std::istringstream in(text);
    // Each kept line is written back with a line feed, even if the last line of `text` had none.
    for (std::string line; std::getline(in, line);)
        if (keep(line)) kept += line + "\n";
    return kept;
}
bool dryRunsOwn(const std::string& line) {
    // `rfind` with position 0 can match only at the start of the line, so this is a prefix test.
    return line.rfind("Would ", 0) == 0 || line == "Dry run: nothing was changed";
}
bool failure(const std::string& line) {
    return line.rfind("Cannot move ", 0) == 0 || line.rfind("Error creating dir", 0) == 0;
}

// Runs each case dry and then for real on the same folder, and demands the same exit status, the
// same failure lines and otherwise the same output.
TEST_F(RenameRun, ADryRunFailsAtAFolderThatIsAFileAsTheRealRunDoes) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string rules;
        std::vector<std::string> files;  // small files where folders would go
        std::string taken;               // a copy already at its target: the image is set aside
    };
    const Case cases[] = {
        // Two copies: the second would have been promised a place in NESDupes.
        {"a file named NESRen", {"rename"}, "[NES]\n", {"NESRen"}, ""},
        {"a rule folder's name held by a file", {"rename", "dirs"}, "[NES]\n(U):Usa\n", {"NESRen/Usa"}, ""},
        {"a rule folder below a file", {"rename", "dirs"}, "[NES]\n(U):Usa/East\n", {"NESRen/Usa"}, ""},
        {"NESDupes held by a file", {"rename"}, "[NES]\n", {"NESDupes"}, "NESRen/Zombie Nation (U).nes"},
        {"a file named NESRen, moving", {"move"}, "[NES]\n", {"NESRen"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = work / c.what;
        rules(c.rules);
        for (const std::string& file : c.files) put(folder + "/" + file, smallFile("a file where a folder belongs"));
        // With the target occupied, the images head for NESDupes, which in this case is a file, so
        // setting them aside fails as well.
        if (!c.taken.empty()) put(folder + "/" + c.taken, knownImage(kZombie));
        put(folder + "/a.nes", knownImage(kZombie));
        put(folder + "/b.nes", knownImage(kZombie));
        std::vector<std::string> dryArgs = c.args;
        dryArgs.push_back("-n");
        // The dry run has to go first: it must leave the fixture as it was, so that the real run
        // starts from the same state.
        const test::RunResult dry = yorb(dryArgs, folder);
        const test::RunResult real = yorb(c.args, folder);
        EXPECT_EQ(real.status, 1);
        EXPECT_NE(real.err.find("Cannot move a.nes to "), std::string::npos) << real.err;
        EXPECT_EQ(dry.status, real.status);
        EXPECT_EQ(linesWhere(dry.err, failure), linesWhere(real.err, failure));
        // Once the dry run's own lines are removed, its standard output must equal the real run's
        // completely. The error output is compared by failure lines only.
        EXPECT_EQ(linesWhere(dry.out, [](const std::string& l) { return !dryRunsOwn(l); }), real.out);
        // No image can be moved in any of these cases, so the dry run must not promise a single
        // move.
        EXPECT_EQ(dry.out.find("Would "), std::string::npos) << dry.out;
    }
}

TEST_F(RenameRun, TargetTooLongForTheFileSystemLeavesTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "wine does not refuse over-long names as Windows does";
#else
    put("long.nes", kLong);
    // One file serves both modes because the failed first run leaves it in place. `inplace`
    // reports its target with "./" in front.
    const std::pair<const char*, const char*> cases[] = {{"rename", "NESRen/"}, {"inplace", "./"}};
    for (const auto& [mode, folder] : cases) {
        auto r = yorb({mode});
        EXPECT_EQ(engineOutput(r.out), "") << mode;
        EXPECT_EQ(test::withoutRunTime(r.err),
                  banner() + "Cannot move long.nes to " + folder + kLongName + ".nes: File name too long\n" + kOneFailed)
            << mode;
        EXPECT_EQ(files(), std::vector<std::string>{"long.nes"}) << mode;
    }
#endif
}

}  // namespace
