// The platform layer: the few file-system services the program needs.
// A port to another system supplies this interface with the same outcomes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kSeparator = '/';

struct DirEntry {
    std::string name;
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool hidden = false;  // name begins with '.'
};

// Entries of `dir` other than "." and "..", sorted by name (byte order):
// folders, regular files and links to regular files. A symbolic link to a
// folder is left out (never entered, and not a file), and so is anything
// that is neither file nor folder (FIFOs, sockets, devices, and links to
// them), which could block a reader or be changed by being opened.
// False when the folder cannot be read, with errno telling why.
bool listDirectory(const std::string& dir, std::vector<DirEntry>& entries);

// Current directory as an absolute path ("" on failure).
std::string currentDirectory();
bool setCurrentDirectory(const std::string& path);

// Folder of the running executable, ending in the separator.
std::string executableDirectory();

// The running user's home folder from the password database ("" if none).
std::string homeDirectory();

// Size of a regular file; 0 when it does not exist or is a folder.
std::uint64_t fileSize(const std::string& path);

bool fileExists(const std::string& path);

// True when `path` itself is a symbolic link (whatever it points to).
bool isSymbolicLink(const std::string& path);

// Opens a regular file as a C stream with an fopen mode ("r", "w", "a",
// with "b", "+" and "x" as fopen takes them), with fopen's outcome for a
// regular file. Anything else never opens: a folder (it does not on the
// original platform, while Linux would open it for reading and fail only
// at the first read), and a FIFO, socket or device, which could block the
// run or be changed by being opened; the open itself never blocks.
std::FILE* openFile(const std::string& path, const char* mode);

// Creates one folder; an existing folder counts as success.
bool makeDirectory(const std::string& path);

enum class MoveResult { Done, TargetExists, AccessDenied, OtherError };

// Moves or renames a file. Never replaces an existing target. When
// `error` is given, a failure's errno value is stored there (0 on success).
MoveResult moveFile(const std::string& from, const std::string& to, int* error = nullptr);

// Writes `data` to `path` through a temporary name beside it, renamed into
// place only when complete (so the old file stays whole on any failure).
bool replaceFileAtomically(const std::string& path, const void* data, std::size_t length);

}  // namespace platform

// ----- Replacing a file in place (the header repair) -------------------------

namespace platform {

// Reads a whole file into `bytes`. False when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes);

// What must be known of a file before it may be replaced by a new version.
struct FileFacts {
    bool exists = false;
    bool regular = false;     // a plain file, not a link, folder or device
    bool link = false;        // a symbolic link (never replaced)
    bool readOnly = false;    // its owner may not write it, or we may not
    std::uint64_t names = 0;  // hard links to it (more than 1: never replaced)
};
FileFacts inspectFile(const std::string& path);

// Writes `data` into a new temporary file in the folder of `path`, with the
// permission bits (and, where the system allows it, the owner) of `path`,
// flushed to the disk. Returns its name, or "" with `error` saying why; on
// failure nothing is left behind.
std::string writeTemporaryBeside(const std::string& path, const void* data, std::size_t length,
                                 std::string& error);

// Renames `temporary` over `path`, replacing it in one step. This is the
// only operation that replaces a user's file; it is used only for a new
// version that was written beside it and checked.
bool replaceWithTemporary(const std::string& temporary, const std::string& path, std::string& error);

// Removes a file; false when it could not be removed.
bool removeFile(const std::string& path);

}  // namespace platform
