// The program's own places on Windows: %LOCALAPPDATA%\YorbNES for the state
// file, %APPDATA%\YorbNES for the files the user writes.
#include "platform/places.h"

#include <windows.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/win32/internal.h"

namespace platform {

namespace {

using win32::narrow;
using win32::wide;

// A folder variable counts only when it holds an absolute path.
std::string programFolderIn(const char* variable) {
    const std::string value = environmentValue(variable);
    if (value.empty() || !isAbsolutePath(value)) return {};
    return withSeparator(withSeparator(value) + "YorbNES");
}

}  // namespace

std::string environmentValue(const char* name) {
    const std::wstring wideName = wide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return narrow(value);
}

bool folderTakesFiles(const std::string& folder) {
    // Named like the program's temporaries, so a run killed in between
    // leaves nothing the next run does not clear.
    const std::string trial =
        withSeparator(folder) + ".yorbnes-" + std::to_string(GetCurrentProcessId()) + "-trial1.tmp";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const HANDLE h = CreateFileW(wide(trial).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);  // removes it
            return true;
        }
        // A trial file of an earlier process with this id: taking it away
        // answers the question as well.
        if (GetLastError() != ERROR_FILE_EXISTS || !DeleteFileW(wide(trial).c_str())) return false;
    }
    return false;
}

UserFolders userFolders() {
    UserFolders folders;
    folders.home = withSeparator(homeDirectory());
    if (folders.home.empty()) return folders;
    folders.state = programFolderIn("LOCALAPPDATA");
    folders.config = programFolderIn("APPDATA");
    if (folders.state.empty() || folders.config.empty()) folders.state = folders.config = {};
    return folders;
}

bool makeDirectories(const std::string& path) {
    const std::string folder = withoutSeparator(path);
    if (folder.empty()) return false;
    if (makeDirectory(folder)) return true;
    if (errno != ENOENT) return false;
    const std::string parent = withoutSeparator(folderPart(folder));
    if (parent.empty() || parent == folder || !makeDirectories(parent)) return false;
    return makeDirectory(folder);
}

}  // namespace platform
