// A move re-checks the file it moves: a file changed between the read of
// its bytes and its move (or swapped under its new name right after) is
// never left under the name of content it does not hold.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/collection.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageLength = 16400;
const char* const kAlpha = "Alpha (USA)";
const char* const kBeta = "Beta (Japan)";

std::string text(const test::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string alphaImage() { return text(test::makeImage(kImageLength, 1)); }
std::string betaImage() { return text(test::makeImage(kImageLength, 2)); }
std::string strangerImage() { return text(test::makeImage(kImageLength, 3)); }  // in no catalogue
std::string zipped(const std::string& image) {
    test::ZipBuilder z;
    z.add("game.nes", test::Bytes(image.begin(), image.end()), true);
    return text(z.build());
}

// Writes `bytes` at `offset` of the file, in place, and sets its modification time back.
void rewriteKeepingTime(const std::string& path, std::size_t offset, const std::string& bytes) {
    struct stat before {};
    stat(path.c_str(), &before);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Puts `bytes` under `path` as mv does: written beside it, renamed over it.
void moveOver(const std::string& path, const std::string& bytes) {
    test::writeFile(path + ".new", bytes);
    fs::rename(path + ".new", path);
}

// Opens `path` for writing (waiting, as any writer does, while the program
// holds a lease on it) and writes `bytes` at `offset`, its modification time
// set back.
void writeIntoKeepingTime(const std::string& path, std::size_t offset, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat before {};
    fstat(fd, &before);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    futimens(fd, times);
    close(fd);
}

// Why the kernel grants no read lease on a file of the test's own in
// `folder` ("" when it grants one).
std::string leaseRefusal(const std::string& folder) {
    const std::string path = folder + "/lease-probe";
    test::writeFile(path, "probe");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why = fd < 0 ? std::strerror(errno) : "";
    if (fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) != 0) why = std::strerror(errno);
    if (fd >= 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        close(fd);
    }
    fs::remove(path);
    return why;
}

// Whether process `pid` holds a lease that someone has asked to break (the
// kernel lists it in /proc/locks as BREAKING while the breaker waits).
bool leaseBreaking(int pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        bool lease = false, breaking = false, holder = false;
        for (std::string field; fields >> field;) {
            lease |= field == "LEASE";
            breaking |= field == "BREAKING";
            holder |= field == std::to_string(pid);
        }
        if (lease && breaking && holder) return true;
    }
    return false;
}

// The images and archives below the roots, counted: the program's journal and logs left out.
test::ContentCount images(const std::vector<std::string>& roots) {
    return test::countContents(roots, [](const std::string&, const std::string& name) {
        return !name.ends_with(".nes") && !name.ends_with(".zip");
    });
}

// A file named after a catalogue entry (parked with "{Yorb}" or not) holds that entry's image.
testing::AssertionResult namedAfterWhatItHolds(const std::string& root) {
    const std::pair<std::string, std::string> games[] = {{kAlpha, alphaImage()}, {kBeta, betaImage()}};
    for (const auto& [name, bytes] : test::snapshotTree(root)) {
        std::string stem = fs::path(name).stem().string();
        if (stem.starts_with("{Yorb}")) stem.erase(0, 6);
        for (const auto& [game, image] : games)
            if (stem == game && bytes != image && bytes != zipped(image))
                return testing::AssertionFailure() << name << " does not hold " << game;
    }
    return testing::AssertionSuccess();
}

