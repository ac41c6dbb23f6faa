// The tests' dealings with Linux: starting programs (fork and exec),
// the environment, time limits and root's privileges.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "support/collection.h"
#include "support/support.h"

namespace test {

// In a child about to exec: root's privileges are given up for good, so
// that the program meets the permission bits (a process that is not root
// has none to give up).
static void dropPrivilegesForExec() {
    (void)prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED);
    // The secure bits come first because changing them needs a capability that the capset call
    // takes away. They keep the exec from handing root its capabilities back.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the 64-bit sets over two structures; all zeros clears
    // effective, permitted and inheritable alike.
    __user_cap_data_struct none[2] = {};
    (void)syscall(SYS_capset, &header, none);
}

// In a child: becomes `program`. With no handler in the kernel for another
// processor's programs (tests of a cross build run under qemu-user), a
// program the kernel cannot start is started through the emulator that
// YORBNES_TEST_EMULATOR names; the build machine's own programs (the shell,
// the archivers) start as they are.
void execProgram(const char* program, char* const argv[], char* const envp[]) {
    // Returns only on failure, so everything below deals with a program that did not start.
    execve(program, argv, envp);
    const char* emulator = std::getenv("YORBNES_TEST_EMULATOR");
    // On any other error the function returns, and startProgram then ends the child with 127.
    if (errno != ENOEXEC || emulator == nullptr || *emulator == '\0') return;
    // The old argv[0] is kept as the emulator's first argument, so it must be a path that can be
    // opened: {"/x/yorbnes", "list"} becomes {emulator, "/x/yorbnes", "list"}.
    std::vector<char*> words{const_cast<char*>(emulator)};
    for (char* const* word = argv; *word != nullptr; ++word) words.push_back(*word);
    words.push_back(nullptr);
    execve(emulator, words.data(), envp);
}

// Starts `program` with `args` in `cwd`, its standard streams on the three
// files; with a time limit, an alarm that outlives the exec ends it then.
static pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& inPath, const std::string& outPath, const std::string& errPath,
                          unsigned timeLimit = 0, bool unprivileged = false) {
    const pid_t pid = fork();
    // The parent leaves here with the child's id, or -1 when the fork failed; the rest runs in the
    // child.
    if (pid != 0) return pid;
    // Done before the files are opened and the folder is entered, so these steps meet the
    // permission bits as well.
    if (unprivileged) dropPrivilegesForExec();
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // _exit rather than exit, so that the child does not flush its copy of the test program's
    // buffers or run its exit handlers. 126 stands for a folder that cannot be entered, 127 for a
    // failed exec.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Set as late as possible, so the limit covers the program and not the preparation; 0 means no
    // limit.
    if (timeLimit > 0) alarm(timeLimit);
    execProgram(program.c_str(), argv.data(), environ);
    _exit(127);
}

// A wait status as a shell shows it: the exit status, or 128 + the signal.
static int shellStatus(int status) {
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// run() and runUnprivileged().
static RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& input, unsigned timeLimit, bool unprivileged) {
    // The folder goes away on return, so the outputs have to be read before that. Files instead of
    // pipes mean that neither side can block on a full buffer.
    TempDir io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    writeFile(inPath, input);
    const pid_t pid = startProgram(program, args, cwd, inPath, outPath, errPath, timeLimit, unprivileged);
    RunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is -1 here, not 128 + the signal as in Child; timedOut tells the alarm
    // from other signals.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    readOutputs(r, outPath, errPath);
    return r;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input, unsigned timeLimit) {
    return runProgram(program, args, cwd, input, timeLimit, false);
}

RunResult runUnprivileged(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    return runProgram(program, args, cwd, "", 0, true);
}

// The copy has to be made before the write permission is taken away.
ReadOnlyInstall::ReadOnlyInstall(const std::string& dir) : bin_(dir + "/bin") {
    makeDirs(bin_);
    program_ = installProgram(bin_);
    ::chmod(bin_.c_str(), 0555);
}

// Gives the owner write permission back, without which the program in the folder could not be
// deleted.
ReadOnlyInstall::~ReadOnlyInstall() { ::chmod(bin_.c_str(), 0755); }

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        // Whether the variable existed is kept apart from its value, so that an unset one is
        // removed again later and not left behind empty. A null value asks for the variable to be
        // unset.
        saved_.push_back({name, old != nullptr, old ? old : ""});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& s : saved_) {
        if (s.wasSet)
            setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

// Standard input is /dev/null, so a program that reads it meets the end at once.
Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    pid_ = startProgram(program, args, cwd, "/dev/null", io_ / "out", io_ / "err");
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        // SIGKILL also ends a stopped process; finish() then reaps it, so no zombie is left.
        kill(pid_, SIGKILL);
        finish();
    }
}

