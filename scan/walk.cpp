// The directory walk: hands every file of the current directory to the
// candidate handler and, in the modes that include subfolders, walks each
// subfolder from inside it, so that every name handed on is a bare name.
#include "scan/walk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "core/progress.h"
#include "core/view.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "scan/candidate.h"
#include "scan/speculative_read.h"
#include "scan/readahead.h"

namespace {

// Files parked by the rename engine carry this text; the second pass
// handles only them.
constexpr const char* kSecondPassMarker = "{Yorb}";

bool descendsIntoSubdirectories(const RunContext& ctx) {
    return ctx.options.listd || ctx.options.scand || ctx.options.moveit || ctx.options.headersd ||
           ctx.options.exportRun;
}

// True when a marker file that excludes the current directory opens. Only
// a regular file opens, so a FIFO or device of that name counts as absent.
bool hasNoscanMarker() {
    const std::string markers[] = {"_noscan.Yorb", std::string("_noscan.") + profile::kProgramName};
    for (const std::string& marker : markers) {
        if (std::FILE* f = platform::openFile(marker, "r")) {
            std::fclose(f);
            return true;
        }
    }
    return false;
}

// Makes `saved` current again after a subfolder was entered. When the
// parent's path could not be taken (too long for the system), the way
// back is "..": an entered folder is a real one, never a link. Returns the
// folder now current.
std::string leaveSubdirectory(const std::string& saved) {
    if (!saved.empty() && platform::setCurrentDirectory(saved)) return saved;
    platform::setCurrentDirectory("..");
    return platform::currentDirectory();
}

void walkFolder(RunContext& ctx, const std::string& dir, const std::string& shown);

void walkSubdirectory(RunContext& ctx, const std::string& dir, const std::string& name) {
    const std::string saved = currentFolder(ctx);
    const std::string path = platform::joinPath(dir, name);
    std::fprintf(ctx.out, "Scanning %s%c*%s\n", path.c_str(), platform::kSeparator, ctx.extensionList.c_str());

    // A failed change leaves the current directory where it was.
    if (!platform::setCurrentDirectory(path)) {
        const int error = errno;
        std::fprintf(ctx.err, "Cannot enter %s: %s\n", path.c_str(), std::strerror(error));
        noteFailure(ctx);
        return;
    }
    ctx.walkHere = platform::currentDirectory();

    if (hasNoscanMarker()) {
        if (!ctx.options.quiet) std::fprintf(ctx.out, "Skipping %s (noscan file found)\n", path.c_str());
    } else {
        progressEnterFolder(ctx, name);
        walkFolder(ctx, ".", path);
        progressLeaveFolder(ctx);
    }
    ctx.walkHere = leaveSubdirectory(saved);
}

// The second pass handles only the files the first one parked.
bool handledThisPass(const RunContext& ctx, const platform::DirEntry& entry) {
    return !ctx.secondPass || entry.name.find(kSecondPassMarker) != std::string::npos;
}

// Whether anything is read ahead: by workers, or by read hints.
bool readsAhead(const RunContext& ctx) { return ctx.threads > 1 || ctx.readAheadDepth > 0; }

// The files of the listing the run passes over unread (ctx.passOver), each
// asked once, before anything of the folder is read.
std::vector<bool> passedOver(RunContext& ctx, const std::vector<platform::DirEntry>& entries) {
    std::vector<bool> passed(entries.size(), false);
    if (!ctx.passOver) return passed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const platform::DirEntry& entry = entries[i];
        if (entry.isDirectory || !handledThisPass(ctx, entry)) continue;
        passed[i] = ctx.passOver(ctx, slashedPathFromStart(ctx, entry.name));
    }
    return passed;
}

std::vector<ReadAhead::Item> readAheadItems(const RunContext& ctx, const std::vector<platform::DirEntry>& entries,
                                            const std::vector<bool>& passed) {
    std::vector<ReadAhead::Item> items(entries.size());
    if (!readsAhead(ctx)) return items;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const platform::DirEntry& entry = entries[i];
        items[i].name = entry.name;
        items[i].length = entry.size;
        items[i].wanted = !entry.isDirectory && !passed[i] && handledThisPass(ctx, entry) &&
                          readablePath(ctx, entry.name) == entry.name && worthReadingAhead(ctx, entry.name, entry.size);
    }
    return items;
}

// Workers read by absolute path: the main thread changes folders as it walks.
std::string absoluteFolder(const RunContext& ctx, const std::string& dir) {
    if (platform::isAbsolutePath(dir)) return dir;
    const std::string current = currentFolder(ctx);
    if (current.empty()) return current;
    return dir == "." ? current : platform::joinPath(current, dir);
}

// A run that may write into the collection first clears each folder it
// lists of the temporaries and move notes of killed runs, from the listing
// itself; a dry run changes nothing.
void clearLeftovers(const RunContext& ctx, const std::string& dir, std::vector<platform::DirEntry>& entries) {
    if (!changesCollection(ctx.options) || ctx.options.dryRun) return;
    const std::string folder = absoluteFolder(ctx, dir);
    if (!folder.empty()) platform::removeListedLeftovers(folder, entries);
}

// Walks `dir`; `shown` names it in a message when it cannot be read.
void walkFolder(RunContext& ctx, const std::string& dir, const std::string& shown) {
    std::vector<platform::DirEntry> entries;
    if (!platform::listDirectory(dir, entries, ctx.threads)) {
        const int error = errno;
        std::fprintf(ctx.err, "Cannot read %s: %s\n", shown.c_str(), std::strerror(error));
        noteFailure(ctx);
        return;
    }
    clearLeftovers(ctx, dir, entries);
    applyDryRunView(ctx, dir, entries);

    const std::vector<bool> passed = passedOver(ctx, entries);
    const std::string folder = readsAhead(ctx) ? absoluteFolder(ctx, dir) : std::string();
    ReadAhead ahead(ctx, folder, readAheadItems(ctx, entries, passed), ctx.threads - 1, ctx.readAheadDepth);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const platform::DirEntry& entry = entries[index];
        ctx.readAhead = ahead.take(index);
        // An interrupted run hands on no further file: the file in hand has
        // been finished, and the run goes on to its reports and state.
        if (platform::interruptSignal() != 0) break;
        if (!entry.isDirectory) {
            if (!handledThisPass(ctx, entry) || passed[index]) continue;
            platform::pauseForTest("candidate", entry.name);
            handleCandidate(ctx, entry.name, entry.size);  // hidden files too
            if (ctx.unreadable && ctx.counts.candidateNotRead) ctx.unreadable(ctx, slashedPathFromStart(ctx, entry.name));
            progressFileHandled(ctx);
            continue;
        }
        ctx.readAhead = nullptr;
        if (!descendsIntoSubdirectories(ctx) || entry.hidden) continue;
        // The undo journal's kept copies are the program's own, never the collection.
        if (shown == "." && entry.name == kKeptCopiesFolder) continue;
        // An export copies the collection, never the copies a rename set aside.
        if (shown == "." && ctx.options.exportRun && entry.name == kDupesFolder) continue;
        ahead.pause();
        walkSubdirectory(ctx, dir, entry.name);
        ahead.resume();
    }
    ctx.readAhead = nullptr;
}

}  // namespace

void walkDirectory(RunContext& ctx, const std::string& dir) {
    // The walk's names are of the current folder: only "." is known by it.
    ctx.walkHere = dir == "." ? platform::currentDirectory() : std::string();
    walkFolder(ctx, dir, dir);
    ctx.walkHere.clear();
}
