// The progress line: its text, and what a run shows on a terminal (a
// pseudo-terminal here) and leaves byte for byte unchanged when standard
// error is redirected.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "core/progress.h"
#include "support/support.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

struct LineCase {
    std::uint64_t files;
    std::uint64_t ms;
    std::string folder;
    std::size_t columns;
    std::string expected;
};

TEST(ProgressLine, FitsTheTerminalAndShowsOnlyPrintableText) {
    const std::string deep = "./" + std::string(60, 'x') + "/end";
    std::string accents = "./";
    for (int i = 0; i < 20; ++i) accents += "\xc3\xa9";  // é
    const LineCase cases[] = {
        {12, 3500, "./a", 80, "12 files handled, 0:03, in ./a"},
        {1, 61999, ".", 80, "1 file handled, 1:01, in ."},
        {0, 3600000, "./b", 80, "0 files handled, 60:00, in ./b"},
        // Cut at the folder's start, one column short of the width.
        {5, 0, deep, 40, "5 files handled, 0:00, in ..." + std::string(6, 'x') + "/end"},
        // Never starting inside a character of several bytes: 9 bytes of
        // room hold 4 whole characters.
        {5, 0, accents, 39, "5 files handled, 0:00, in ..." + accents.substr(accents.size() - 8)},
        {2, 0, "./tab\there\nnew\x7f", 80, "2 files handled, 0:00, in ./tab?here?new?"},
        {5, 0, "./a", 11, "5 files ha"},
        {5, 0, "./a", 0, ""},
    };
    for (const LineCase& c : cases) {
        const std::string line = formatProgressLine(c.files, c.ms, c.folder, c.columns);
        EXPECT_EQ(line, c.expected) << c.folder << " in " << c.columns << " columns";
        EXPECT_LT(line.size(), std::max<std::size_t>(c.columns, 1));
    }
}

// What a run wrote: to the pseudo-terminal, and to the files that stood in
// for the streams that were not on it.
#ifndef _WIN32
struct TerminalRun {
    std::string terminal, out, err;
};

// Runs `program` in `cwd` with `env` added, standard output and standard
// error each on one pseudo-terminal (raw, so the bytes arrive as written)
// or in a file; standard input empty.
TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          bool outOnTerminal, bool errOnTerminal, const std::vector<std::string>& env) {
    test::TempDir io;
    const std::string outPath = io / "out", errPath = io / "err";
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        int in = open("/dev/null", O_RDONLY);
        int out = outOnTerminal ? slave : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = errOnTerminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        test::execProgram(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(slave);
    // Read while the program runs, or it would block on a full terminal.
    TerminalRun r;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) r.terminal.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;  // EIO: every writer has closed the terminal
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Every collection here holds a link to nothing, which cannot be opened.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    r.out = test::readFile(outPath);
    r.err = test::readFile(errPath);
    return r;
}

// The terminal's bytes taken apart: the run's own output with every
// drawing and erasing of the progress line taken out, the lines drawn, and
// whether other output arrived while the line stood on the screen, or the
// line was left there at the end.
struct Screen {
    std::string text;
    std::vector<std::string> lines;
    bool printedOverLine = false;
    bool leftAtEnd = false;
};

Screen takeApart(const std::string& bytes) {
    const std::string erase = "\r\033[K", clearRest = "\033[K";
    Screen s;
    bool shown = false;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes.compare(i, erase.size(), erase) == 0) {
            shown = false;
            i += erase.size();
            continue;
        }
        const std::size_t end = bytes.find(clearRest, i);
        if (bytes[i] == '\r' && end != std::string::npos && bytes.find('\n', i) > end) {
            s.lines.push_back(bytes.substr(i + 1, end - i - 1));  // drawn over the old line
            shown = true;
            i = end + clearRest.size();
            continue;
        }
        if (shown) s.printedOverLine = true;
        s.text += bytes[i++];
    }
    s.leftAtEnd = shown;
    return s;
}

const char kShowAtOnce[] = "YORBNES_TEST_PROGRESS_MS=0";  // drawn at every file

class ProgressOnTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        test::makeDirs(dir / "prog");
        std::string catalogue;
        for (unsigned i = 0; i < 8; ++i)
            catalogue += test::catalogueLine(0x1000000u + 0x2345679u * i, "Game " + std::to_string(i) + " (U)") + "\n";
        test::writeFile(dir / "catalogue.dat", catalogue);
        test::writeFile(dir / "prog/YorbNES.dat", catalogue);
        program = test::installProgram(dir / "prog");
    }

    // A fresh generated collection (the same every time: images, archives,
    // damaged ones, subfolders, junk) and a link to nothing, which prints
    // "Cannot open" on standard error.
    std::string collection() {
        const std::string folder = dir / ("c" + std::to_string(++made));
        test::RunResult r = test::runGenerator({"--quiet", dir / "catalogue.dat", "30", "7", folder},
                                      dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(symlink("nowhere", (folder + "/gone.nes").c_str()), 0);
        return folder;
    }

    test::TempDir dir;
    std::string program;
    int made = 0;
};

