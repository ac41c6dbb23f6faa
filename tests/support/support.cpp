/*
 * Helpers the tests share: scratch folders, file reading and writing, generated images and
 * catalogue lines, and ways to run the built programs and read back what they printed. A typical
 * path is TempDir for a folder, makeImage and catalogueLine for its content, installProgram and
 * run for the program, then readOutputs to fill a RunResult. Expected texts are compared after
 * portableText and withoutRunTime have taken out what differs between platforms and runs.
 * TestContext serves tests that call the code in-process, with Capture files standing in for the
 * output streams.
 */
#include "support/support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/path.h"
#include "platform/sha1.h"
#include "rename/engine.h"

namespace fs = std::filesystem;

namespace test {

// create_directory returns false for a name already taken, so a folder is accepted only when this
// call made it, and parallel test processes cannot end up sharing one. After 100 failed names it
// throws.
TempDir::TempDir() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 rng(seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "yorbnes-test-";
        // The - 1 keeps the terminating NUL of the array out of the draw.
        for (int i = 0; i < 8; ++i) name += letters[rng() % (sizeof letters - 1)];
        std::error_code ec;
        if (fs::create_directory(base / name, ec)) {
            path_ = (base / name).generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // Errors go into ec because an exception leaving a destructor would end the test process.
    std::error_code ec;
    // Leave folders made unwritable by a test removable again.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// The working directory belongs to the whole process, so relative paths in all threads change
// meaning until the destructor restores it.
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

// A file that cannot be opened reads as "", the same as an empty one; use exists() to tell them
// apart.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// "Done in 0:07: 2 identified" becomes "Done in m:ss: 2 identified", and 1:02:03 is replaced
// likewise. A malformed time such as 75:00 does not match and stays, so a comparison still exposes
// it.
std::string withoutRunTime(const std::string& err) {
    // m:ss below an hour, h:mm:ss from then on.
    static const std::regex closing("(Done in|Stopped after) (?:[1-9][0-9]*:[0-5][0-9]|[1-5]?[0-9]):[0-5][0-9]: ");
    std::string result;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // The newline is set aside and put back, so a text that ends without one still does.
        const bool ended = !line.empty() && line.back() == '\n';
        if (ended) line.pop_back();
        std::smatch m;
        // match_continuous accepts a match only at the start of the line; the same words further
        // along are left alone.
        if (std::regex_search(line, m, closing, std::regex_constants::match_continuous))
            line = m[1].str() + " m:ss: " + m.suffix().str();
        result += line + (ended ? "\n" : "");
        at = end;
    }
    return result;
}

// Gives the last line without its newline, or "" when the text does not end in one: "a\nb\n" gives
// "b". For "\n" alone, size() - 2 wraps to npos, rfind finds index 0, and substr starts at the end
// of the text and yields "".
std::string lastLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') return "";
    const std::size_t start = text.rfind('\n', text.size() - 2);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, text.size() - 1 - from);
}

std::string portableText(std::string text) {
#ifdef _WIN32
    // Compacts in place: kept never passes i, so no character is overwritten before it is read. A
    // '\r' without a following '\n' stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[kept++] = text[i] == '\\' ? '/' : text[i];
    }
    text.resize(kept);
#endif
    return text;
}

std::string readText(const std::string& path) { return portableText(readFile(path)); }

// symlink_status does not follow links, so a dangling link counts as existing.
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

void makeDirs(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
    // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

// A file of our own rather than tmpfile(): the Windows runtime's tmpfile
// fails now and then when several test processes ask at once.
Capture::Capture() : file_(std::fopen((dir_ / "stream").c_str(), "w+b")) {
    // The initialiser above uses dir_, so dir_ must stay declared before file_ in the class.
    if (!file_) throw std::runtime_error("cannot open a file in " + dir_.path());
}
// The file is closed before the members are destroyed, since Windows does not remove a folder
// holding an open file.
Capture::~Capture() {
    if (file_) std::fclose(file_);
}
std::string Capture::text() const {
    // ftell gives the full length only while the position is at the end. The final fseek restores
    // that, and it is also what C requires between reading and writing on one stream.
    std::fflush(file_);
    long end = std::ftell(file_);
    std::string s(static_cast<std::size_t>(end), '\0');
    std::rewind(file_);
    std::size_t got = std::fread(s.data(), 1, s.size(), file_);
    s.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return portableText(s);
}

Candidate plainCandidate(const std::string& name, std::uint64_t length) {
    Candidate candidate;
    candidate.fileName = name;
    candidate.length = length;
    return candidate;
}

Candidate unpackedCandidate(const RunContext& ctx, const std::string& archiveName, std::uint64_t length) {
    Candidate candidate = plainCandidate(archiveName, length);
    candidate.fromArchive = true;
    // Takes the pointer held at this moment, so the image must be loaded before the call.
    candidate.bytes = ctx.image.data.get();
    return candidate;
}

TestContext::TestContext(const std::string& dir) {
    ctx.out = out.stream();
    ctx.err = err.stream();
    ctx.in = inFile;
    ctx.renameHandler = renameImage;  // as the run sequence wires it
    // startDir is absolute, so a later ChangeDir does not affect it, and has no trailing
    // separator, while the other folders end in one.
    ctx.startDir = platform::withoutSeparator(fs::absolute(dir).lexically_normal().make_preferred().string());
    ctx.programDir = platform::withSeparator(ctx.startDir);
    ctx.stateDir = ctx.configDir = ctx.programDir;
}

TestContext::~TestContext() {
    // The logs go first, while the captures and the rest of the context still exist.
    ctx.zipLog.reset();
    ctx.changeLog.reset();
    ctx.scanLog.reset();
}

// The same length and seed give the same bytes on every platform, as the standard fixes mt19937's
// sequence. Bytes 8 to 15 stay zero and the payload starts at 16, so 16400 bytes carry 16384 of
// payload. Lengths below 8 cut the header short.
Bytes makeImage(std::size_t length, std::uint32_t seed, std::uint8_t prg, std::uint8_t chr, std::uint8_t flags6,
                std::uint8_t flags7) {
    Bytes b(length, 0);
    const std::uint8_t header[] = {'N', 'E', 'S', 0x1a, prg, chr, flags6, flags7};
    std::copy(header, header + std::min<std::size_t>(8, length), b.begin());
    std::mt19937 rng(seed);
    for (std::size_t i = 16; i < length; ++i) b[i] = static_cast<std::uint8_t>(rng());
    return b;
}

// Bit-by-bit CRC-32, independent of any table. Passing an earlier result as previous continues it
// over the next block; 0 starts afresh, and an empty block returns previous unchanged.
std::uint32_t referenceCrc(const std::uint8_t* data, std::size_t length, std::uint32_t previous) {
    std::uint32_t r = ~previous;
    for (std::size_t i = 0; i < length; ++i) {
        r ^= data[i];
        // 0u - (r & 1u) is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch.
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    }
    return ~r;
}

// Leaves out the 16 header bytes, so images differing only there share a CRC. The image must have
// at least 16 bytes, or the subtraction wraps.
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
    // The name is appended outside buf, so its length is not bound by the 64 bytes. No newline is
    // added.
    return buf + name;
}

