// End to end: what a collection holds besides plain files. FIFOs never hold
// a run, links are read but never moved, and a file that cannot be moved
// is named with the reason.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageLength = 16400;  // the smallest image accepted
constexpr unsigned kTimeLimit = 20;          // seconds; a run here takes well under one

const std::string kZombie = "Zombie Nation (U)";
const std::string kAbadox = "Abadox (J) [b1]";
test::Bytes zombie() { return test::makeImage(kImageLength, 1); }
test::Bytes abadox() { return test::makeImage(kImageLength, 2); }

std::string text(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

class SpecialFiles : public ::testing::Test {
protected:
    test::TempDir home;     // the program, its catalogue and rules file
    test::TempDir work;     // the collection, where the program is started
    test::TempDir collect;  // the collect folder of moveit
    std::string program = test::installProgram(home.path());

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(zombie()), kZombie) + "\n" +
                                                  test::catalogueLine(test::imageCrc(abadox()), kAbadox) + "\n");
        rules("");
    }

    void rules(const std::string& more) {
        test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + collect.path() + "\n" + more);
    }
    void put(const std::string& path, const test::Bytes& bytes) {
        test::makeDirs(fs::path(path).parent_path().string());
        test::writeFile(path, bytes);
    }
#ifndef _WIN32
    void fifo(const std::string& path) {
        test::makeDirs(fs::path(path).parent_path().string());
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    }
#endif

    // Runs the program in the collection under the time limit; the state
    // file is left alone.
    test::RunResult yorb(std::vector<std::string> args) {
        args.push_back("nodb");
        return test::run(program, args, work.path(), "", kTimeLimit);
    }

};

std::string banner() {
    test::Capture c;
    printBanner(c.stream());
    return c.text();
}

#ifndef _WIN32
bool isFifo(const std::string& path) { return fs::is_fifo(fs::symlink_status(path)); }
#endif

TEST_F(SpecialFiles, FifosNeverHoldARunAndLaterFilesAreHandled) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    // FIFOs named like an image, an archive, a second part, a noscan marker
    // and a have list; the real files sort after them.
    struct Case {
        std::vector<std::string> args;
        std::string zombieAt, subImageAt;  // where two of the real images are afterwards
        std::string counts;                // the closing line's, before "failed"
    };
    const Case cases[] = {
        {{"scand"}, work / "z.nes", work / "sub/c.nes", "3 identified, 0 unknown, 0 archives unreadable, 3 listed"},
        {{"list"}, work / "z.nes", work / "sub/c.nes", "2 identified, 0 unknown, 0 archives unreadable, 2 have"},
        {{"rename"}, work / ("NESRen/" + kZombie + ".nes"), work / "sub/c.nes",
         "2 identified, 0 unknown, 0 archives unreadable, 2 renamed"},
        // The subfolder was walked.
        {{"moveit"}, collect / "z.nes", collect / "c.nes", "3 identified, 0 unknown, 0 archives unreadable, 3 moved"},
    };
    const char* const fifos[] = {"a.nes", "b.zip", "Game.2", "sub/_noscan.Yorb"};
    rules("EXT=.nes.1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fs::remove_all(work.path());
        fs::remove_all(collect.path());
        test::makeDirs(work.path());
        test::makeDirs(collect.path());
        for (const char* name : fifos) fifo(work / name);
        // Writing the have report into a FIFO would fall back to the root
        // folder: only the mode that writes no report meets that one.
        const bool scan = c.args[0] == "scand";
        if (scan) fifo(work / "NESHave.txt");
        put(work / "Game.1", abadox());
        put(work / "z.nes", zombie());
        put(work / "sub/c.nes", abadox());

        const test::RunResult r = yorb(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(test::withoutRunTime(r.err), banner() + "Done in m:ss: " + c.counts + ", 0 failed\n");
        for (const char* name : fifos) EXPECT_TRUE(isFifo(work / name)) << name;
        EXPECT_EQ(test::readFile(c.zombieAt), text(zombie()));
        EXPECT_EQ(test::readFile(c.subImageAt), text(abadox()));
        EXPECT_FALSE(test::exists(work / "Game.smd"));  // the FIFO second part ended the join at once
        if (scan) {
            // Every real image is listed, the one behind the FIFO marker too.
            const std::string listing = test::readText(work / "NESScan.txt");
            for (const char* name : {" Game (16400)", " z (16400)", " c (16400)"})
                EXPECT_NE(listing.find(name), std::string::npos) << name;
            EXPECT_TRUE(isFifo(work / "NESHave.txt"));
        }
    }
#endif
}