// Lines drawn: "N files handled, ..." with N counting up from 1 by one
// (drawn at every file here), and some of them inside a subfolder.
void expectCountingLines(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 30u);
    const std::regex form(R"((\d+) files? handled, \d+:\d\d, in \.(/.*)?)");
    bool inSubfolder = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
        EXPECT_EQ(std::stoul(m[1]), i + 1) << lines[i];
        inSubfolder = inSubfolder || m[2].matched;
    }
    EXPECT_TRUE(inSubfolder);
}

TEST_F(ProgressOnTerminal, LineIsErasedBeforeEveryOtherLineAndAtTheEnd) {
    const TerminalRun shown = runOnTerminal(program, {"scand"}, collection(), true, true, {kShowAtOnce});
    const Screen screen = takeApart(shown.terminal);
    expectCountingLines(screen.lines);
    EXPECT_FALSE(screen.printedOverLine);
    EXPECT_FALSE(screen.leftAtEnd);
    // Taking the line out leaves exactly what the run prints when the line
    // never comes due.
    const TerminalRun plain =
        runOnTerminal(program, {"scand"}, collection(), true, true, {"YORBNES_TEST_PROGRESS_MS=100000000"});
    EXPECT_EQ(plain.terminal.find('\033'), std::string::npos);
    EXPECT_EQ(test::withoutRunTime(screen.text), test::withoutRunTime(plain.terminal));
    EXPECT_NE(screen.text.find("Cannot open gone.nes\n"), std::string::npos);
    EXPECT_NE(screen.text.find("Scanning ./"), std::string::npos);
}

TEST_F(ProgressOnTerminal, RedirectedOutputStaysAsItIs) {
    const test::RunResult redirected = test::run(program, {"scand"}, collection());
    // Standard error on the terminal, standard output in a file.
    const TerminalRun errShown = runOnTerminal(program, {"scand"}, collection(), false, true, {kShowAtOnce});
    const Screen screen = takeApart(errShown.terminal);
    expectCountingLines(screen.lines);
    EXPECT_FALSE(screen.leftAtEnd);
    EXPECT_EQ(errShown.out, redirected.out);
    EXPECT_EQ(test::withoutRunTime(screen.text), test::withoutRunTime(redirected.err));
    // Standard error redirected: nothing of the line anywhere.
    const TerminalRun outShown = runOnTerminal(program, {"scand"}, collection(), true, false, {kShowAtOnce});
    EXPECT_EQ(outShown.terminal, redirected.out);
    EXPECT_EQ(test::withoutRunTime(outShown.err), test::withoutRunTime(redirected.err));
}

TEST_F(ProgressOnTerminal, NoLineWhenQuietOrForAShortRun) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> env;
    } cases[] = {
        {{"scand", "quiet"}, {kShowAtOnce}},
        {{"scand"}, {}},  // done well within the second before the line appears
    };
    for (const auto& c : cases) {
        const TerminalRun r = runOnTerminal(program, c.words, collection(), true, true, c.env);
        EXPECT_EQ(r.terminal.find('\033'), std::string::npos) << c.words.size();
        EXPECT_EQ(r.terminal.find("handled"), std::string::npos) << c.words.size();
        EXPECT_NE(r.terminal.find("Cannot open gone.nes\n"), std::string::npos);
    }
}

// The export shows the line as the other runs do: erased before each line
// of its own and at the end, everything else as without the line.
TEST_F(ProgressOnTerminal, ExportShowsTheLineAsOtherRunsDo) {
    const TerminalRun shown =
        runOnTerminal(program, {"--export", dir / "card1"}, collection(), true, true, {kShowAtOnce});
    const Screen screen = takeApart(shown.terminal);
    expectCountingLines(screen.lines);
    EXPECT_FALSE(screen.printedOverLine);
    EXPECT_FALSE(screen.leftAtEnd);
    const TerminalRun plain = runOnTerminal(program, {"--export", dir / "card2"}, collection(), true, true,
                                            {"YORBNES_TEST_PROGRESS_MS=100000000"});
    EXPECT_EQ(plain.terminal.find('\033'), std::string::npos);
    EXPECT_EQ(test::withoutRunTime(screen.text), test::withoutRunTime(plain.terminal));
    EXPECT_NE(screen.text.find(": not exported\n"), std::string::npos) << screen.text;
    EXPECT_NE(screen.text.find(" exported"), std::string::npos) << screen.text;
    EXPECT_EQ(test::listTree(dir / "card1"), test::listTree(dir / "card2"));
}

#else
TEST(ProgressOnTerminal, OnWindows) {
    GTEST_SKIP() << "these cases run the program on a pseudo-terminal, which Windows has not";
}
#endif

}  // namespace
