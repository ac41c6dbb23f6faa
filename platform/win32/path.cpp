// Windows paths: '\\' and '/' both separate; an absolute path begins with a
// drive letter and a separator ("C:\") or with two separators (a UNC path,
// "\\server\share\", or a "\\?\" path).
#include "platform/path.h"

namespace platform {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

static bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string rootFolder() { return "C:\\"; }

}  // namespace platform
