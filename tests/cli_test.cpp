// The command line as a user meets it: options, exit statuses, where the
// program keeps its files, and the hint for images without a header.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/run.h"
#include "core/header_table.h"
#include "db/builtin.h"
#include "db/catalogue.h"
#include "db/header_data.h"
#include "platform/places.h"
#include "support/support.h"

namespace {

std::string banner() {
    test::Capture c;
    printBanner(c.stream());
    return c.text();
}

// A known image, and its catalogue line in the fixture catalogue.
const test::Bytes kImage = test::makeImage(16400 + 8192, 7);
const std::string kImageName = "Known Game (U)";
std::string fixtureCatalogue() { return test::catalogueLine(test::imageCrc(kImage), kImageName) + "\n"; }

// The built program in a folder of its own, with the fixture catalogue
// beside it and a collection folder `roms` holding one known image.
class CommandLineRun : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string program = test::installProgram(dir.path());
    std::string roms = dir / "roms";
    void SetUp() override {
        test::writeFile(dir / "YorbNES.dat", fixtureCatalogue());
        test::makeDirs(roms);
        test::writeFile(roms + "/game.nes", kImage);
    }
    test::RunResult yorb(const std::vector<std::string>& args) { return test::run(program, args, roms); }
};

TEST_F(CommandLineRun, HelpGoesToStandardOutputAndWaitsForNothing) {
    const auto before = test::listTree(dir.path());
    auto r = test::run(program, {"--help"}, roms, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(banner() + "Usage: YorbNES [rename|", 0), 0u);
    EXPECT_NE(r.out.find("force63    = force all filenames into Joliet CD format\n\nSeveral output files"),
              std::string::npos);
    EXPECT_EQ(r.out.find("Hit ENTER"), std::string::npos);
    for (const char* line : {"headers    = ", "moveit     = ", "nodb       = ", "version    = ", "messfiles  = ",
                             "-n         = --dry-run", "--undo     = ", "-C DIR     = --dir=DIR", "--version  = ",
                             "--export DEST = ", "--device NAME = ",
                             "-h         = --help"})
        EXPECT_NE(r.out.find(std::string("\n") + line), std::string::npos) << line;
    EXPECT_EQ(test::listTree(dir.path()), before);
}

TEST_F(CommandLineRun, RefusedCommandLineReadsAndWritesNothing) {
    const auto before = test::listTree(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             {{"rename", "--bogus"}, "Unknown option --bogus (yorbnes --help lists them)\n"},
             {{"-nC", "."}, "Unknown option -nC (yorbnes --help lists them)\n"},
             {{"list", "-C"}, "Option -C needs a folder: -C DIR or --dir=DIR\n"},
             {{"--undo", "rename"}, "Cannot use --undo with a mode word\n"},
             {{"--dir=missing", "list"}, "Cannot use folder missing: No such file or directory\n"},
             {{"rename", "sep/"}, "Cannot use / as a separator: it would make folders\n"},
#ifdef _WIN32
             {{"rename", "sep\\"}, "Cannot use \\ as a separator: it would make folders\n"},
             {{"inplace", "sep:"}, "Cannot use : as a separator: Windows cannot hold it in a name\n"},
             {{"rename", "sep*"}, "Cannot use * as a separator: Windows cannot hold it in a name\n"},
#endif
         }) {
        auto r = yorb(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // Read as every console text of these tests is (a backslash as "/").
        EXPECT_EQ(r.err, test::portableText(c.err));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(test::listTree(dir.path()), before);
}

// Windows programs show their help for "/?"; on Linux it stays a word that
// selects no mode.
TEST_F(CommandLineRun, SlashQuestionMarkIsHelpOnWindows) {
    auto r = yorb({"/?"});
#ifdef _WIN32
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, yorb({"--help"}).out);
#else
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("More words"), std::string::npos);
#endif
}

// A word that is not a known word is said on standard error before the run
// starts; not with quiet (whichever word sets it), and not where the usage
// text is shown instead of a run.
TEST_F(CommandLineRun, WordsThatAreNotKnownAreSaidBeforeTheRun) {
    const std::string lsit = "Taking \"lsit\" as list (yorbnes --help lists the words)\n";
    const std::string xyz = "Ignoring \"xyz\": no such word (yorbnes --help lists the words)\n";
    auto said = yorb({"lsit", "xyz"});
    EXPECT_EQ(said.status, 0);
    EXPECT_EQ(said.err.rfind(lsit + xyz + banner(), 0), 0u) << said.err;
    EXPECT_NE(test::readText(roms + "/NESHave.txt").find(kImageName), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : std::vector<Case>{
             {{"list", "quiet", "xyz"}, 0}, {{"lsit", "Quietly"}, 0}, {{"xyz"}, 2}, {{"lsit", "scan"}, 2}}) {
        auto r = yorb(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err.find("lists the words"), std::string::npos) << r.err;
    }
}

