#include "support/support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/sha1.h"
#include "rename/engine.h"

namespace fs = std::filesystem;

namespace test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "yorbnes-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leave folders made unwritable by a test removable again.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ChangeDir::ChangeDir(const std::string& dir) : saved_(fs::current_path().string()) { fs::current_path(dir); }
ChangeDir::~ChangeDir() {
    std::error_code ec;
    fs::current_path(saved_, ec);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

void makeDirs(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

Capture::Capture() : file_(std::tmpfile()) {}
Capture::~Capture() {
    if (file_) std::fclose(file_);
}
std::string Capture::text() const {
    std::fflush(file_);
    long end = std::ftell(file_);
    std::string s(static_cast<std::size_t>(end), '\0');
    std::rewind(file_);
    std::size_t got = std::fread(s.data(), 1, s.size(), file_);
    s.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return s;
}

TestContext::TestContext(const std::string& dir) {
    inFile = std::tmpfile();
    ctx.out = out.stream();
    ctx.err = err.stream();
    ctx.in = inFile;
    ctx.renameHandler = renameImage;  // as the run sequence wires it
    ctx.startDir = fs::absolute(dir).lexically_normal().string();
    if (ctx.startDir.size() > 1 && ctx.startDir.back() == '/') ctx.startDir.pop_back();
    ctx.programDir = ctx.startDir == "/" ? "/" : ctx.startDir + "/";
}

TestContext::~TestContext() {
    ctx.zipLog.reset();
    ctx.changeLog.reset();
    ctx.scanLog.reset();
    if (inFile) std::fclose(inFile);
}

Bytes makeImage(std::size_t length, std::uint32_t seed, std::uint8_t prg, std::uint8_t chr, std::uint8_t flags6,
                std::uint8_t flags7) {
    Bytes b(length, 0);
    const std::uint8_t header[] = {'N', 'E', 'S', 0x1a, prg, chr, flags6, flags7};
    std::copy(header, header + std::min<std::size_t>(8, length), b.begin());
    std::mt19937 rng(seed);
    for (std::size_t i = 16; i < length; ++i) b[i] = static_cast<std::uint8_t>(rng());
    return b;
}

std::uint32_t referenceCrc(const std::uint8_t* data, std::size_t length, std::uint32_t previous) {
    std::uint32_t r = ~previous;
    for (std::size_t i = 0; i < length; ++i) {
        r ^= data[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    }
    return ~r;
}

std::uint32_t imageCrc(const Bytes& image) { return referenceCrc(image.data() + 16, image.size() - 16); }

std::string crcText(std::uint32_t crc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(crc));
    return buf;
}

std::string sha1Text(const Bytes& bytes) {
    std::string hex;
    char byte[3];
    for (std::uint8_t b : platform::sha1Of(bytes.data(), bytes.size())) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

std::string catalogueLine(std::uint32_t crc, const std::string& name, const std::string& letters, int mapper, int prg,
                          int chr) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08lx%s%03d %08x %08x %03d %03d ", static_cast<unsigned long>(crc),
                  letters.c_str(), mapper, 0u, 0u, prg, chr);
    return buf + name;
}

std::vector<ManifestLine> readManifest(const std::string& path) {
    std::vector<ManifestLine> lines;
    std::istringstream in(readFile(path));
    for (std::string text; std::getline(in, text);) {
        ManifestLine m;
        std::istringstream fields(text);
        for (std::string* field : {&m.path, &m.kind, &m.container, &m.crc, &m.name, &m.header})
            std::getline(fields, *field, '\t');
        lines.push_back(m);
    }
    return lines;
}

std::string binary(const std::string& name) { return std::string(YORBNES_BIN_DIR) + "/" + name; }

// Starts `program` with `args` in `cwd`, its standard streams on the three
// files; with a time limit, an alarm that outlives the exec ends it then.
static pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& inPath, const std::string& outPath, const std::string& errPath,
                          unsigned timeLimit = 0) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (timeLimit > 0) alarm(timeLimit);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// A wait status as a shell shows it: the exit status, or 128 + the signal.
static int shellStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input, unsigned timeLimit) {
    TempDir io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    writeFile(inPath, input);
    const pid_t pid = startProgram(program, args, cwd, inPath, outPath, errPath, timeLimit);
    RunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    pid_ = startProgram(program, args, cwd, "/dev/null", io_ / "out", io_ / "err");
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        finish();
    }
}

void Child::signal(int number) {
    if (pid_ > 0 && !reaped_) kill(pid_, number);
}

bool Child::ended() {
    if (reaped_) return true;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return pid_ <= 0;
    reaped_ = true;
    status_ = shellStatus(status);
    return true;
}

bool Child::stopped(double seconds) {
    bool stop = false;
    waitFor(
        [&] {
            int status = 0;
            const pid_t got = reaped_ ? -1 : waitpid(pid_, &status, WUNTRACED | WNOHANG);
            if (got != pid_) return reaped_;
            if (WIFSTOPPED(status)) return stop = true;
            reaped_ = true;
            status_ = shellStatus(status);
            return true;
        },
        seconds);
    return stop;
}

std::string Child::err() const { return readFile(io_ / "err"); }

RunResult Child::finish() {
    if (!reaped_ && pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = shellStatus(status);
    }
    RunResult r;
    r.status = status_;
    r.out = readFile(io_ / "out");
    r.err = readFile(io_ / "err");
    return r;
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        usleep(1000);
    }
    return true;
}

std::string installProgram(const std::string& dir) {
    const std::string target = dir + "/yorbnes";
    fs::copy_file(binary("yorbnes"), target, fs::copy_options::overwrite_existing);
    return target;
}

}  // namespace test
