// Where the program keeps its own files: beside the executable when the
// user may write there (a portable copy), otherwise in the user's own
// folders. A port to another system supplies these with the same meaning.
#pragma once

#include <string>

namespace platform {

// The value of an environment variable; "" when it is not set.
std::string environmentValue(const char* name);

// True when the running user can create and remove a file in `folder`.
// Permission bits alone do not tell (a read-only mount, an access control
// list, root's privileges): the system is asked where it can answer, and a
// trial file made and removed where it cannot (Windows).
bool folderTakesFiles(const std::string& folder);

// The user's own folders, each ending in the separator ("" when no home
// folder is known): `home` ($HOME, else the password database's), `state`
// for files the program keeps from run to run ($XDG_STATE_HOME/yorbnes/,
// default ~/.local/state/yorbnes/) and `config` for files the user writes
// ($XDG_CONFIG_HOME/yorbnes/, default ~/.config/yorbnes/). None is made here.
struct UserFolders {
    std::string home, state, config;
};
UserFolders userFolders();

// Creates a folder and any missing folders above it; an existing folder
// counts as success.
bool makeDirectories(const std::string& path);

}  // namespace platform
