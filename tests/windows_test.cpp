// What the program does on Windows alone: paths printed with backslashes,
// text written with CR LF line ends, names compared without regard to case,
// and names Windows cannot hold refused. The other tests compare text in
// the form both systems share; these look at the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#endif

#include "platform/fs.h"
#include "platform/interrupt.h"
#ifdef _WIN32
#include "platform/win32/internal.h"
#endif
#include "support/support.h"

#ifdef _WIN32

namespace {

constexpr std::size_t kImageLength = 16400;

// Every line ends in CR LF; no LF stands alone.
bool allLinesEndInCrLf(const std::string& text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r') return false;
    return !text.empty() && text.back() == '\n';
}

class WindowsRun : public ::testing::Test {
protected:
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());

    // A catalogue of one entry named `name`, and its image as "a.nes".
    void collection(const std::string& name, const std::string& file = "a.nes") {
        const test::Bytes image = test::makeImage(kImageLength, 1);
        test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(image), name) + "\n");
        test::writeFile(work / file, image);
    }
};

TEST_F(WindowsRun, PathsHaveBackslashesAndTextFilesCrLf) {
    collection("Zombie Nation (U)");
    test::writeFile(work / "b.nes", test::makeImage(kImageLength, 1));  // a copy, set aside
    const test::RunResult r = test::run(program, {"rename", "changes"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.rawOut.find("Scanning .\\*.nes\r\n"), std::string::npos) << r.rawOut;
    EXPECT_NE(r.rawOut.find("File NESRen\\Zombie Nation (U).nes already exists"), std::string::npos) << r.rawOut;
    EXPECT_EQ(r.rawOut.find("NESRen/"), std::string::npos);
    EXPECT_TRUE(allLinesEndInCrLf(r.rawOut));
    for (const char* report : {"NESHave.txt", "NESMiss.txt", "NESLog.txt"}) {
        const std::string text = test::readFile(work / report);
        EXPECT_TRUE(allLinesEndInCrLf(text)) << report << ": " << text;
    }
    EXPECT_TRUE(test::exists(work / "NESRen/Zombie Nation (U).nes"));
    EXPECT_TRUE(test::exists(work / "NESDupes/Zombie Nation (U).nes"));
}

TEST_F(WindowsRun, ADryRunTellsItsChangesWithBackslashesAndTheJournalKeepsSlashes) {
    collection("Zombie Nation (U)");
    test::writeFile(work / "b.nes", test::makeImage(kImageLength, 1));  // a copy, set aside
    const test::RunResult dry = test::run(program, {"rename", "-n", "nodb"}, work.path());
    ASSERT_EQ(dry.status, 0) << dry.err;
    for (const char* line : {"Would make folder NESRen\r\n", "Would move a.nes to NESRen\\Zombie Nation (U).nes\r\n",
                             "Would make folder NESDupes\r\n",
                             "Would move b.nes to NESDupes\\Zombie Nation (U).nes\r\n"})
        EXPECT_NE(dry.rawOut.find(line), std::string::npos) << line << dry.rawOut;
    EXPECT_EQ(dry.rawOut.find("NESRen/"), std::string::npos);
    EXPECT_EQ(dry.rawOut.find("NESDupes/"), std::string::npos);

    ASSERT_EQ(test::run(program, {"rename", "nodb"}, work.path()).status, 0);
    const std::string journal = test::readFile(work / "NESUndo.txt");
    EXPECT_NE(journal.find("\ta.nes\tNESRen/Zombie Nation (U).nes\t"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\tb.nes\tNESDupes/Zombie Nation (U).nes\t"), std::string::npos) << journal;
    EXPECT_EQ(journal.find('\\'), std::string::npos) << journal;
}

TEST_F(WindowsRun, ARenameThatChangesOnlyLetterCaseIsNoClash) {
    // Windows takes "zombie nation (u).nes" and "Zombie Nation (U).nes" for
    // one name: renaming in place is no copy to set aside. (Under wine the
    // file may keep its old case.)
    collection("Zombie Nation (U)", "zombie nation (u).nes");
    const test::RunResult r = test::run(program, {"inplace"}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(test::exists(work / "NESDupes"));
    std::vector<std::string> images;
    for (const std::string& f : test::listTree(work.path()))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".nes") images.push_back(f);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(test::exists(work / "Zombie Nation (U).nes"));
}

TEST_F(WindowsRun, ANameWindowsCannotHoldIsRefusedAndTheFileStays) {
    for (const char* name : {"CON", "Game: The Sequel", "What?"}) {
        SCOPED_TRACE(name);
        collection(name);
        const test::RunResult dry = test::run(program, {"rename", "-n"}, work.path());
        const test::RunResult r = test::run(program, {"rename"}, work.path());
        EXPECT_EQ(dry.status, r.status);  // the dry run meets the same refusal
        EXPECT_NE(dry.err.find("Cannot move a.nes to NESRen/" + std::string(name) + ".nes: Windows cannot hold that name\n"),
                  std::string::npos)
            << dry.err;
        EXPECT_EQ(dry.out.find("Would move"), std::string::npos) << dry.out;
        EXPECT_NE(r.err.find("Cannot move a.nes to NESRen/" + std::string(name) +
                             ".nes: Windows cannot hold that name\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(test::exists(work / "a.nes"));
        EXPECT_EQ(test::listTree(work / "NESRen"), std::vector<std::string>{});
    }
}

// A file another program holds without sharing (a virus scanner, an
// indexer): the move waits for it about a second, then gives up.
TEST(SharingViolation, AMoveWaitsBrieflyForAFileAnotherProgramHolds) {
    test::TempDir d;
    test::writeFile(d / "a", "A");
    const std::wstring name(std::filesystem::path(d / "a").wstring());
    auto holdAlone = [&] {
        return CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };

    HANDLE held = holdAlone();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CloseHandle(held);
    });
    EXPECT_EQ(platform::moveFile(d / "a", d / "b"), platform::MoveResult::Done);
    release.join();
    EXPECT_EQ(test::readFile(d / "b"), "A");

    // Held for good: the move fails, and the file stays where it was.
    held = CreateFileW(std::filesystem::path(d / "b").wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NE(platform::moveFile(d / "b", d / "c"), platform::MoveResult::Done);
    CloseHandle(held);
    EXPECT_EQ(test::readFile(d / "b"), "A");
    EXPECT_FALSE(test::exists(d / "c"));
}

// The console handler, called as Windows calls it (wine cannot send a
// console event to a program): the first event is noted and the run goes
// on; the second ends the process at once, with STATUS_CONTROL_C_EXIT,
// after removing the temporary being written. In a process of its own,
// since the note stays for the process's life.
TEST(ConsoleEvents, TheFirstIsNotedTheSecondEndsAtOnceWithoutItsTemporary) {
    const std::string temporary =
        (std::filesystem::temp_directory_path() / ".yorbnes-console-event-test.tmp").string();
    test::writeFile(temporary, "partial");
    EXPECT_EXIT(
        {
            platform::catchInterrupts();
            platform::holdTemporary(temporary);
            const bool noted = platform::win32::onConsoleEvent(CTRL_BREAK_EVENT) &&
                               std::string(platform::signalName(platform::interruptSignal())) == "Ctrl-Break" &&
                               WaitForSingleObject(platform::win32::interruptEvent(), 0) == WAIT_OBJECT_0 &&
                               test::exists(temporary);
            if (!noted) std::_Exit(1);
            platform::win32::onConsoleEvent(CTRL_C_EVENT);
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(static_cast<int>(0xC000013AUL)), "");
    EXPECT_FALSE(test::exists(temporary));
    std::filesystem::remove(temporary);
}

}  // namespace

#endif