void Child::signal(int number) {
    // After the child is reaped its number may belong to another process, and kill() with 0 or a
    // negative number would reach a whole group.
    if (pid_ > 0 && !reaped_) kill(pid_, number);
}

bool Child::ended() {
    if (reaped_) return true;
    int status = 0;
    // A child that was never started counts as ended; one still running gives false. Otherwise
    // this call has reaped it, and the status must be kept now.
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return pid_ <= 0;
    reaped_ = true;
    status_ = shellStatus(status);
    return true;
}

std::unique_ptr<Child> startStopped(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& cwd, const std::string& step, int threads) {
    // Both variables are set before the child is created, because it takes its environment at the
    // fork.
    ScopedEnv pause("YORBNES_TEST_PAUSE", step);
    ScopedEnv workers("YORBNES_THREADS", std::to_string(threads));
    auto child = std::make_unique<Child>(program, args, cwd);
    // Null when the child ended or did not stop in time; dropping the pointer kills what still
    // runs.
    if (!child->stopped()) return nullptr;
    usleep(20000);
    return child;
}

RunResult goOn(Child& child) {
    // Has to precede finish(), which would otherwise wait forever for a stopped child.
    child.signal(SIGCONT);
    return child.finish();
}

bool Child::stopped(double seconds) {
    bool stop = false;
    waitFor(
        [&] {
            int status = 0;
            // WUNTRACED makes a stop visible as well as an end, and WNOHANG lets waitFor keep its
            // time limit.
            const pid_t got = reaped_ ? -1 : waitpid(pid_, &status, WUNTRACED | WNOHANG);
            if (got != pid_) return reaped_;
            if (WIFSTOPPED(status)) return stop = true;
            // The child ended without stopping. This poll has reaped it, so its status is stored
            // for finish(), which cannot ask the kernel again.
            reaped_ = true;
            status_ = shellStatus(status);
            return true;
        },
        seconds);
    return stop;
}

RunResult Child::finish() {
    if (!reaped_ && pid_ > 0) {
        int status = 0;
        // A signal handled by the test process may interrupt the wait, which is then repeated.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = shellStatus(status);
    }
    RunResult r;
    r.status = status_;
    readOutputs(r, io_ / "out", io_ / "err");
    return r;
}

// A process has a single alarm: a second Deadline replaces the first, and the end of either
// cancels whatever is pending.
Deadline::Deadline(unsigned seconds) { alarm(seconds); }
Deadline::~Deadline() { alarm(0); }

struct WithoutPrivileges::Saved {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    bool active = false;
};

WithoutPrivileges::WithoutPrivileges() : saved_(std::make_unique<Saved>()) {
    if (syscall(SYS_capget, &saved_->header, saved_->data) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_->data[0], saved_->data[1]};
    // Only the effective sets are cleared. The permitted ones stay, which is what allows the
    // destructor to raise the privileges again.
    lowered[0].effective = lowered[1].effective = 0;
    // Stays false when the lowering failed, and the destructor then leaves the process alone.
    saved_->active = syscall(SYS_capset, &saved_->header, lowered) == 0;
}

WithoutPrivileges::~WithoutPrivileges() {
    if (saved_->active) syscall(SYS_capset, &saved_->header, saved_->data);
}

int processId() { return getpid(); }
int parentProcessId() { return getppid(); }

// The child is waited for before its number is returned, so the number names no process, not even
// a zombie, until the system reuses it.
int endedProcessId() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string programFile(const std::string& name) { return name; }

FolderElsewhere::FolderElsewhere(const std::string& than) {
    struct stat here, there;
    if (stat(than.c_str(), &here) != 0) return;
    for (const char* candidate : {"/dev/shm", "/run", "/var/tmp"}) {
        // Equal device numbers mean the same file system, where a rename would not have to cross
        // over.
        if (stat(candidate, &there) != 0 || there.st_dev == here.st_dev || access(candidate, W_OK) != 0) continue;
        std::string pattern = std::string(candidate) + "/yorbnes-test-XXXXXX";
        // mkdtemp replaces the X's in place, so the string holds the real path afterwards.
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
            return;
        }
    }
}

}  // namespace test