TEST_F(SpecialFiles, LinksAreReadButNeverMovedOrCounted) {
    // Beside each real file, a relative link to it, met first by the walk;
    // in every mode that moves, the links stay as they are, the real files
    // alone go to their places, and nothing is a duplicate. On one thread
    // each file is read where it is handled; on four, read ahead, and the
    // link is told apart as the read is found still valid.
    struct Case {
        std::vector<std::string> args;
        std::string image, archive;        // names of the real files
        std::string imageAt, archiveAt;    // their places afterwards
        std::string moved;                 // the closing line's count of them
    };
    const std::string zombieNes = kZombie + ".nes", abadoxZip = kAbadox + ".zip";
    const Case cases[] = {
        {{"rename"}, "zombie.nes", "abadox.zip", work / ("NESRen/" + zombieNes), work / ("NESRen/" + abadoxZip),
         ", 2 renamed"},
        {{"rename", "dirs"}, "zombie.nes", "abadox.zip", work / ("NESRen/Usa/" + zombieNes),
         work / ("NESRen/" + abadoxZip), ", 2 renamed"},
        {{"move"}, "zombie.nes", "abadox.zip", work / "NESRen/zombie.nes", work / "NESRen/abadox.zip", ", 2 moved"},
        {{"inplace"}, zombieNes, abadoxZip, work / zombieNes, work / abadoxZip, ""},  // named already
        {{"inplace"}, "zombie.nes", "abadox.zip", work / zombieNes, work / abadoxZip, ", 2 renamed"},
        {{"moveit"}, "zombie.nes", "abadox.zip", collect / "zombie.nes", collect / "abadox.zip", ", 2 moved"},
    };
    rules("(U):Usa\n");
    test::ZipBuilder zip;
    zip.add("abadox.nes", abadox(), true);
    const test::Bytes archive = zip.build();
    for (const char* threads : {"1", "4"})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.image + ", threads " + threads);
        test::ScopedEnvironment workers({{"YORBNES_THREADS", threads}});
        fs::remove_all(work.path());
        fs::remove_all(collect.path());
        test::makeDirs(work.path());
        test::makeDirs(collect.path());
        put(work / c.image, zombie());
        put(work / c.archive, archive);
        MAKE_LINK_OR_SKIP(c.image, work / "a.nes");
        MAKE_LINK_OR_SKIP(c.archive, work / "0.zip");

        const test::RunResult r = yorb(c.args);
        ASSERT_FALSE(r.timedOut);
        // The links are identified like their files, and never moved.
        EXPECT_EQ(test::withoutRunTime(r.err), banner() + "Leaving link 0.zip where it is\nLeaving link a.nes where it is\n" +
                                                  "Done in m:ss: 4 identified, 0 unknown, 0 archives unreadable" +
                                                  c.moved + ", 0 failed\n");
        EXPECT_EQ(fs::read_symlink(work / "a.nes"), c.image);
        EXPECT_EQ(fs::read_symlink(work / "0.zip"), c.archive);
        EXPECT_EQ(test::readFile(c.imageAt), text(zombie()));
        EXPECT_EQ(test::readFile(c.archiveAt), text(archive));
        EXPECT_FALSE(test::exists(work / "NESDupes"));
        if (c.imageAt == work / c.image) {  // the file stayed: the link still leads to it
            EXPECT_EQ(test::readFile(work / "a.nes"), text(zombie()));
        }
        if (c.args[0] != "moveit") {
            EXPECT_NE(r.out.find("You have 2 of 2 known"), std::string::npos);
            EXPECT_EQ(r.out.find("duplicates in total"), std::string::npos);
        }
    }
}

TEST_F(SpecialFiles, LinksAreStillReadInReadingModes) {
    put(work / "zombie.nes", zombie());
    MAKE_LINK_OR_SKIP("zombie.nes", work / "a.nes");
    const test::RunResult list = yorb({"list"});
    EXPECT_EQ(test::withoutRunTime(list.err),
              banner() + "Done in m:ss: 2 identified, 0 unknown, 0 archives unreadable, 1 have, 1 missing, 0 failed\n");
    EXPECT_NE(list.out.find("1 duplicates in total"), std::string::npos);  // the link counts as a copy
    const test::RunResult scan = yorb({"scan"});
    EXPECT_EQ(test::withoutRunTime(scan.err),
              banner() + "Done in m:ss: 2 identified, 0 unknown, 0 archives unreadable, 2 listed, 0 failed\n");
    const std::string listing = test::readText(work / "NESScan.txt");
    EXPECT_NE(listing.find(" a (16400)"), std::string::npos);
    EXPECT_NE(listing.find(" zombie (16400)"), std::string::npos);
    EXPECT_EQ(fs::read_symlink(work / "a.nes"), "zombie.nes");
}

#ifndef _WIN32
// Mounts a tmpfs of one page at `dir` for the lifetime of the object.
class TinyFileSystem {
public:
    explicit TinyFileSystem(const std::string& dir) : dir_(dir) {
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") == 0;
    }
    ~TinyFileSystem() {
        if (mounted_) umount(dir_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST_F(SpecialFiles, MoveThatFailsIsNamedWithTheReason) {
    // The collect folder takes nothing: read-only for a user, full for
    // root (a tmpfs of one page, on another file system than the image).
    put(work / "z.nes", zombie());
    const bool root = geteuid() == 0;
    std::unique_ptr<TinyFileSystem> tiny;
    if (root) {
        tiny = std::make_unique<TinyFileSystem>(collect.path());
        if (!tiny->mounted()) GTEST_SKIP() << "running as root and no tmpfs can be mounted here";
    } else {
        ASSERT_EQ(chmod(collect.path().c_str(), 0555), 0);
    }
    const std::string reason = root ? "No space left on device" : "Permission denied";

    const test::RunResult r = yorb({"moveit"});
    EXPECT_NE(r.out.find("Moving z.nes to " + (collect / "z.nes") + "\n"), std::string::npos);
    EXPECT_EQ(test::withoutRunTime(r.err), banner() + "Cannot move z.nes to " + (collect / "z.nes") + ": " + reason +
                                              "\nDone in m:ss: 1 identified, 0 unknown, 0 archives unreadable, 1 failed\n");
    EXPECT_EQ(test::readFile(work / "z.nes"), text(zombie()));
    EXPECT_TRUE(fs::is_empty(collect.path()));  // no partial copy left behind
    if (!root) chmod(collect.path().c_str(), 0755);
}

#else
TEST(SpecialFilesOnWindows, MoveThatFails) {
    GTEST_SKIP() << "a full file system or a read-only folder: Linux's";
}
#endif

}  // namespace
