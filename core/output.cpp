// Placement of output files: logs and reports in the start folder, the state
// file beside the executable, the root folder as the last resort. Every
// write to them is checked, and a failure told once per file.
#include "core/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/context.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/places.h"

namespace {

constexpr std::size_t kPathLimit = 512;  // longer paths are refused, never cut

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// folder + name (+ ".txt" unless the name has an extension of its own, as
// "NESMiss.dat" has).
std::string textPath(std::string folder, std::string_view name) {
    folder = platform::withSeparator(folder.empty() ? std::string(1, platform::kSeparator) : folder);
    folder += name;
    if (!contains(name, ".")) folder += ".txt";
    return folder;
}

bool usablePath(const std::string& path) { return !path.empty() && path.size() < kPathLimit; }

std::FILE* openChecked(const std::string& path, const char* mode) {
    if (!usablePath(path)) return nullptr;
    return platform::openFile(path, mode);
}

bool openReplacedChecked(const std::string& path, platform::ReplacedFile& file) {
    return usablePath(path) && file.open(path);
}

// The name a log is told by: its file name on disk.
std::string logFileName(std::string_view name) { return textPath("", name).substr(1); }

// Says once per log that a write to it failed.
void noteLogFailure(RunContext& ctx, std::string_view name, int error) {
    const std::string file = logFileName(name);
    auto& said = ctx.failedWrites;
    if (std::find(said.begin(), said.end(), file) != said.end()) return;
    said.push_back(file);
    reportWriteFailure(ctx, file, error, false);
}

}  // namespace

std::string outputPath(const RunContext& ctx, std::string_view name) {
    std::string path = contains(name, ".db") ? ctx.stateDir + std::string(name) : textPath(ctx.startDir, name);
    return path.size() < kPathLimit ? path : std::string();
}

// Notes a file opened for appending, for the read-ahead (see appendedFiles).
static std::FILE* noteAppended(RunContext& ctx, std::FILE* f, const char* mode) {
    platform::FileIdentity identity;
    if (f && mode[0] == 'a' && platform::identifyStream(f, identity)) ctx.appendedFiles.push_back(identity);
    return f;
}

// A dry run reads what it needs but writes no file at all.
static bool writes(const char* mode) { return mode[0] != 'r' || std::strchr(mode, '+') != nullptr; }

std::FILE* openOutputFile(RunContext& ctx, std::string_view name, const char* mode) {
    if (ctx.options.dryRun && writes(mode)) return nullptr;
    if (contains(name, ".db")) return openChecked(outputPath(ctx, name), mode);
    errno = 0;
    if (std::FILE* f = openChecked(outputPath(ctx, name), mode)) return noteAppended(ctx, f, mode);
    const int error = errno != 0 ? errno : ENAMETOOLONG;
    const std::string fallback = textPath(platform::rootFolder(), name);
    std::FILE* f = openChecked(fallback, mode);
    if (f) std::fprintf(ctx.err, "Using default log: %s\n", fallback.c_str());
    // A file to be written that has nowhere to go leaves the run's work undone.
    if (!f && mode[0] != 'r') noteLogFailure(ctx, name, error);
    return noteAppended(ctx, f, mode);
}

std::FILE* openCollectionLog(RunContext& ctx, std::string_view name) {
    if (ctx.options.dryRun) return nullptr;
    const std::string path = outputPath(ctx, name);
    if (path.empty()) errno = ENAMETOOLONG;
    return noteAppended(ctx, path.empty() ? nullptr : platform::openFile(path, "a"), "a");
}

bool openReplacedFile(RunContext& ctx, std::string_view name, platform::ReplacedFile& file) {
    if (ctx.options.dryRun) return file.openDiscarded();
    file.writeAsText(!contains(name, ".db"));
    if (contains(name, ".db")) {
        (void)platform::makeDirectories(ctx.stateDir);  // a user's state folder is made when first written
        return openReplacedChecked(outputPath(ctx, name), file);
    }
    errno = 0;
    if (openReplacedChecked(outputPath(ctx, name), file)) return true;
    const int error = errno != 0 ? errno : ENAMETOOLONG;
    const std::string fallback = textPath(platform::rootFolder(), name);
    if (!openReplacedChecked(fallback, file)) {
        noteLogFailure(ctx, name, error);
        return false;
    }
    std::fprintf(ctx.err, "Using default log: %s\n", fallback.c_str());
    return true;
}

bool closeReplacedFile(RunContext& ctx, platform::ReplacedFile& file) {
    if (file.commit()) return true;
    reportWriteFailure(ctx, file.target(), file.error(), file.hadOldFile() && !file.damaged());
    return false;
}

void reportWriteFailure(RunContext& ctx, const std::string& path, int error, bool oldFileKept) {
    noteFailure(ctx);
    std::fprintf(ctx.err, "Error writing %s: %s%s\n", path.c_str(), std::strerror(error),
                 oldFileKept ? " (old file kept)" : "");
}

void writeLogV(RunContext& ctx, std::FILE* log, std::string_view name, const char* format, va_list args) {
    if (!log) return;
    errno = 0;
    const int written = std::vfprintf(log, format, args);
    if (written < 0 || std::ferror(log)) noteLogFailure(ctx, name, errno != 0 ? errno : EIO);
}

void writeLog(RunContext& ctx, std::FILE* log, std::string_view name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLogV(ctx, log, name, format, args);
    va_end(args);
}

void closeLog(RunContext& ctx, FilePtr& log, std::string_view name) {
    if (!log) return;
    errno = 0;
    const bool failed = std::ferror(log.get()) != 0;
    const int closed = std::fclose(log.release());
    if (closed != 0 || failed) noteLogFailure(ctx, name, errno != 0 ? errno : EIO);
}

std::string currentFolder(const RunContext& ctx) {
    return ctx.walkHere.empty() ? platform::currentDirectory() : ctx.walkHere;
}

// The file's path from the start folder: the walk hands on bare names from
// inside the folder it is walking.
std::string pathFromStart(const RunContext& ctx, const std::string& fileName) {
    const std::string here = currentFolder(ctx);
    const std::string& start = ctx.startDir;
    if (here.size() > start.size() && here.compare(0, start.size(), start) == 0 &&
        (platform::isSeparator(here[start.size()]) || platform::isSeparator(start.back()))) {
        std::string folder = here.substr(start.size());
        if (platform::isSeparator(folder.front())) folder.erase(0, 1);
        return platform::joinPath(folder, fileName);
    }
    return fileName;
}

std::string slashedPathFromStart(const RunContext& ctx, const std::string& fileName) {
    std::string path = pathFromStart(ctx, fileName);
    std::replace(path.begin(), path.end(), platform::kSeparator, '/');
    return path;
}