TEST_F(CommandLineRun, DirOptionRunsAsIfStartedThere) {
    // The folder is not a word: "listd" as the value selects nothing.
    test::makeDirs(roms + "/listd");
    test::writeFile(roms + "/listd/inner.nes", kImage);
    auto r = test::run(program, {"-C", "roms", "list", "quiet"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::exists(roms + "/NESHave.txt"));
    EXPECT_FALSE(test::exists(dir / "NESHave.txt"));
    EXPECT_NE(test::readText(roms + "/NESHave.txt").find(kImageName), std::string::npos);

    // Each folder is entered from the one before, as make -C does.
    auto chained = test::run(program, {"--dir=roms", "-C", "listd", "scan"}, dir.path());
    EXPECT_EQ(chained.status, 0);
    EXPECT_TRUE(test::exists(roms + "/listd/NESScan.txt"));
    EXPECT_FALSE(test::exists(roms + "/NESScan.txt"));
}

// Exit status: 0 done, 1 not all done, 2 refused.
TEST_F(CommandLineRun, ExitStatusTellsWhatTheRunDid) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const std::string& dir, const std::string& roms)> prepare;
        int status;
    };
    auto nothing = [](const std::string&, const std::string&) {};
    const std::vector<Case> cases = {
        {"no words", {}, nothing, 0},
        {"a list run without rules or state file", {"list"}, nothing, 0},
        {"a rename run", {"rename"}, nothing, 0},
        {"an unknown image", {"list"}, [](auto&, auto& r) { test::writeFile(r + "/x.nes", test::makeImage(16400, 99)); }, 0},
        {"a copy set aside in NESDupes", {"rename"},
         [](auto&, auto& r) {
             test::makeDirs(r + "/NESRen");
             test::writeFile(r + "/NESRen/" + kImageName + ".nes", kImage);
         },
         0},
        {"a moveit file whose two names are both taken", {"moveit"},
         [](auto& d, auto&) {
             test::writeFile(d + "/YorbInfo.cfg", "[NES]\nMOVEIT=" + d + "/collect\n");
             test::makeDirs(d + "/collect");
             test::writeFile(d + "/collect/game.nes", "");
             test::writeFile(d + "/collect/game.nes_", "");
         },
         1},
        {"a word that selects no mode", {"quiet"}, nothing, 2},
        {"two modes", {"scan", "list"}, nothing, 2},
        {"a rules line that cannot be interpreted", {"list"},
         [](auto& d, auto&) { test::writeFile(d + "/YorbInfo.cfg", "[NES]\njust words\n"); }, 1},
        {"NESRen that cannot be made", {"rename"}, [](auto&, auto& r) { test::writeFile(r + "/NESRen", ""); }, 1},
        {"a broken catalogue", {"list"}, [](auto& d, auto&) { test::writeFile(d + "/YorbNES.dat", "short\n"); }, 1},
        {"broken header data", {"headers"}, [](auto& d, auto&) { test::writeFile(d + "/YorbNES.hdr", "bad\n"); }, 1},
#ifndef _WIN32  // folder mode bits are Linux's
        {"a folder that cannot be entered", {"listd"},
         [](auto&, auto& r) {
             test::makeDirs(r + "/sub");
             ::chmod((r + "/sub").c_str(), 0);
         },
         1},
#endif
    };
    for (const Case& c : cases) {
        test::TempDir d;
        const std::string p = test::installProgram(d.path());
        test::writeFile(d / "YorbNES.dat", fixtureCatalogue());
        test::makeDirs(d / "roms");
        test::writeFile(d / "roms/game.nes", kImage);
        c.prepare(d.path(), d / "roms");
        auto r = test::runUnprivileged(p, c.args, d / "roms");
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
#ifndef _WIN32
        ::chmod((d / "roms/sub").c_str(), 0755);
#endif
    }
}

