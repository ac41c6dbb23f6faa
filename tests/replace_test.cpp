// Files replaced safely (reports and the state file): what saving means is
// kept (links, permissions, owners, read-only files, folders that refuse a
// temporary), a failed write keeps the old file and is told, and leftovers
// of killed runs are cleared.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <functional>

#include "core/output.h"
#include "db/catalogue.h"
#include "db/state.h"
#include "platform/fs.h"
#include "scan/walk.h"
#include "support/collection.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

bool replace(const std::string& path, const std::string& text) {
    platform::ReplacedFile f;
    if (!f.open(path)) return false;
    std::fputs(text.c_str(), f.stream());
    return f.commit();
}

#ifndef _WIN32
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool writable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }
#endif

TEST(ReplacedFile, KeepsWhatSavingMeant) {
#ifdef _WIN32
    GTEST_SKIP() << "links, mode bits and FIFOs are Linux's";
#else
    test::TempDir d;
    test::makeDirs(d / "real");

    // A link: the file it names is replaced, the link stays.
    test::writeFile(d / "real/target", "old");
    ASSERT_EQ(symlink("real/target", (d / "link").c_str()), 0);
    EXPECT_TRUE(replace(d / "link", "new"));
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    EXPECT_EQ(test::readFile(d / "real/target"), "new");

    // A link to a file not made yet makes that file.
    ASSERT_EQ(symlink("real/later", (d / "dangling").c_str()), 0);
    EXPECT_TRUE(replace(d / "dangling", "made"));
    EXPECT_TRUE(fs::is_symlink(d / "dangling"));
    EXPECT_EQ(test::readFile(d / "real/later"), "made");

    // The old file's permissions are kept; a new file gets the umask's.
    test::writeFile(d / "private", "old");
    chmod((d / "private").c_str(), 0640);
    EXPECT_TRUE(replace(d / "private", "new"));
    EXPECT_EQ(modeOf(d / "private"), 0640u);
    const mode_t saved = umask(027);
    EXPECT_TRUE(replace(d / "fresh", "new"));
    umask(saved);
    EXPECT_EQ(modeOf(d / "fresh"), 0640u);

    // A file with a second hard link is updated under both names.
    test::writeFile(d / "one", "old");
    ASSERT_EQ(link((d / "one").c_str(), (d / "two").c_str()), 0);
    EXPECT_TRUE(replace(d / "one", "new"));
    EXPECT_EQ(test::readFile(d / "two"), "new");

    // A FIFO is never replaced by a file, nor does it block.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(replace(d / "fifo", "new"));
    EXPECT_TRUE(fs::is_fifo(d / "fifo"));

    EXPECT_TRUE(test::temporaries(d.path()).empty());
#endif
}

TEST(ReplacedFile, ReadOnlyFileIsLeftAndReadOnlyFolderIsWrittenInPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    test::TempDir d;
    // A file the user may not write is left as it is (root may write it,
    // and then it keeps its mode).
    test::writeFile(d / "locked", "old");
    chmod((d / "locked").c_str(), 0444);
    const bool rootLike = writable(d / "locked");
    EXPECT_EQ(replace(d / "locked", "new"), rootLike);
    EXPECT_EQ(test::readFile(d / "locked"), rootLike ? "new" : "old");
    EXPECT_EQ(modeOf(d / "locked"), 0444u);

    // A folder that takes no temporary: the writable file is written in place.
    test::makeDirs(d / "closed");
    test::writeFile(d / "closed/file", "old content, longer than the new");
    chmod((d / "closed").c_str(), 0555);
    EXPECT_TRUE(replace(d / "closed/file", "new"));
    EXPECT_EQ(test::readFile(d / "closed/file"), "new");
    // Nothing can be made there.
    EXPECT_EQ(replace(d / "closed/absent", "new"), rootLike);
    chmod((d / "closed").c_str(), 0755);
    EXPECT_TRUE(test::temporaries(d.path()).empty());
#endif
}

