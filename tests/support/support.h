// Shared helpers for the tests: temporary folders, files, images, and
// running the built programs as a user would.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"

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
bool exists(const std::string& path);
void makeDirs(const std::string& path);
// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> listTree(const std::string& root);

// A console stream backed by a temporary file; text() reads what was written.
class Capture {
public:
    Capture();
    ~Capture();
    std::FILE* stream() const { return file_; }
    std::string text() const;

private:
    std::FILE* file_;
};

// A run context whose console goes to captures and whose start and program
// folders are `dir` (with the separator appended for programDir).
struct TestContext {
    explicit TestContext(const std::string& dir = ".");
    RunContext ctx;
    Capture out, err;
    std::FILE* inFile = nullptr;  // empty standard input
    ~TestContext();
};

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

// Result of running a program.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    bool timedOut = false;  // ended by its time limit
};

// Path of a built program, by name ("yorbnes", "yorbnes-catalogue", ...).
std::string binary(const std::string& name);

// Runs `program` with `args` in folder `cwd`, standard input from `input`
// (empty by default), and captures both output streams. With a time limit
// (seconds) a program still running then is ended, and timedOut is set.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input = "", unsigned timeLimit = 0);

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
    void signal(int number);
    bool ended();                // true once the program has ended (it is then reaped)
    // Waits until the program has stopped itself (SIGSTOP); false when it
    // ended instead, or is still running after `seconds`.
    bool stopped(double seconds = 20);
    std::string err() const;     // its standard error so far
    // Waits for the end; status is the exit status, or 128 + the signal
    // that ended it.
    RunResult finish();

private:
    TempDir io_;
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Sets an environment variable for the programs started during its
// lifetime, and removes it again.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

// Polls `condition` every millisecond until it holds; false when it still
// does not after `seconds` (a guard against a hanging test, not a timing).
bool waitFor(const std::function<bool()>& condition, double seconds = 20);

// A copy of the built yorbnes in `dir` (so that its YorbNES.dat, YorbInfo.cfg
// and YorbNES.db are read from there); returns its path.
std::string installProgram(const std::string& dir);

// Ends the test program when a test outlives `seconds` (SIGALRM), so that
// a call that blocks fails the test instead of holding the suite.
class Deadline {
public:
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};

// Lowers this thread's effective capabilities for its lifetime, so that
// even root meets the permission bits (the permitted set is kept, so they
// can be raised again). A program started meanwhile gets them back at its
// exec; this serves only what the test does itself.
class WithoutPrivileges {
public:
    WithoutPrivileges() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective = lowered[1].effective = 0;
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPrivileges() {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutPrivileges(const WithoutPrivileges&) = delete;
    WithoutPrivileges& operator=(const WithoutPrivileges&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool active_ = false;
};

}  // namespace test