TEST_F(CommandLineRun, VersionNamesDataAndPlaces) {
    HeaderTable headers;
    loadBuiltInHeaderData(headers);
    const auto canonical = std::count_if(headers.records.begin(), headers.records.end(),
                                         [](const HeaderRecord& h) { return h.verified; });
    auto r = yorb({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string first = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_EQ(first.rfind("YorbNES 1.00 (build ", 0), 0u) << first;
    EXPECT_EQ(r.out.substr(first.size()), "Catalogue: " + (dir / "YorbNES.dat") + ", 1 entries\n" +
                                              "Header data: built in, " + std::to_string(canonical) +
                                              " canonical headers\n" + "State file: " + (dir / "YorbNES.db") +
                                              "\n" + "Rules file: " + (dir / "YorbInfo.cfg") +
                                              "\n");
    EXPECT_FALSE(test::exists(dir / "YorbNES.db"));

    // The built-in catalogue names the dump catalogue it was made from.
    std::filesystem::remove(dir / "YorbNES.dat");
    KnownRomTable table;
    loadBuiltInCatalogue(table);
    EXPECT_NE(builtInCatalogueSource(), "source unknown");
    auto builtIn = yorb({"--version"});
    EXPECT_NE(builtIn.out.find("\nCatalogue: built in, " + builtInCatalogueSource() + ", " +
                               std::to_string(table.size()) + " entries\n"),
              std::string::npos)
        << builtIn.out;

    // A broken override is named in the block, and the status is 1.
    test::writeFile(dir / "YorbNES.hdr", "03fb57b6 zz\n");
    auto broken = yorb({"--version"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("\nHeader data: " + (dir / "YorbNES.hdr") + ": line 1: "), std::string::npos)
        << broken.out;
    EXPECT_EQ(broken.err, "");
    test::writeFile(dir / "YorbNES.dat", fixtureCatalogue() + "0123456X" + fixtureCatalogue().substr(8));
    auto brokenCatalogue = yorb({"--version"});
    EXPECT_EQ(brokenCatalogue.status, 1);
    EXPECT_NE(brokenCatalogue.out.find("\nCatalogue: " + (dir / "YorbNES.dat") +
                                       ": line 2: CRC is not 8 lower-case hexadecimal digits\n"),
              std::string::npos)
        << brokenCatalogue.out;
}

// Lookups find the first line of a CRC: a later line with the same CRC is
// told at every load, whatever quiet says, and the run goes on.
TEST_F(CommandLineRun, RepeatedCrcInTheCatalogueIsTold) {
    const std::string line = fixtureCatalogue();
    test::writeFile(dir / "YorbNES.dat",
                    line + test::catalogueLine(test::imageCrc(kImage) ^ 1, "Other Game (U)") + "\n" +
                        line.substr(0, line.size() - 1) + " (Copy)\n");
    const std::string told = (dir / "YorbNES.dat") + ": line 3 repeats the CRC of line 1; line 3 can never be found\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "quiet"}, {"--version"}}) {
        auto r = yorb(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    }
    EXPECT_NE(test::readText(roms + "/NESHave.txt").find(kImageName + "\n"), std::string::npos);
    EXPECT_NE(yorb({"--version"}).out.find(", 3 entries\n"), std::string::npos);
}

// With both outputs in one pipe (2>&1 | cat), every line is a whole line
// the program prints: standard output, fully buffered there, is emptied
// before each line on standard error.
TEST(OneOutput, LinesOfBothOutputsNeverSplice) {
#ifdef _WIN32
    GTEST_SKIP() << "the shell that joins the two outputs is Linux's";
#else
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::makeDirs(dir / "roms");
    // Known images without their header: each gives a line on standard
    // output (not in the format) and one on standard error (the hint).
    std::string catalogue;
    for (std::uint32_t i = 0; i < 60; ++i) {
        const test::Bytes image = test::makeImage(16400 + 8192, 1000 + i);
        const std::string name = "Game " + std::to_string(i) + " " + std::string(120, 'x') + " (U)";
        catalogue += test::catalogueLine(test::imageCrc(image), name) + "\n";
        test::writeFile(dir / ("roms/" + name.substr(0, 40 + i % 7) + ".nes"), test::Bytes(image.begin() + 16, image.end()));
    }
    test::writeFile(dir / "YorbNES.dat", catalogue);
    auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            all.push_back(text.substr(start, end - start));
        }
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto apart = test::run(program, {"version"}, dir / "roms");
    ASSERT_EQ(apart.status, 0);
    std::vector<std::string> expected = lines(apart.out + apart.err);
    ASSERT_GT(expected.size(), 120u) << apart.out << apart.err;
    // The shell starts the program through the emulator of a cross build's
    // tests, when one is named.
    const auto joined = test::run(
        "/bin/sh", {"-c", "${YORBNES_TEST_EMULATOR:+\"$YORBNES_TEST_EMULATOR\"} \"$0\" version 2>&1 | cat", program},
        dir / "roms");
    EXPECT_EQ(lines(joined.out), expected);
#endif
}

// ----- Where the program keeps its files ----------------------------------

#ifdef _WIN32
TEST(UserFolders, FollowLocalAppDataAndAppData) {
    struct Case {
        const char *profile, *local, *roaming;
        std::string expectedState, expectedConfig;
    };
    for (const Case& c : std::vector<Case>{
             {"C:\\Users\\u", "C:\\L", "D:\\R\\", "C:\\L\\YorbNES\\", "D:\\R\\YorbNES\\"},
             // A relative or missing value gives no per-user folders.
             {"C:\\Users\\u", "rel", "C:\\R", "", ""},
             {"C:\\Users\\u", nullptr, "C:\\R", "", ""},
         }) {
        test::ScopedEnvironment env({{"USERPROFILE", c.profile}, {"LOCALAPPDATA", c.local}, {"APPDATA", c.roaming}});
        const platform::UserFolders f = platform::userFolders();
        EXPECT_EQ(f.state, c.expectedState);
        EXPECT_EQ(f.config, c.expectedConfig);
        EXPECT_EQ(f.home, "C:\\Users\\u\\");
    }
}
#endif

TEST(UserFolders, FollowXdgVariablesAndHome) {
#ifdef _WIN32
    GTEST_SKIP() << "the XDG folders are Linux's";
#else
    struct Case {
        const char *home, *state, *config;
        std::string expectedHome, expectedState, expectedConfig;
    };
    for (const Case& c : std::vector<Case>{
             {"/h", nullptr, nullptr, "/h/", "/h/.local/state/yorbnes/", "/h/.config/yorbnes/"},
             {"/h/", "/s", "/c/", "/h/", "/s/yorbnes/", "/c/yorbnes/"},
             // A relative or empty value is ignored.
             {"/h", "rel", "", "/h/", "/h/.local/state/yorbnes/", "/h/.config/yorbnes/"},
             // No home folder (HOME unset, empty or relative; the password
             // database is never asked): no folders of the user's at all,
             // whatever the XDG variables say.
             {nullptr, "/s", "/c", "", "", ""},
             {"", "/s", "/c", "", "", ""},
             {"h", nullptr, nullptr, "", "", ""},
         }) {
        test::ScopedEnvironment env({{"HOME", c.home}, {"XDG_STATE_HOME", c.state}, {"XDG_CONFIG_HOME", c.config}});
        const platform::UserFolders f = platform::userFolders();
        EXPECT_EQ(f.home, c.expectedHome) << (c.home ? c.home : "unset");
        EXPECT_EQ(f.state, c.expectedState) << (c.home ? c.home : "unset");
        EXPECT_EQ(f.config, c.expectedConfig) << (c.home ? c.home : "unset");
    }
#endif
}

TEST(UserFolders, TrialFileTellsWhetherAFolderTakesFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    test::TempDir dir;
    EXPECT_TRUE(platform::folderTakesFiles(dir.path()));
    EXPECT_FALSE(platform::folderTakesFiles(dir / "missing"));
    ::chmod(dir.path().c_str(), 0555);
    {
        test::WithoutPrivileges lowered;
        EXPECT_FALSE(platform::folderTakesFiles(dir.path()));
    }
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(test::listTree(dir.path()).empty());  // no trial file left
#endif
}

// An installed copy whose folder the user cannot write keeps its files in
// the user's folders: the state file in the XDG state folder, made when
// first written, and the rules file and catalogue in the XDG config folder.
TEST(UserFolders, ReadOnlyProgramFolderUsesTheUsersFolders) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    test::TempDir dir;
    const test::ReadOnlyInstall install(dir.path());
    const std::string& program = install.program();
    test::makeDirs(dir / "config/yorbnes");
    test::writeFile(dir / "config/yorbnes/YorbNES.dat", fixtureCatalogue());
    test::makeDirs(dir / "roms");
    test::writeFile(dir / "roms/game.nes", kImage);
    test::ScopedEnvironment env(
        {{"HOME", (dir / "home").c_str()}, {"XDG_STATE_HOME", nullptr}, {"XDG_CONFIG_HOME", (dir / "config").c_str()}});

    auto version = test::runUnprivileged(program, {"--version"}, dir / "roms");
    EXPECT_NE(version.out.find("\nCatalogue: " + (dir / "config/yorbnes/YorbNES.dat") + ", 1 entries\n"),
              std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("\nState file: " + (dir / "home/.local/state/yorbnes/YorbNES.db") + "\n"),
              std::string::npos);
    EXPECT_NE(version.out.find("\nRules file: " + (dir / "config/yorbnes/YorbInfo.cfg") + "\n"),
              std::string::npos);

    auto r = test::runUnprivileged(program, {"list"}, dir / "roms");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Cannot open " + (dir / "config/yorbnes/YorbInfo.cfg") + " Using Defaults\n"),
              std::string::npos);
    EXPECT_TRUE(test::exists(dir / "home/.local/state/yorbnes/YorbNES.db"));
    EXPECT_EQ(test::listTree(dir / "bin"), std::vector<std::string>{test::programFile("yorbnes")});
#endif
}

