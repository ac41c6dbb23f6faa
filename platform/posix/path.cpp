// Linux paths: '/' alone separates, and an absolute path begins with it.
#include "platform/path.h"

namespace platform {

bool isSeparator(char c) { return c == '/'; }

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool canHoldName(const std::string&) { return true; }

std::string rootFolder() { return "/"; }

}  // namespace platform