// Fields are separated by tabs; missing ones at the end stay empty and extra ones are ignored.
std::vector<ManifestLine> readManifest(const std::string& path) {
    std::vector<ManifestLine> lines;
    std::istringstream in(readText(path));
    for (std::string text; std::getline(in, text);) {
        ManifestLine m;
        std::istringstream fields(text);
        for (std::string* field : {&m.path, &m.kind, &m.container, &m.crc, &m.name, &m.header})
            std::getline(fields, *field, '\t');
        lines.push_back(m);
    }
    return lines;
}

std::string binary(const std::string& name) { return std::string(YORBNES_BIN_DIR) + "/" + programFile(name); }

// A relative target is stored as given and resolves from the link's own folder. Windows
// distinguishes links to folders from links to files, hence toFolder.
std::error_code makeLink(const fs::path& target, const fs::path& path, bool toFolder) {
    std::error_code error;
    if (toFolder)
        fs::create_directory_symlink(target, path, error);
    else
        fs::create_symlink(target, path, error);
    return error;
}

void readOutputs(RunResult& r, const std::string& outPath, const std::string& errPath) {
    r.rawOut = readFile(outPath);
    r.out = portableText(r.rawOut);
    r.err = readText(errPath);
}

std::string Child::err() const { return readText(io_ / "err"); }

RunResult runGenerator(std::vector<std::string> args, const std::string& cwd) {
#ifndef _WIN32
    args.insert(args.begin(), "--case-twins");
#endif
    return run(binary("yorbnes-gen"), args, cwd);
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string installProgram(const std::string& dir) {
    const std::string target = dir + "/" + programFile("yorbnes");
    fs::copy_file(binary("yorbnes"), target, fs::copy_options::overwrite_existing);
    return target;
}

std::string tracer() {
    // Worked out once per process. An installed strace may still be forbidden to trace, so it is
    // tried on a trivial program first; "" means tracing is unavailable.
    static const std::string usable = [] {
        const char* emulator = std::getenv("YORBNES_TEST_EMULATOR");
        if (emulator != nullptr && *emulator != '\0') return std::string();
        const std::string strace = findTool({"strace"});
        if (strace.empty()) return strace;
        TempDir here;
        return run(strace, {"-f", "-o", "/dev/null", findTool({"true"})}, here.path()).status == 0 ? strace
                                                                                                   : std::string();
    }();
    return usable;
}

RunResult runTraced(const std::string& program, const std::vector<std::string>& traceOptions,
                    const std::vector<std::string>& args, const std::string& cwd, const std::string& tracePath) {
    // strace takes its own options before the program's name, and whatever follows the name goes
    // to the program. Needs a non-empty tracer().
    std::vector<std::string> words{"-f", "-o", tracePath};
    words.insert(words.end(), traceOptions.begin(), traceOptions.end());
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return run(tracer(), words, cwd);
}

std::map<std::string, int> callCounts(const std::string& trace, const std::vector<std::string>& calls) {
    std::map<std::string, int> counts;
    std::istringstream lines(trace);
    // The optional number is the process id that -f puts in front: "1234 read(3, " counts as read.
    // A "<... read resumed>" line does not match, so a call split over two lines counts once.
    const std::regex call(R"(^(\d+ +)?([a-z0-9_]+)\()");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, call) && std::find(calls.begin(), calls.end(), m[2].str()) != calls.end())
            ++counts[m[2].str()];
    return counts;
}

std::string findTool(std::initializer_list<const char*> names) {
#ifdef _WIN32
    (void)names;
    return {};
#else
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    for (const char* name : names) {
        // With "/usr/bin:/bin", start goes 0, 9, 14 and stops beyond size 13. Empty entries are
        // skipped by end > start. An earlier name wins over a later one, wherever in PATH they
        // lie.
        for (std::size_t start = 0; start <= folders.size();) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
            std::error_code ec;
            if (end > start && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
            start = end + 1;
        }
    }
    return {};
#endif
}

}  // namespace test
