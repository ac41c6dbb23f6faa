// Paths: the parts every system shares, built on its separators.
#include "platform/path.h"

#include "platform/fs.h"

namespace platform {

std::string withSeparator(std::string folder) {
    // Testing for empty first keeps back() defined and stops "" from turning into the root "/".
    if (!folder.empty() && !isSeparator(folder.back())) folder += kSeparator;
    return folder;
}

std::string withoutSeparator(std::string folder) {
    // Drops one separator at most: "a//" becomes "a/", while a lone "/" stays the root.
    if (folder.size() > 1 && isSeparator(folder.back())) folder.pop_back();
    return folder;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // When the current folder is unknown, absolutePath passes "" here and so gets its relative
    // path back unchanged.
    if (folder.empty()) return name;
    return withSeparator(folder) + name;
}

std::string absolutePath(const std::string& path) {
    if (isAbsolutePath(path)) return path;
    return joinPath(currentDirectory(), path);
}

std::string absolutePath(const std::string& path, const std::string& current) {
    return isAbsolutePath(path) ? path : joinPath(current, path);
}

std::string folderPart(const std::string& path) {
    const std::size_t cut = findLastSeparator(path);
    // The separator stays so that a name can be appended directly: for "a/b" the cut is 1, giving
    // "a/".
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace platform
