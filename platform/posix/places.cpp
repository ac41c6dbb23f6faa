// The program's own places on a POSIX system: XDG base directories.
#include "platform/places.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <system_error>
#include <filesystem>

#include "platform/fs.h"
#include "platform/path.h"

namespace platform {

namespace {

// An XDG variable names a folder only when it holds an absolute path; an
// empty or relative value is ignored, as the XDG rules ask.
std::string xdgFolder(const char* variable, const std::string& home, const char* fallback) {
    const std::string value = environmentValue(variable);
    if (!value.empty() && value[0] == kSeparator) return withSeparator(value) + "yorbnes/";
    return home + fallback + "yorbnes/";
}

}  // namespace

std::string environmentValue(const char* name) {
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

bool folderTakesFiles(const std::string& folder) {
    // Asked of the kernel with the effective ids, which also sees a
    // read-only mount, access control lists and root's privileges; nothing
    // is written (a dry run writes nothing anywhere).
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

UserFolders userFolders() {
    UserFolders folders;
    folders.home = withSeparator(homeDirectory());
    // With no home folder the program has no folders of the user's: its
    // files stay beside it, even when an XDG variable names a folder.
    if (folders.home.empty()) return folders;
    folders.state = xdgFolder("XDG_STATE_HOME", folders.home, ".local/state/");
    folders.config = xdgFolder("XDG_CONFIG_HOME", folders.home, ".config/");
    return folders;
}

bool makeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

}  // namespace platform
