// Shared helpers for the tests: temporary folders, files, images, and
// running the built programs as a user would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "scan/candidate.h"

namespace test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes the current directory `dir` for the lifetime of the object.
class ChangeDir {
public:
    explicit ChangeDir(const std::string& dir);
    ~ChangeDir();

private:
    std::string saved_;
};

void writeFile(const std::string& path, const std::string& text);
void writeFile(const std::string& path, const Bytes& bytes);
std::string readFile(const std::string& path);  // "" when missing
// Text the program wrote, in the form the tests that run on both systems
// compare: on Windows CRLF line ends read as LF and its path separator '\\'
// as '/'; on Linux the bytes as they are (a CR or a backslash there is the
// program's own). Tests of Windows alone look at the bytes.
std::string portableText(std::string text);
// Standard error with the time of its closing line ("Done in 0:03: ...",
// "Stopped after 1:02:03: ...") written as "m:ss", so that a whole text can
// be compared; a time in any other form stays as it is.
std::string withoutRunTime(const std::string& err);
// The last line of `text`, without its line end ("" when there is none).
std::string lastLine(const std::string& text);
// A text file of the program's, as portableText.
std::string readText(const std::string& path);
bool exists(const std::string& path);
void makeDirs(const std::string& path);
// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> listTree(const std::string& root);

// A console stream backed by a temporary file; text() reads what was
// written, as portableText.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* stream() const { return file_; }
    std::string text() const;

private:
    TempDir dir_;  // the stream's file, in a folder of its own
    std::FILE* file_;
};

// A run context whose console goes to captures and whose start and program
// folders are `dir` (with the separator appended for programDir).
struct TestContext {
    explicit TestContext(const std::string& dir = ".");
    RunContext ctx;
    Capture out, err, in;
    std::FILE* inFile = in.stream();  // empty standard input
    ~TestContext();
};

// A candidate as the walk makes it of the plain file `name` of the current
// folder, listed with `length` bytes: still to be read.
Candidate plainCandidate(const std::string& name, std::uint64_t length);

// A candidate of an archive member of `length` bytes already unpacked into
// the context's image buffer, as the archive `archiveName` yields it.
Candidate unpackedCandidate(const RunContext& ctx, const std::string& archiveName, std::uint64_t length);

// An iNES image of `length` bytes (header included): "NES\x1a", then
// prg, chr, flags6, flags7 and zeros to byte 15, then pseudo-random data
// drawn from `seed`.
Bytes makeImage(std::size_t length, std::uint32_t seed, std::uint8_t prg = 8, std::uint8_t chr = 16,
                std::uint8_t flags6 = 0x41, std::uint8_t flags7 = 0);

// CRC-32 of an image behind its 16-byte header, computed bit by bit (an
// independent reference for the program's table-driven routine).
std::uint32_t referenceCrc(const std::uint8_t* data, std::size_t length, std::uint32_t previous = 0);
std::uint32_t imageCrc(const Bytes& image);

// "%08lx" of a CRC.
std::string crcText(std::uint32_t crc);

// The SHA-1 of the bytes as 40 lower-case hexadecimal digits (the header data's form).
std::string sha1Text(const Bytes& bytes);

// A catalogue line for `crc` and `name` in the catalogue's layout.
std::string catalogueLine(std::uint32_t crc, const std::string& name, const std::string& letters = "V...",
                          int mapper = 0, int prg = 8, int chr = 16);

// One line of the collection generator's manifest (yorbnes-gen --manifest).
struct ManifestLine {
    std::string path, kind, container, crc, name, header;  // header: only with the header options
};
std::vector<ManifestLine> readManifest(const std::string& path);

// What the system says of a path that runs through a file as if it were a
// folder: Linux "Not a directory"; Windows finds no such path.
#ifdef _WIN32
inline constexpr const char* kNotAFolder = "No such file or directory";
inline constexpr int kNotAFolderError = 2;  // ENOENT
#else
inline constexpr const char* kNotAFolder = "Not a directory";
inline constexpr int kNotAFolderError = 20;  // ENOTDIR
#endif

// SIGKILL's number: a program it ends has the status 128 + kKillSignal.
inline constexpr int kKillSignal = 9;

// Result of running a program. Its console text is portableText; rawOut
// keeps standard output's bytes.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    bool timedOut = false;  // ended by its time limit
    std::string rawOut;
};

// What a program wrote to its two output files, read into `r`.
void readOutputs(RunResult& r, const std::string& outPath, const std::string& errPath);

// Path of a built program, by name ("yorbnes", "yorbnes-catalogue", ...).
std::string binary(const std::string& name);

// Runs `program` with `args` in folder `cwd`, standard input from `input`
// (empty by default), and captures both output streams. With a time limit
// (seconds) a program still running then is ended, and timedOut is set.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input = "", unsigned timeLimit = 0);

// Runs the collection generator (yorbnes-gen) with `args` in `cwd`. On
// Linux it is asked for names that differ only by case (--case-twins),
// which Windows cannot hold.
RunResult runGenerator(std::vector<std::string> args, const std::string& cwd);

// Runs `program` like run(), with empty standard input, as a process that
// gave up root's privileges: even when the tests run as root, it then
// meets the permission bits of the files it uses.
RunResult runUnprivileged(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// Sets (or, for nullptr, unsets) environment variables for its lifetime;
// the programs started meanwhile inherit them.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// A program started in the background in folder `cwd`, with empty standard
// input and its output going to files; killed and reaped on destruction if
// still running.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const { return pid_; }
    // Sends signal `number` (Linux); on Windows any number ends the program
    // at once, as SIGKILL does, with the status 128 + `number`.
    void signal(int number);
    bool ended();                // true once the program has ended (it is then reaped)
    // Waits until the program has stopped itself (SIGSTOP); false when it
    // ended instead, or is still running after `seconds`. Never on Windows,
    // where the program does not stop itself.
    bool stopped(double seconds = 20);
    std::string err() const;     // its standard error so far
    // Waits for the end; status is the exit status, or 128 + the signal
    // that ended it.
    RunResult finish();

private:
    TempDir io_;
    int pid_ = -1;
    void* handle_ = nullptr;  // Windows: the process handle
    bool reaped_ = false;
    int status_ = -1;
};

