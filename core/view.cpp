// The collection as this run has changed it: the disk, with a dry run's
// notes of what it would have created and removed laid over it, and the
// dry run's lines that tell those changes.
#include "core/view.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/context.h"

namespace {

// Lays the notes in ctx.view over the disk: the note functions fill two collections, created and
// removed, and the queries consult them before they turn to the platform layer. Both collections
// are keyed by viewKey, so different spellings of one path meet in one note. A name can stand in
// both at once, when it was moved away and later created again; created then wins, so a query has
// to look there first. Without notes the queries fall through to the disk or leave their input as
// it is.
constexpr char kSep = platform::kSeparator;

std::string viewKey(const std::string& name) { return platform::comparableName(absoluteName(name)); }

bool viewEmpty(const CollectionView& v) { return v.created.empty() && v.removed.empty(); }

// Notes in the dry run's view that `name` would now be `created`.
void noteCreated(RunContext& ctx, const std::string& name, CollectionView::Created created) {
    // A record carried over from an earlier move gets its new path here, while its origin and size
    // stay. A key that is also in removed is left there, because created is looked up first.
    created.path = absoluteName(name);
    ctx.view.created[viewKey(name)] = created;
}

// A name as a dry run's line shows it: as the journal would record it, with
// the system's separator between folders.
std::string shownName(const RunContext& ctx, const std::string& name) {
    std::string shown = startRelativeName(ctx, name);
    std::replace(shown.begin(), shown.end(), '/', kSep);
    return shown;
}

void tell(RunContext& ctx, const std::string& line) { std::fprintf(ctx.out, "%s\n", line.c_str()); }

// `joined` (absolute, unless the current folder was unknown) without "."
// and ".." levels.
std::string withoutDotLevels(const std::string& joined) {
    const std::size_t root = platform::rootLength(joined);
    std::vector<std::string_view> levels;
    std::size_t at = root;
    while (at <= joined.size()) {
        std::size_t end = platform::findSeparator(joined, at);
        if (end == std::string::npos) end = joined.size();
        const std::string_view level = std::string_view(joined).substr(at, end - at);
        if (level == "..") {
            if (!levels.empty()) levels.pop_back();
        } else if (!level.empty() && level != ".") {
            levels.push_back(level);
        }
        at = end + 1;
    }
    std::string path = root == 0 ? platform::rootFolder() : joined.substr(0, root);
    path.reserve(joined.size() + 1);
    for (const std::string_view level : levels) {
        if (!platform::isSeparator(path.back())) path += kSep;
        path += level;
    }
    return path;
}

}  // namespace

std::string absoluteName(const std::string& name) { return withoutDotLevels(platform::absolutePath(name)); }

std::string absoluteName(const std::string& name, const std::string& current) {
    return withoutDotLevels(platform::absolutePath(name, current));
}

std::string containingFolder(const std::string& name) {
    const std::string absolute = absoluteName(name);
    const std::size_t slash = platform::findLastSeparator(absolute);
    const std::size_t root = platform::rootLength(absolute);
    if (slash == std::string::npos || root == 0) return platform::rootFolder();
    // The last separator can be part of the root itself: with a root of one character, "/a" has it
    // at 0 and gives "/", while "/a/b" has it at 2 and gives "/a".
    return slash < root ? absolute.substr(0, root) : absolute.substr(0, slash);
}