class MoveRecheck : public ::testing::Test {
protected:
    test::TempDir home, work, base;
    std::string program = test::installProgram(home.path());
    // moveit collects onto another file system where there is one: its moves are copies.
    test::FolderElsewhere elsewhere{base.path()};
    std::string collect = elsewhere.path().empty() ? base / "collect" : elsewhere.path();

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat",
                        test::catalogueLine(test::imageCrc(test::makeImage(kImageLength, 1)), kAlpha) + "\n" +
                            test::catalogueLine(test::imageCrc(test::makeImage(kImageLength, 2)), kBeta) + "\n");
        test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + collect + "\n");
        test::makeDirs(collect);
    }

    // Where a move of `file` goes in `mode`, as the messages write it.
    std::string targetOf(const std::string& mode, const std::string& file) const {
        const std::string extension = fs::path(file).extension().string();
        if (mode == "moveit") return collect + "/" + file;
        return (mode == "rename" ? "NESRen/" : "./") + std::string(kAlpha) + extension;
    }
    std::string pathOf(const std::string& target) const { return target.starts_with("/") ? target : work / target; }

    void emptyFolders() {
        for (const std::string& folder : {work.path(), collect}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
    }

    // Starts the program with `words` in the collection, stopping at `step`.
    std::unique_ptr<test::Child> startStopped(const std::vector<std::string>& words, const std::string& step,
                                              int threads) {
        return test::startStopped(program, words, work.path(), step, threads);
    }
};

TEST_F(MoveRecheck, AFileChangedSinceItWasReadKeepsItsName) {
    struct Case {
        const char* what;
        const char* file;  // the file stopped at, holding Alpha
        const char* step;
        std::function<void(const std::string& file, const std::string& target)> change;
    };
    const Case cases[] = {
        {"another file moved over it", "a.nes", "move",
         [](const std::string& file, const std::string&) { moveOver(file, strangerImage()); }},
        {"rewritten in place, its time set back", "a.nes", "move",
         [](const std::string& file, const std::string&) { rewriteKeepingTime(file, 100, "rewritten"); }},
        {"grown", "a.nes", "move",
         [](const std::string& file, const std::string&) { test::writeFile(file, alphaImage() + "more"); }},
        {"swapped with another candidate", "a.nes", "move",
         [](const std::string& file, const std::string&) {
             const std::string other = fs::path(file).replace_filename("b.nes").string();
             fs::rename(file, file + ".swap");
             fs::rename(other, file);
             fs::rename(file + ".swap", other);
         }},
        {"an archive replaced by another", "a.zip", "move",
         [](const std::string& file, const std::string&) { moveOver(file, zipped(betaImage())); }},
        {"another file swapped in under its new name", "a.nes", "moved",
         [](const std::string& file, const std::string& target) {
             // Moved away beside its old name (copied, should the two lie on two file systems).
             fs::copy_file(target, fs::path(file).replace_filename("kept.nes"));
             fs::remove(target);
             test::writeFile(target, strangerImage());
         }},
    };
    for (const char* mode : {"rename", "inplace", "moveit"})
        for (const Case& c : cases)
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(mode) + ", " + c.what + ", threads " + std::to_string(threads));
                const bool archive = std::string(c.file).ends_with(".zip");
                test::writeFile(work / c.file, archive ? zipped(alphaImage()) : alphaImage());
                test::writeFile(work / "b.nes", betaImage());
                const std::string target = targetOf(mode, c.file);
                auto child = startStopped({mode}, std::string(c.step) + ":" + c.file, threads);
                ASSERT_TRUE(child);
                c.change(work / c.file, pathOf(target));
                const test::ContentCount held = images({work.path(), collect});
                const test::RunResult r = test::goOn(*child);

                EXPECT_NE(r.err.find(std::string("Cannot move ") + c.file + " to " + target +
                                     ": it changed since it was read\n"),
                          std::string::npos)
                    << r.err;
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(images({work.path(), collect}), held) << "a file was lost or doubled";
                EXPECT_TRUE(namedAfterWhatItHolds(work.path()));
                // The refused move is marked failed in the journal: undo
                // passes over it and takes back the rest.
                const test::RunResult undo = test::run(program, {"--undo"}, work.path());
                EXPECT_EQ(undo.status, 0) << undo.err;
                EXPECT_EQ(images({work.path(), collect}), held);
                emptyFolders();
            }
}