TEST(ReplacedFile, FileMountedOverIsWrittenInPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "bind mounts are Linux's";
#else
    // A file bind-mounted over another cannot be renamed over (EBUSY).
    test::TempDir d;
    test::writeFile(d / "source", "old");
    test::writeFile(d / "mounted", "");
    if (mount((d / "source").c_str(), (d / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts need root (and a system that allows them)";
    EXPECT_TRUE(replace(d / "mounted", "new"));
    EXPECT_EQ(test::readFile(d / "mounted"), "new");
    EXPECT_TRUE(test::temporaries(d.path()).empty());
    umount((d / "mounted").c_str());
    EXPECT_EQ(test::readFile(d / "source"), "new");
#endif
}

TEST(ReplacedFile, FailedWriteKeepsTheOldFileAndIsTold) {
#ifdef _WIN32
    GTEST_SKIP() << "the file size limit is Linux's";
#else
    // A file size limit makes the write fail as a full disk would, for any
    // user. The limit holds only while the file is put in place.
    test::TempDir d;
    test::TestContext t(d.path());
    test::writeFile(d / "NESMiss.txt", "old");
    platform::ReplacedFile f;
    ASSERT_TRUE(openReplacedFile(t.ctx, "NESMiss", f));
    std::fputs(std::string(5000, 'x').c_str(), f.stream());
    struct rlimit saved, small;
    getrlimit(RLIMIT_FSIZE, &saved);
    small = saved;
    small.rlim_cur = 1000;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = closeReplacedFile(t.ctx, f);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(test::readText(d / "NESMiss.txt"), "old");
    EXPECT_EQ(t.err.text(), "Error writing " + (d / "NESMiss.txt") + ": File too large (old file kept)\n");
    EXPECT_TRUE(test::temporaries(d.path()).empty());
#endif
}

// Temporaries written to be made durable later: none is at its name until
// it is placed, placing never goes over a file that is there, and the one
// replacing rename takes only the file that was checked.
TEST(LaterFlush, TemporariesAreDurableBeforeTheyArePlacedAndNeverPlacedOverAFile) {
    test::TempDir d;
    const std::string a = d / "a.nes", b = d / "b.nes";
    std::string error;
    const std::string tempA = platform::writeNewTemporary(a, "alpha", 5, error, platform::Flush::Later);
    const std::string tempB = platform::writeNewTemporary(b, "beta", 4, error, platform::Flush::Later);
    ASSERT_FALSE(tempA.empty()) << error;
    ASSERT_FALSE(tempB.empty()) << error;
    EXPECT_FALSE(test::exists(a));
    int durableError = -1;
    EXPECT_TRUE(platform::makeDurable(tempA, durableError));
    EXPECT_EQ(durableError, 0);
    EXPECT_TRUE(platform::makeDurable(tempB, durableError));

    test::writeFile(b, std::string("the user's"));
    EXPECT_EQ(platform::placeNewTemporary(tempA, a, nullptr, platform::Flush::Later), platform::MoveResult::Done);
    EXPECT_EQ(platform::placeNewTemporary(tempB, b, nullptr, platform::Flush::Later), platform::MoveResult::TargetExists);
    platform::makeFoldersDurable({d.path(), d.path()});
    EXPECT_EQ(test::readText(a), "alpha");
    EXPECT_EQ(test::readText(b), "the user's");
    EXPECT_TRUE(test::temporaries(d.path()).empty());
    EXPECT_FALSE(platform::makeDurable(tempB, durableError));
    EXPECT_EQ(durableError, ENOENT);

    platform::FileIdentity checked;
    ASSERT_TRUE(platform::identifyFile(a, checked));
    const std::string newA = platform::writeTemporaryBeside(a, "ALPHA", 5, error, platform::Flush::Later);
    ASSERT_FALSE(newA.empty()) << error;
    ASSERT_TRUE(platform::makeDurable(newA, durableError));
    EXPECT_EQ(platform::replaceWithTemporary(newA, a, checked, error, platform::Flush::Later),
              platform::ReplaceResult::Done);
    EXPECT_EQ(test::readText(a), "ALPHA");
    const std::string newB = platform::writeTemporaryBeside(b, "BETA", 4, error, platform::Flush::Later);
    ASSERT_TRUE(platform::makeDurable(newB, durableError));
    EXPECT_EQ(platform::replaceWithTemporary(newB, b, checked, error, platform::Flush::Later),
              platform::ReplaceResult::FileChanged);
    EXPECT_EQ(test::readText(b), "the user's");
    EXPECT_TRUE(test::temporaries(d.path()).empty());
}

TEST(ReplacedFile, RemovesLeftoversOfEndedRunsOnly) {
    test::TempDir d;
    const std::string ended = std::to_string(test::endedProcessId());
    const std::string dead = ".yorbnes-" + ended + "-aB3xYz.tmp";
    const std::string alive = ".yorbnes-" + std::to_string(test::parentProcessId()) + "-aB3xYz.tmp";
    const std::string own = ".yorbnes-" + std::to_string(test::processId()) + "-aB3xYz.tmp";
    // Names that only look alike belong to the user.
    const std::string userFiles[] = {".yorbnes-notes.tmp", ".yorbnes-" + ended + "-short.tmp",
                                     ".yorbnes-" + ended + "-aB3xYz.tmp.bak", ".yorbnes-" + ended + "-aB3xYz"};
    for (const std::string& name : {dead, alive, own}) test::writeFile(d / name, "partial");
    for (const std::string& name : userFiles) test::writeFile(d / name, "user");
    EXPECT_TRUE(replace(d / "report", "new"));
    EXPECT_FALSE(test::exists(d / dead));
    EXPECT_TRUE(test::exists(d / alive));
    EXPECT_TRUE(test::exists(d / own));
    for (const std::string& name : userFiles) EXPECT_TRUE(test::exists(d / name)) << name;
}

// A run that may write into the collection clears every folder it lists of
// what killed runs of this user left there, from the listing, before it
// handles a file there; a run that writes nothing into the collection, and
// a dry run, leave them.
TEST(Leftovers, ARunThatWritesIntoTheCollectionClearsEachFolderItLists) {
    struct Case {
        const char* what;
        std::function<void(RunOptions&)> options;
        bool cleared;
    };
    const Case cases[] = {
        {"headersd fix", [](RunOptions& o) { o.headers = o.headersd = o.fix = true; }, true},
        {"moveit", [](RunOptions& o) { o.moveit = o.rename = true; }, true},
        {"headersd", [](RunOptions& o) { o.headers = o.headersd = true; }, false},
        {"listd", [](RunOptions& o) { o.list = o.listd = o.rename = true; }, false},
        {"headersd fix, dry run", [](RunOptions& o) { o.headers = o.headersd = o.fix = o.dryRun = true; }, false},
    };
    const std::string ended = std::to_string(test::endedProcessId());
    const std::string mine = ".yorbnes-" + ended + "-aB3xYz.tmp", theirs = ".yorbnes-" + ended + "-cD4eFg.tmp";
#ifdef _WIN32
    const bool root = false;
#else
    const bool root = geteuid() == 0;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir d;
        test::makeDirs(d / "sub/deeper");
        for (const char* folder : {"sub/", "sub/deeper/"}) {
            test::writeFile(d / (folder + mine), "partial");
            test::writeFile(d / (folder + theirs), "partial");
#ifndef _WIN32
            if (root) {
                ASSERT_EQ(chown((d / (folder + theirs)).c_str(), 4242, 4242), 0);
            }
#endif
        }
        test::TestContext t(d.path());
        c.options(t.ctx.options);
        {
            test::ChangeDir in(d.path());
            walkDirectory(t.ctx, ".");
        }
        for (const char* folder : {"sub/", "sub/deeper/"}) {
            EXPECT_EQ(test::exists(d / (folder + mine)), !c.cleared) << folder;
            if (root) {
                EXPECT_TRUE(test::exists(d / (folder + theirs))) << folder;
            }
        }
        EXPECT_EQ(t.err.text(), "");
    }
}

#ifndef _WIN32
// The note a move across file systems leaves while its copy is placed and
// its source removed: source path, device and inode, target path, device
// and inode of the copy, each field ending in a NUL byte.
// `copy` is the file whose inode the note gives for the copy.
std::string moveNote(const std::string& from, const std::string& to, const std::string& copy) {
    struct stat a, b;
    stat(from.c_str(), &a);
    stat(copy.c_str(), &b);
    return from + '\0' + std::to_string(a.st_dev) + ' ' + std::to_string(a.st_ino) + '\0' + to + '\0' +
           std::to_string(b.st_dev) + ' ' + std::to_string(b.st_ino) + '\0';
}

TEST(Leftovers, NoteOfAKilledMoveFinishesItOnlyWhenItsCopyStandsInPlace) {
    struct Case {
        const char* what;
        pid_t writer;
        bool copyPlaced;      // the target is the copy the note names
        bool sourceRemoved;   // expected
    };
    const pid_t ended = test::endedProcessId();
    const Case cases[] = {
        {"killed after placing: the source goes", ended, true, true},
        {"killed before placing: the target is another file", ended, false, false},
        {"writer still alive: nothing is touched", getppid(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir source, target;
        test::writeFile(source / "game.nes", "image");
        test::writeFile(target / "game.nes", "image");
        test::writeFile(target / "copy", "image");
        // Not placed: the copy still lies under its temporary name, and the
        // target name is held by another file.
        const std::string note =
            moveNote(source / "game.nes", target / "game.nes", target / (c.copyPlaced ? "game.nes" : "copy"));
        const std::string name = ".yorbnes-" + std::to_string(c.writer) + "-Ab12Cd.move";
        test::writeFile(target / name, note);
        platform::removeLeftoverTemporaries(target.path());
        EXPECT_EQ(test::exists(source / "game.nes"), !c.sourceRemoved);
        EXPECT_TRUE(test::exists(target / "game.nes"));
        EXPECT_EQ(test::exists(target / name), c.writer != ended);
    }
}

#else
TEST(Leftovers, NoteOfAKilledMoveOnWindows) {
    GTEST_SKIP() << "the note here names Linux's devices and inodes";
}
#endif

TEST(ReplacedFile, UncommittedFileLeavesTheOldOne) {
    test::TempDir d;
    test::writeFile(d / "report", "old");
    {
        platform::ReplacedFile f;
        ASSERT_TRUE(f.open(d / "report"));
        std::fputs("half", f.stream());
        EXPECT_EQ(test::temporaries(d.path()).size(), 1u);  // made at open, beside the file
    }
    EXPECT_EQ(test::readText(d / "report"), "old");
    EXPECT_TRUE(test::temporaries(d.path()).empty());
}

// ---- Appended logs ---------------------------------------------------------------

TEST(AppendedLogs, AFailedWriteIsToldOncePerLog) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full";
#else
    // /dev/full refuses every write as a full disk does.
    test::TempDir dir;
    test::TestContext t(dir.path());
    FilePtr unbuffered(std::fopen("/dev/full", "a")), buffered(std::fopen("/dev/full", "a"));
    if (!unbuffered || !buffered) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(unbuffered.get(), nullptr, _IONBF, 0);  // each line fails as it is written
    for (int i = 0; i < 3; ++i) {
        writeLog(t.ctx, unbuffered.get(), "NESLog", "line %d\n", i);
        writeLog(t.ctx, buffered.get(), "Yorb_ZIP", "line %d\n", i);  // fails when closed
    }
    EXPECT_EQ(t.err.text(), "Error writing NESLog.txt: No space left on device\n");
    closeLog(t.ctx, unbuffered, "NESLog");
    closeLog(t.ctx, buffered, "Yorb_ZIP");
    EXPECT_EQ(t.err.text(),
              "Error writing NESLog.txt: No space left on device\n"
              "Error writing Yorb_ZIP.txt: No space left on device\n");
    EXPECT_EQ(t.out.text(), "");
#endif
}

// ---- The state file ------------------------------------------------------------

struct StateSave : ::testing::Test {
    test::TempDir dir;
    test::TestContext t{dir.path()};
    const std::string expected = std::string("YORB\0\0\0\x0f\x03\xfb\x57\xb6", 12);
    void SetUp() override {
        test::writeFile(dir / "YorbNES.dat", "03fb57b6V...004 1d9d442c 3ba39a06 008 016 Zombie Nation (U)\n");
        ASSERT_TRUE(loadKnownTable(t.ctx));
        t.ctx.haveFlags = {1};
    }
};

TEST_F(StateSave, LinkedStateFileUpdatesItsTarget) {
#ifdef _WIN32
    GTEST_SKIP() << "links and mode bits are Linux's";
#else
    test::makeDirs(dir / "shared");
    test::writeFile(dir / "shared/YorbNES.db", "old");
    chmod((dir / "shared/YorbNES.db").c_str(), 0600);
    ASSERT_EQ(symlink("shared/YorbNES.db", (dir / "YorbNES.db").c_str()), 0);
    saveCollectionState(t.ctx);
    EXPECT_TRUE(fs::is_symlink(dir / "YorbNES.db"));
    EXPECT_EQ(test::readFile(dir / "shared/YorbNES.db"), expected);
    EXPECT_EQ(modeOf(dir / "shared/YorbNES.db"), 0600u);
    EXPECT_EQ(t.err.text(), "");
#endif
}

TEST_F(StateSave, ReadOnlyStateFileIsLeftAndTheUserTold) {
#ifdef _WIN32
    GTEST_SKIP() << "mode bits are Linux's";
#else
    test::writeFile(dir / "YorbNES.db", "old");
    chmod((dir / "YorbNES.db").c_str(), 0444);
    if (writable(dir / "YorbNES.db")) GTEST_SKIP() << "a read-only file is writable for root";
    saveCollectionState(t.ctx);
    EXPECT_EQ(test::readFile(dir / "YorbNES.db"), "old");
    EXPECT_EQ(t.out.text(), "");
    EXPECT_EQ(t.err.text(), "Error writing " + (dir / "YorbNES.db") + ": Permission denied (old file kept)\n");
#endif
}

// ---- A full file system ----------------------------------------------------------

#ifndef _WIN32
// A small tmpfs mounted on a folder for the life of the object (root only).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
        test::makeDirs(folder);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Takes every free block left.
    void fill() {
        std::FILE* f = std::fopen((folder_ + "/filler").c_str(), "wb");
        static const char block[4096] = {};
        while (f && std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
        }
        if (f) std::fclose(f);
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(FullDisk, OldReportsStayWholeAndTheUserIsTold) {
    test::TempDir home, base;
    const std::string work = base / "work";
    SmallFileSystem disk(work);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root: the full-disk case is not run";
    const std::string program = test::installProgram(home.path());
    std::string dat;
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        dat += test::catalogueLine(test::imageCrc(test::makeImage(16400, seed)), "Game " + std::to_string(seed)) + "\n";
    test::writeFile(home / "YorbNES.dat", dat);
    for (std::uint32_t seed = 1; seed <= 5; ++seed)
        test::writeFile(work + "/" + std::to_string(seed) + ".nes", test::makeImage(16400, seed));
    const std::string oldHave = " You have 2 of 40 known Nintendo Famicom/NES (1.00) ROMS\n\nGame 2\nGame 3\n";
    const std::string oldMiss = " You are missing 38 of 40 known\n\nGame 1\n";
    test::writeFile(work + "/NESHave.txt", oldHave);
    test::writeFile(work + "/NESMiss.txt", oldMiss);
    disk.fill();

    const test::RunResult r = test::run(program, {"list", "nodb", "changes"}, work);
    EXPECT_EQ(r.status, 1);  // the reports could not be written
    EXPECT_EQ(test::readText(work + "/NESHave.txt"), oldHave);
    EXPECT_EQ(test::readText(work + "/NESMiss.txt"), oldMiss);
    const std::string full = ": No space left on device";
    EXPECT_NE(r.err.find("Error writing " + work + "/NESHave.txt" + full + " (old file kept)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Error writing " + work + "/NESMiss.txt" + full + " (old file kept)\n"), std::string::npos);
    // The change log is appended: told once, however many lines failed.
    const std::string logLine = "Error writing NESLog.txt" + full + "\n";
    const std::size_t at = r.err.find(logLine);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(logLine, at + 1), std::string::npos);
    EXPECT_TRUE(test::temporaries(work).empty());
}

#else
TEST(FullDisk, OnWindows) {
    GTEST_SKIP() << "a small file system is mounted for these cases: Linux's";
}
#endif

}  // namespace
