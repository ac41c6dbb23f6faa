// Linux paths: '/' alone separates, and an absolute path begins with it.
#include "platform/path.h"

namespace platform {

bool isSeparator(char c) { return c == '/'; }

std::size_t findSeparator(const std::string& path, std::size_t from) { return path.find('/', from); }

std::size_t findLastSeparator(const std::string& path) { return path.rfind('/'); }

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool canHoldName(const std::string&) { return true; }

std::size_t rootLength(const std::string& path) { return isAbsolutePath(path) ? 1 : 0; }

std::string rootFolder() { return "/"; }

}  // namespace platform
