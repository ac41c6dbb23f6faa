// Where a path really leads, and whether it lies in a folder: what undo's
// reach and the export's destination are judged by.
#include "rename/resolved_path.h"

#include <algorithm>

#include "core/view.h"
#include "platform/fs.h"
#include "platform/path.h"

// Where `name` really leads: its existing part resolved (links, "..",
// and on Windows reparse points), the part that does not exist yet joined
// to it. With `followLast` false the last name itself is not followed: a
// move renames a link, never what it points to.
std::string resolvedName(const std::string& name, bool followLast) {
    const std::string path = platform::absolutePath(name);
    const std::size_t root = platform::rootLength(path), slash = platform::findLastSeparator(path);
    const std::string last = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    const bool plainName = !last.empty() && last != "." && last != "..";
    if (followLast || !plainName || path.size() <= root) {
        const std::string real = platform::finalPath(path);
        if (!real.empty() || path.size() <= root || slash == std::string::npos) return real.empty() ? path : real;
    }
    const std::string folder = resolvedName(path.substr(0, std::max(slash, root)));
    if (last == "..") return absoluteName(platform::joinPath(folder, ".."));
    return plainName ? platform::joinPath(folder, last) : folder;
}

// Whether `path` (resolved) lies below `folder` (resolved).
bool liesIn(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string prefix = platform::comparableName(platform::withSeparator(folder));
    const std::string name = platform::comparableName(path);
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}
