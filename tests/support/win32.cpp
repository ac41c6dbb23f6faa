// The tests' dealings with Windows: starting programs (CreateProcessW, with
// a watchdog for the time limit), the environment and time limits.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/internal.h"
#include "support/collection.h"
#include "support/support.h"

namespace test {

using platform::win32::wide;

// One word of a command line as the C runtime's argument parsing reads it
// back: quoted when it holds a space, tab or quote (or is empty), with the
// backslashes before a quote doubled.
static std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// A file handle the started program inherits as one of its standard streams.
static HANDLE inheritedFile(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` with `args` in `cwd`, its standard streams on the three
// files; the process handle, or nullptr (with the error in `error`) when it
// could not be started.
static HANDLE startOnce(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& inPath, const std::string& outPath, const std::string& errPath,
                        DWORD& error) {
    std::wstring line = quoted(wide(program));
    for (const std::string& a : args) line += L" " + quoted(wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritedFile(inPath, false);
    startup.hStdOutput = inheritedFile(outPath, true);
    startup.hStdError = inheritedFile(errPath, true);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        wide(cwd).c_str(), &startup, &process);
    error = started ? 0 : GetLastError();
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// As startOnce, tried again for a few seconds: on a loaded machine wine
// now and then fails a start for a moment, which says nothing of the
// program under test. A program that is not there is not waited for.
static HANDLE startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& inPath, const std::string& outPath, const std::string& errPath,
                           DWORD* lastError = nullptr) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) Sleep(250);
        if (HANDLE process = startOnce(program, args, cwd, inPath, outPath, errPath, error)) return process;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;  // nothing to wait for
    }
    if (lastError) *lastError = error;
    return nullptr;
}

// The exit status of an ended process.
static int exitStatus(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

static RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& input, unsigned timeLimit) {
    TempDir io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    writeFile(inPath, input);
    RunResult r;
    DWORD error = 0;
    const HANDLE process = startProgram(program, args, cwd, inPath, outPath, errPath, &error);
    if (!process) {
        r.err = "cannot start " + program + " (error " + std::to_string(error) + ")";
        return r;
    }
    // The watchdog: a program still running at its time limit is ended.
    if (WaitForSingleObject(process, timeLimit > 0 ? timeLimit * 1000 : INFINITE) == WAIT_TIMEOUT) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        r.timedOut = true;
    } else {
        r.status = exitStatus(process);
    }
    CloseHandle(process);
    readOutputs(r, outPath, errPath);
    return r;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input, unsigned timeLimit) {
    return runProgram(program, args, cwd, input, timeLimit);
}

// Windows has no root whose privileges could be given up.
RunResult runUnprivileged(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    return runProgram(program, args, cwd, "", 0);
}

// Both the C runtime's copy (getenv) and the process's own (which started
// programs inherit).
static void setVariable(const char* name, const char* value) {
    _putenv_s(name, value ? value : "");
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(value).c_str() : nullptr);
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        setVariable(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& s : saved_) setVariable(s.name.c_str(), s.wasSet ? s.value.c_str() : nullptr);
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    writeFile(io_ / "in", "");
    handle_ = startProgram(program, args, cwd, io_ / "in", io_ / "out", io_ / "err");
    if (handle_) pid_ = static_cast<int>(GetProcessId(handle_));
}

Child::~Child() {
    if (handle_ && !reaped_) {
        TerminateProcess(handle_, 1);
        finish();
    }
    if (handle_) CloseHandle(handle_);
}

void Child::signal(int number) {
    if (handle_ && !reaped_) TerminateProcess(handle_, static_cast<UINT>(128 + number));
}

bool Child::ended() {
    if (reaped_ || !handle_) return true;
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return false;
    reaped_ = true;
    status_ = exitStatus(handle_);
    return true;
}

bool Child::stopped(double seconds) {
    waitFor([&] { return ended(); }, seconds);
    return false;
}

RunResult Child::finish() {
    if (!reaped_ && handle_) {
        WaitForSingleObject(handle_, INFINITE);
        reaped_ = true;
        status_ = exitStatus(handle_);
    }
    RunResult r;
    r.status = status_;
    readOutputs(r, io_ / "out", io_ / "err");
    return r;
}

static void CALLBACK deadlinePassed(void*, BOOLEAN) {
    std::fputs("The test outlived its deadline\n", stderr);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
}

Deadline::Deadline(unsigned seconds) {
    HANDLE timer = nullptr;
    if (CreateTimerQueueTimer(&timer, nullptr, deadlinePassed, nullptr, seconds * 1000, 0, WT_EXECUTEONLYONCE))
        timer_ = timer;
}

Deadline::~Deadline() {
    if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
}

struct WithoutPrivileges::Saved {};
WithoutPrivileges::WithoutPrivileges() = default;
WithoutPrivileges::~WithoutPrivileges() = default;

int processId() { return static_cast<int>(GetCurrentProcessId()); }

int parentProcessId() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = static_cast<int>(entry.th32ParentProcessID);
    CloseHandle(snapshot);
    return parent;
}

int endedProcessId() {
    TempDir io;
    writeFile(io / "in", "");
    const HANDLE process = startProgram(binary("yorbnes"), {"--version"}, io.path(), io / "in", io / "out", io / "err");
    if (!process) return 0;
    WaitForSingleObject(process, INFINITE);
    const int pid = static_cast<int>(GetProcessId(process));
    CloseHandle(process);
    return pid;
}

std::string programFile(const std::string& name) { return name + ".exe"; }

// The tests look for another file system only on Linux.
FolderElsewhere::FolderElsewhere(const std::string&) {}

}  // namespace test
