// What is particular to one system about paths: the separator, what makes a
// path absolute, and the root folder. Everything outside the platform layer
// builds paths with these, never with a separator of its own.
#pragma once

#include <string>

namespace platform {

// The separator the system prints and the program writes into paths.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True for a character that separates folders in a path: '/' everywhere,
// and '\\' too on Windows.
bool isSeparator(char c);

// True for an absolute path: "/x" on Linux; "C:\x" and "\\server\share\x"
// on Windows.
bool isAbsolutePath(const std::string& path);

// True when the system can hold every name along `path` as a file or
// folder name. Windows cannot hold a device name ("CON", "NUL.nes"), a name
// ending in a dot or space, nor one holding any of <>:"|?* or a control
// character; Linux holds them all.
bool canHoldName(const std::string& path);

// The error value of a move refused because the system cannot hold the
// target's name (errorText tells it).
inline constexpr int kNameNotHeld = -1;

// The length of the root that begins an absolute path ("/"; "C:\",
// "\\server\share\", "\\?\C:\"), 0 for a relative one.
std::size_t rootLength(const std::string& path);

// The root folder of the system, ending in the separator ("/" or "C:\").
std::string rootFolder();

// `folder` ending in a separator ("" stays "").
std::string withSeparator(std::string folder);

// `folder` without its final separator, unless that is all there is.
std::string withoutSeparator(std::string folder);

// `folder` and `name` joined by one separator.
std::string joinPath(const std::string& folder, const std::string& name);

// `path` as an absolute path, relative ones taken from the current folder
// (left as it is when that is unknown).
std::string absolutePath(const std::string& path);
// The same with the current folder given (`current`, as currentDirectory
// gives it), for several paths at one look.
std::string absolutePath(const std::string& path, const std::string& current);

// The folder part of a path: "" or the text up to and including its last separator.
std::string folderPart(const std::string& path);

// The position of the first or last separator in `path` at or after
// (first) or before (last) `from`, or npos.
std::size_t findSeparator(const std::string& path, std::size_t from = 0);
std::size_t findLastSeparator(const std::string& path);

}  // namespace platform