std::string startRelativeName(const RunContext& ctx, const std::string& name) {
    const std::string path = absoluteName(name);
    const std::string start = absoluteName(ctx.startDir);
    if (path == start) return ".";
    const std::string prefix = platform::withSeparator(start);
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

bool nameTaken(const RunContext& ctx, const std::string& name) {
    const CollectionView& v = ctx.view;
    if (!viewEmpty(v)) {
        const std::string key = viewKey(name);
        // The order matters: after a is moved to b and c to a, the name a is in both collections,
        // and it is taken.
        if (v.created.count(key)) return true;
        if (v.removed.count(key)) return false;
    }
    return platform::fileExists(name);
}

int containingFolderError(const RunContext& ctx, const std::string& path) {
    const std::string folder = containingFolder(path);
    const CollectionView& v = ctx.view;
    if (!viewEmpty(v)) {
        const std::string key = viewKey(folder);
        // A noted file in the folder's place is an error of its own, different from a folder that
        // is gone.
        if (const auto it = v.created.find(key); it != v.created.end())
            return it->second.folder ? 0 : platform::kNotAFolderError;
        if (v.removed.count(key)) return ENOENT;
    }
    return platform::folderError(folder);
}

int moveTargetError(const RunContext& ctx, const std::string& path) {
    return platform::canHoldName(path) ? containingFolderError(ctx, path) : platform::kNameNotHeld;
}

void applyDryRunView(const RunContext& ctx, const std::string& dir, std::vector<platform::DirEntry>& entries) {
    const CollectionView& v = ctx.view;
    if (viewEmpty(v)) return;
    const std::string folder = absoluteName(dir);
    const std::string prefix = platform::comparableName(platform::withSeparator(folder));
    auto inFolder = [&](const std::string& key) {
        // Direct children only: the key must begin with the folder and its separator and hold no
        // further separator after them.
        return key.compare(0, prefix.size(), prefix) == 0 && key.find(kSep, prefix.size()) == std::string::npos;
    };
    // An entry goes only when its name was given up and not filled again.
    std::erase_if(entries, [&](const platform::DirEntry& e) {
        const std::string key = platform::comparableName(prefix + e.name);
        return v.removed.count(key) && !v.created.count(key);
    });
    for (const auto& [key, made] : v.created) {
        // Only files: a folder the run would make holds nothing to walk.
        if (made.folder || !inFolder(key)) continue;
        const std::string name = made.path.substr(prefix.size());
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const platform::DirEntry& e) {
            return platform::comparableName(e.name) == name;
        });
        if (name.empty() || listed) continue;
        platform::DirEntry entry;
        entry.name = name;
        entry.size = made.size;
        entry.hidden = name[0] == '.';
        entries.push_back(entry);
    }
    // The noted files were appended at the end; sorting gives them the place their names have
    // among the entries from the disk.
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
}

std::string readablePath(const RunContext& ctx, const std::string& name) {
    const CollectionView& v = ctx.view;
    if (v.created.empty()) return name;
    const auto it = v.created.find(viewKey(name));
    // An empty origin marks a folder or a file the run would have written itself: there are no
    // other bytes to point to, so the name is returned unchanged.
    return it == v.created.end() || it->second.origin.empty() ? name : it->second.origin;
}

void wouldMove(RunContext& ctx, const std::string& from, const std::string& to) {
    tell(ctx, "Would move " + shownName(ctx, from) + " to " + shownName(ctx, to));
    CollectionView& v = ctx.view;
    const std::string fromKey = viewKey(from);
    CollectionView::Created moved;
    if (auto it = v.created.find(fromKey); it != v.created.end()) {
        moved = it->second;
        v.created.erase(it);
    } else {
        moved.origin = absoluteName(from);
        moved.size = platform::fileSize(from);
    }
    v.removed.insert(fromKey);
    noteCreated(ctx, to, moved);
}

void wouldMakeFolder(RunContext& ctx, const std::string& folder) {
    tell(ctx, "Would make folder " + shownName(ctx, folder));
    CollectionView::Created made;
    made.folder = true;
    noteCreated(ctx, folder, made);
}

void wouldWriteFile(RunContext& ctx, const std::string& path, std::uint64_t size) {
    tell(ctx, "Would write " + shownName(ctx, path));
    CollectionView::Created written;
    written.size = size;
    noteCreated(ctx, path, written);
}

void wouldRepairHeader(RunContext& ctx, const std::string& path) {
    tell(ctx, "Would repair the header of " + shownName(ctx, path));
}