// With no home folder known the program's files stay beside it, even when
// it may not write there: nothing is looked for anywhere else.
TEST(UserFolders, NoHomeKeepsTheFilesBesideTheProgram) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    test::TempDir dir;
    const test::ReadOnlyInstall install(dir.path());
    const std::string& program = install.program();
    test::makeDirs(dir / "roms");
    test::ScopedEnvironment env({{"HOME", nullptr}, {"XDG_STATE_HOME", (dir / "state").c_str()}});
    auto version = test::runUnprivileged(program, {"--version"}, dir / "roms");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("\nState file: " + (dir / "bin/YorbNES.db") + "\n"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\nRules file: " + (dir / "bin/YorbInfo.cfg") + "\n"), std::string::npos);
#endif
}

TEST(UserFolders, MoveitCollectsIntoHomeMoveit) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", fixtureCatalogue());
    test::makeDirs(dir / "home/moveit");
    test::makeDirs(dir / "roms");
    test::writeFile(dir / "roms/game.nes", kImage);
    // The user's own folder: HOME on Linux, USERPROFILE on Windows.
    test::ScopedEnvironment env({{"HOME", (dir / "home").c_str()}, {"USERPROFILE", (dir / "home").c_str()}});
    auto r = test::run(program, {"moveit", "quiet"}, dir / "roms");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::exists(dir / "home/moveit/game.nes"));
    EXPECT_FALSE(test::exists(dir / "roms/game.nes"));
}