// Sets an environment variable for the programs started during its
// lifetime, and puts back what it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : env_({{name, value.c_str()}}) {}

private:
    ScopedEnvironment env_;
};

#ifndef _WIN32
// Starts `program` with `args` in `cwd`, stopping itself at the test-pause
// `step` (YORBNES_TEST_PAUSE: "step" or "step:name"), with `threads`
// read-ahead threads; null when it never got there. It is handed back a
// moment later: the system keeps change times by a coarse clock (a tick of
// a few milliseconds), and what the test changes then must be changed a
// tick later than the file was written and read.
std::unique_ptr<Child> startStopped(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& cwd, const std::string& step, int threads = 1);
// Lets a program stopped so go on, and waits for its end.
RunResult goOn(Child& child);
#endif

// Polls `condition` every millisecond until it holds; false when it still
// does not after `seconds` (a guard against a hanging test, not a timing).
bool waitFor(const std::function<bool()>& condition, double seconds = 20);

// The first of `names` found on the search path, as a path ("" when none
// is; always "" on Windows, where the tests use no outside tools).
std::string findTool(std::initializer_list<const char*> names);

// strace, where it can follow the program's own system calls: "" on
// Windows, under an emulator (it would see the emulator's), and where it
// is missing or may not trace.
std::string tracer();
// Runs `program` under strace with `traceOptions` (such as "-e",
// "inject=rename:signal=KILL:when=3"), its trace written to `tracePath`
// ("/dev/null" for none); otherwise as run().
RunResult runTraced(const std::string& program, const std::vector<std::string>& traceOptions,
                    const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& tracePath = "/dev/null");

// How often each of `calls` stands in a trace strace wrote with -f.
std::map<std::string, int> callCounts(const std::string& trace, const std::vector<std::string>& calls);

// A copy of the built yorbnes in `dir` (so that its YorbNES.dat, YorbInfo.cfg
// and YorbNES.db are read from there); returns its path.
std::string installProgram(const std::string& dir);

#ifndef _WIN32
// A copy of the built yorbnes in `<dir>/bin`, a folder only root may write
// (as for an installed copy), made writable again when this ends, so that
// the temporary folder can be removed even after a failed assertion.
class ReadOnlyInstall {
public:
    explicit ReadOnlyInstall(const std::string& dir);
    ~ReadOnlyInstall();
    ReadOnlyInstall(const ReadOnlyInstall&) = delete;
    ReadOnlyInstall& operator=(const ReadOnlyInstall&) = delete;
    const std::string& program() const { return program_; }

private:
    std::string bin_;
    std::string program_;
};
#endif

// Ends the test program when a test outlives `seconds` (SIGALRM; on
// Windows a timer that ends the process), so that a call that blocks fails
// the test instead of holding the suite.
class Deadline {
public:
    explicit Deadline(unsigned seconds);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void* timer_ = nullptr;  // Windows: the timer
};

// Lowers this thread's effective capabilities for its lifetime, so that
// even root meets the permission bits (the permitted set is kept, so they
// can be raised again). A program started meanwhile gets them back at its
// exec; this serves only what the test does itself. Nothing on Windows.
class WithoutPrivileges {
public:
    WithoutPrivileges();
    ~WithoutPrivileges();
    WithoutPrivileges(const WithoutPrivileges&) = delete;
    WithoutPrivileges& operator=(const WithoutPrivileges&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// This test program's process id, its parent's, and the id of a process
// that has ended.
int processId();
int parentProcessId();
int endedProcessId();

#ifndef _WIN32
// In a child process of a test: becomes `program` (execve), through the
// emulator of a cross build's tests when the kernel cannot start it itself.
// Returns only when neither can be started.
void execProgram(const char* program, char* const argv[], char* const envp[]);
#endif

// The name of a built program's file: "yorbnes" on Linux, "yorbnes.exe"
// on Windows.
std::string programFile(const std::string& name);

// Makes a symbolic link at `path` to `target` (one to a folder when
// `toFolder`); the error when it cannot.
std::error_code makeLink(const std::filesystem::path& target, const std::filesystem::path& path, bool toFolder = false);

// A link a test needs: where it cannot be made the test fails, but on
// Windows, where only some users may make one, it is skipped.
#ifdef _WIN32
inline constexpr bool kLinksMayBeRefused = true;
#else
inline constexpr bool kLinksMayBeRefused = false;
#endif

}  // namespace test

// A link a test needs (see makeLink): where it cannot be made the test
// fails, but on Windows, where only some users may make one, it is skipped.
#define LINK_OR_SKIP_(made)                                                                  \
    do {                                                                                     \
        const std::error_code linkError_ = (made);                                           \
        if (linkError_ && test::kLinksMayBeRefused) {                                        \
            GTEST_SKIP() << "cannot make a symbolic link here: " << linkError_.message();   \
        } else if (linkError_) {                                                             \
            FAIL() << "cannot make a symbolic link: " << linkError_.message();              \
        }                                                                                    \
    } while (0)
#define MAKE_LINK_OR_SKIP(target, path) LINK_OR_SKIP_(test::makeLink(target, path))
#define MAKE_DIRECTORY_LINK_OR_SKIP(target, path) LINK_OR_SKIP_(test::makeLink(target, path, true))