// Another file swapped in under the new name right after the move goes
// back; when the old name was taken meanwhile it stays, and --undo, which
// still finds the move in the journal, tells of it.
TEST_F(MoveRecheck, AFileThatCannotGoBackIsToldOfAndUndoKnowsIt) {
    for (const char* mode : {"rename", "inplace"}) {
        SCOPED_TRACE(mode);
        test::writeFile(work / "a.nes", alphaImage());
        const std::string target = targetOf(mode, "a.nes");
        auto child = startStopped({mode}, "moved:a.nes", 1);
        ASSERT_TRUE(child);
        fs::rename(work / target, work / "kept.nes");
        test::writeFile(work / target, strangerImage());
        test::writeFile(work / "a.nes", "the user's new a.nes");
        const test::ContentCount held = images({work.path()});
        const test::RunResult r = test::goOn(*child);

        EXPECT_NE(r.err.find("Cannot move a.nes to " + target + ": it changed since it was read and a.nes is taken now\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::readFile(work / target), strangerImage());
        EXPECT_EQ(images({work.path()}), held);

        const test::RunResult undo = test::run(program, {"--undo"}, work.path());
        EXPECT_EQ(undo.status, 1);
        EXPECT_NE(undo.err.find("Cannot undo: " + fs::path(target).lexically_normal().string()), std::string::npos)
            << undo.err;
        EXPECT_EQ(images({work.path()}), held);
        emptyFolders();
    }
}

// A writer that opens the file right after the move, while its new name is
// not yet checked, and rewrites it keeping its size and modification time:
// the lease makes it wait, and the move goes back before it writes, so
// that its bytes end up under the old name and the new name never holds
// them. Also shows that the signal the kernel sends then neither ends nor
// interrupts the run.
TEST_F(MoveRecheck, AWriterComingAfterTheCheckWaitsAndTheMoveGoesBack) {
    if (const std::string why = leaseRefusal(work.path()); !why.empty())
        GTEST_SKIP() << "the kernel grants no read lease here: " << why;
    for (const char* mode : {"rename", "inplace"}) {
        SCOPED_TRACE(mode);
        test::writeFile(work / "a.nes", alphaImage());
        const std::string target = targetOf(mode, "a.nes");
        auto child = startStopped({mode}, "moved:a.nes", 1);
        ASSERT_TRUE(child);
        std::atomic<bool> written{false};
        std::thread writer([&] {
            writeIntoKeepingTime(pathOf(target), 100, "rewritten");
            written = true;
        });
        // The program goes on once the writer is waiting (or, without a lease, done).
        EXPECT_TRUE(test::waitFor([&] { return written || leaseBreaking(child->pid()); }));
        const test::RunResult r = test::goOn(*child);
        writer.join();

        std::string rewritten = alphaImage();
        rewritten.replace(100, 9, "rewritten");
        EXPECT_FALSE(fs::exists(pathOf(target))) << "the new name holds what the writer wrote";
        EXPECT_TRUE(test::readFile(work / "a.nes") == rewritten) << "a.nes does not hold what the writer wrote";
        EXPECT_NE(r.err.find("Cannot move a.nes to " + target + ": it changed since it was read\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("Interrupted"), std::string::npos) << r.err;
        emptyFolders();
    }
}

// A file that someone has open for writing is not moved, by any mode, nor
// an archive.
TEST_F(MoveRecheck, AFileOpenForWritingStays) {
    if (const std::string why = leaseRefusal(work.path()); !why.empty())
        GTEST_SKIP() << "the kernel grants no read lease here: " << why;
    const std::pair<const char*, const char*> cases[] = {{"rename", "a.nes"}, {"inplace", "a.zip"}, {"moveit", "a.nes"}};
    for (const auto& [mode, file] : cases) {
        SCOPED_TRACE(mode);
        const std::string bytes = std::string(file).ends_with(".zip") ? zipped(alphaImage()) : alphaImage();
        test::writeFile(work / file, bytes);
        const int held = open((work / file).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const test::RunResult r = test::run(program, {mode}, work.path());
        close(held);

        EXPECT_NE(r.err.find(std::string("Cannot move ") + file + ": it is open for writing\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(test::readFile(work / file) == bytes) << file << " changed";
        EXPECT_FALSE(fs::exists(pathOf(targetOf(mode, file))));
        emptyFolders();
    }
}

}  // namespace
#else
TEST(MoveRecheck, OnWindows) {
    GTEST_SKIP() << "the run pauses at a step by stopping itself (SIGSTOP), which Windows cannot do";
}
#endif