// ----- The hint for an image without its header ------------------------------

TEST_F(CommandLineRun, HeaderlessKnownImageGetsAHint) {
    // The image's data alone, as a file: its whole CRC is a catalogue image's.
    const test::Bytes data(kImage.begin() + 16, kImage.end());
    test::writeFile(roms + "/bare.nes", data);
    // Only game.nes is identified: the file without its header is neither
    // known nor unknown.
    const std::pair<const char*, const char*> modes[] = {
        {"list", ", 1 have"}, {"scan", ", 1 listed"}, {"version", ""}, {"rename", ", 1 renamed"}};
    for (const auto& [mode, count] : modes) {
        auto r = yorb({mode});
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_NE(r.out.find("NOT in Nintendo Famicom/NES Format --> bare.nes\n"), std::string::npos) << mode;
        // The banner goes to standard error but in the version mode.
        EXPECT_EQ(test::withoutRunTime(r.err), (std::string(mode) == "version" ? "" : banner()) + "bare.nes is " +
                                                   kImageName + " without a header; yorbnes headers fix gives it one\n" +
                                                   "Done in m:ss: 1 identified, 0 unknown, 0 archives unreadable" +
                                                   count + ", 0 failed\n")
            << mode;
    }
    auto quiet = yorb({"list", "quiet"});
    EXPECT_EQ(quiet.err, banner());
    // An unknown file without a header gets none; game.nes is in NESRen now,
    // and still had.
    std::filesystem::remove(roms + "/bare.nes");
    test::writeFile(roms + "/other.nes", test::Bytes(20000, 0x55));
    EXPECT_EQ(test::withoutRunTime(yorb({"list"}).err),
              banner() + "Done in m:ss: 0 identified, 0 unknown, 0 archives unreadable, 1 have, 0 failed\n");
}

}  // namespace
