// The directory walk: hands every file of the current directory to the
// candidate handler and, in the modes that include subfolders, walks each
// subfolder from inside it, so that every name handed on is a bare name.
#include "scan/walk.h"

#include <cstdio>
#include <vector>

#include "core/context.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "scan/candidate.h"

namespace {

// Files parked by the rename engine carry this text; the second pass
// handles only them.
constexpr const char* kSecondPassMarker = "{Yorb}";

bool descendsIntoSubdirectories(const RunContext& ctx) {
    return ctx.options.listd || ctx.options.scand || ctx.options.moveit;
}

// True when a marker file that excludes the current directory opens.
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
// back is "..": an entered folder is a real one, never a link.
void leaveSubdirectory(const std::string& saved) {
    if (saved.empty() || !platform::setCurrentDirectory(saved)) platform::setCurrentDirectory("..");
}

void walkSubdirectory(RunContext& ctx, const std::string& dir, const std::string& name) {
    const std::string saved = platform::currentDirectory();
    const std::string path = dir + platform::kSeparator + name;
    std::fprintf(ctx.out, "Scanning %s%c*%s\n", path.c_str(), platform::kSeparator, ctx.extensionList.c_str());

    // A failed change leaves the current directory where it was.
    if (!platform::setCurrentDirectory(path)) return;

    if (hasNoscanMarker()) {
        if (!ctx.options.quiet) std::fprintf(ctx.out, "Skipping %s (noscan file found)\n", path.c_str());
    } else {
        walkDirectory(ctx, ".");
    }
    leaveSubdirectory(saved);
}

}  // namespace

void walkDirectory(RunContext& ctx, const std::string& dir) {
    std::vector<platform::DirEntry> entries;
    if (!platform::listDirectory(dir, entries)) return;

    for (const platform::DirEntry& entry : entries) {
        // An interrupted run hands on no further file: the file in hand has
        // been finished, and the run goes on to its reports and state.
        if (platform::interruptSignal() != 0) return;
        if (!entry.isDirectory) {
            if (ctx.secondPass && entry.name.find(kSecondPassMarker) == std::string::npos) continue;
            handleCandidate(ctx, entry.name, entry.size);  // hidden files too
            continue;
        }
        if (!descendsIntoSubdirectories(ctx) || entry.hidden) continue;
        walkSubdirectory(ctx, dir, entry.name);
    }
}
