// Windows paths: '\\' and '/' both separate; an absolute path begins with a
// drive letter and a separator ("C:\") or with two separators (a UNC path,
// "\\server\share\", or a "\\?\" path).
#include "platform/path.h"

#include <cctype>
#include <cstring>

namespace platform {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t findSeparator(const std::string& path, std::size_t from) {
    for (std::size_t i = from; i < path.size(); ++i)
        if (isSeparator(path[i])) return i;
    return std::string::npos;
}

std::size_t findLastSeparator(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1])) return i - 1;
    return std::string::npos;
}

static bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

// The device names, which Windows finds in every folder, with any extension.
static bool isDeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (stem == device) return true;
    // COM1-COM9, LPT1-LPT9, and the superscript digits ¹²³ Windows counts too.
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

static bool canHoldComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return true;
    if (name.back() == '.' || name.back() == ' ') return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c)) return false;
    return !isDeviceName(name);
}

bool canHoldName(const std::string& path) {
    // The root of an absolute path ("C:\", "\\server\share\") names no file;
    // everything after it does. A relative name holding a colon ("a:b.nes")
    // is refused: Windows would read it as a path on drive A:.
    std::size_t start = rootLength(path);
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        if (!canHoldComponent(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

std::size_t rootLength(const std::string& path) {
    if (!isAbsolutePath(path)) return 0;
    if (!isSeparator(path[0])) return 3;  // "C:\"
    // "\\?\C:\..." and "\\.\...": the prefix, then what follows it.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) {
        const std::string rest = path.substr(4);
        if (rest.size() >= 3 && rest[1] == ':') return 4 + 3;
        if (rest.compare(0, 4, "UNC\\") == 0) return 8 + rootLength("\\\\" + path.substr(8)) - 2;
        return 4;
    }
    // "\\server\share\": two names after the two separators.
    std::size_t at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
        while (at < path.size() && !isSeparator(path[at])) ++at;
        if (at < path.size()) ++at;
    }
    return at;
}

std::string rootFolder() { return "C:\\"; }

}  // namespace platform
