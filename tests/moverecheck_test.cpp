// A move re-checks the file it moves: a file changed between the read of
// its bytes and its move (or swapped under its new name right after) is
// never left under the name of content it does not hold.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What the collection holds: every file's bytes, by path below `root`,
// leaving out the program's journal and logs.
std::vector<std::pair<std::string, std::string>> holdings(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : test::listTree(root))
        if (name.ends_with(".nes") || name.ends_with(".zip")) files.emplace_back(name, test::readFile(root + "/" + name));
    return files;
}

std::vector<std::string> contents(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> all;
    for (const auto& [name, bytes] : files) all.push_back(bytes);
    std::sort(all.begin(), all.end());
    return all;
}

// A file named after a catalogue entry (parked with "{Yorb}" or not) holds that entry's image.
testing::AssertionResult namedAfterWhatItHolds(const std::string& root) {
    const std::pair<std::string, std::string> games[] = {{kAlpha, alphaImage()}, {kBeta, betaImage()}};
    for (const auto& [name, bytes] : holdings(root)) {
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
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat",
                        test::catalogueLine(test::imageCrc(test::makeImage(kImageLength, 1)), kAlpha) + "\n" +
                            test::catalogueLine(test::imageCrc(test::makeImage(kImageLength, 2)), kBeta) + "\n");
    }

    // Starts the program with `words`, stopping at `step`; null when it never got there.
    std::unique_ptr<test::Child> startStopped(const std::vector<std::string>& words, const std::string& step,
                                              int threads) {
        test::ScopedEnv pause("YORBNES_TEST_PAUSE", step);
        test::ScopedEnv workers("YORBNES_THREADS", std::to_string(threads));
        auto child = std::make_unique<test::Child>(program, words, work.path());
        if (!child->stopped()) return nullptr;
        // Change times tick with a coarse clock: what the test changes now
        // is changed a tick later than the file was read.
        usleep(20000);
        return child;
    }

    test::RunResult goOn(test::Child& child) {
        child.signal(SIGCONT);
        return child.finish();
    }
};

struct Mode {
    const char* word;
    const char* folder;  // where a renamed file goes, as the messages write it
};
const Mode kModes[] = {{"rename", "NESRen/"}, {"inplace", "./"}};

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
             fs::rename(target, fs::path(file).replace_filename("kept.nes"));
             test::writeFile(target, strangerImage());
         }},
    };
    for (const Mode& mode : kModes)
        for (const Case& c : cases)
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(mode.word) + ", " + c.what + ", threads " + std::to_string(threads));
                const bool archive = std::string(c.file).ends_with(".zip");
                test::writeFile(work / c.file, archive ? zipped(alphaImage()) : alphaImage());
                test::writeFile(work / "b.nes", betaImage());
                const std::string target = std::string(mode.folder) + kAlpha + (archive ? ".zip" : ".nes");
                auto child = startStopped({mode.word}, std::string(c.step) + ":" + c.file, threads);
                ASSERT_TRUE(child);
                c.change(work / c.file, work / target);
                const std::vector<std::string> held = contents(holdings(work.path()));
                const test::RunResult r = goOn(*child);

                EXPECT_NE(r.err.find(std::string("Cannot move ") + c.file + " to " + target +
                                     ": it changed since it was read\n"),
                          std::string::npos)
                    << r.err;
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(contents(holdings(work.path())), held) << "a file was lost or doubled";
                EXPECT_TRUE(namedAfterWhatItHolds(work.path()));
                // The refused move is marked failed in the journal: undo
                // passes over it and takes back the rest.
                const test::RunResult undo = test::run(program, {"--undo"}, work.path());
                EXPECT_EQ(undo.status, 0) << undo.err;
                EXPECT_EQ(contents(holdings(work.path())), held);
                fs::remove_all(work.path());
                fs::create_directory(work.path());
            }
}

// Another file swapped in under the new name right after the move goes
// back; when the old name was taken meanwhile it stays, and --undo, which
// still finds the move in the journal, tells of it.
TEST_F(MoveRecheck, AFileThatCannotGoBackIsToldOfAndUndoKnowsIt) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.word);
        test::writeFile(work / "a.nes", alphaImage());
        const std::string target = std::string(mode.folder) + kAlpha + ".nes";
        auto child = startStopped({mode.word}, "moved:a.nes", 1);
        ASSERT_TRUE(child);
        fs::rename(work / target, work / "kept.nes");
        test::writeFile(work / target, strangerImage());
        test::writeFile(work / "a.nes", "the user's new a.nes");
        const std::vector<std::string> held = contents(holdings(work.path()));
        const test::RunResult r = goOn(*child);

        EXPECT_NE(r.err.find("Cannot move a.nes to " + target + ": it changed since it was read and a.nes is taken now\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::readFile(work / target), strangerImage());
        EXPECT_EQ(contents(holdings(work.path())), held);

        const test::RunResult undo = test::run(program, {"--undo"}, work.path());
        EXPECT_EQ(undo.status, 1);
        EXPECT_NE(undo.err.find("Cannot undo: " + fs::path(target).lexically_normal().string()), std::string::npos)
            << undo.err;
        EXPECT_EQ(contents(holdings(work.path())), held);
        fs::remove_all(work.path());
        fs::create_directory(work.path());
    }
}

}  // namespace
#else
TEST(MoveRecheck, OnWindows) {
    GTEST_SKIP() << "the run pauses at a step by stopping itself (SIGSTOP), which Windows cannot do";
}
#endif
