// Windows implementation of the platform layer. Paths are UTF-8 inside the
// program and UTF-16 at every call; each call is made on the "\\?\" form of
// the absolute path, so that long paths work while the program keeps the
// names it builds. A failure sets errno, as callers tell failures by it.
#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/interrupt.h"
#include "platform/temporary.h"
#include "platform/win32/internal.h"

namespace platform {

namespace win32 {

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
    return result;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

void setErrno(DWORD error) { errno = errnoOf(error); }

}  // namespace win32

using win32::narrow;
using win32::wide;

namespace {

// A handle closed when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
    void reset() {
        if (ok()) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The absolute form of `path` as Windows resolves it (".." and "." taken
// out, '/' made '\\'), or "" when it cannot be had.
std::wstring fullPath(const std::wstring& path) {
    if (path.empty()) return std::wstring();
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::wstring();
    std::wstring result(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, result.data(), nullptr);
    result.resize(size);
    return result;
}

// The path every call is made with: "\\?\C:\..." or "\\?\UNC\server\...".
// A device ("NUL", "COM1", "\\.\...") gives "": nothing is ever opened,
// written or moved there.
std::wstring systemPath(const std::string& path) {
    const std::wstring given = wide(path);
    if (given.rfind(L"\\\\?\\", 0) == 0) return given;
    const std::wstring full = fullPath(given);
    if (full.empty() || full.rfind(L"\\\\.\\", 0) == 0) return std::wstring();
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Opens `path` with `access` and `disposition`; folders too when `folders`.
HANDLE openPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0, bool folders = false) {
    const std::wstring name = systemPath(path);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (folders) flags |= FILE_FLAG_BACKUP_SEMANTICS;
    return CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

bool attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::wstring name = systemPath(path);
    return !name.empty() && GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) != 0;
}

// The reparse tag of a name that is a reparse point, else 0.
DWORD reparseTag(const std::string& path) {
    const std::wstring name = systemPath(path);
    if (name.empty()) return 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(name.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// Links as Linux has them: symbolic links and junctions. Other reparse
// points (cloud placeholders, deduplicated files) are ordinary files.
bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

std::int64_t fileTimeTicks(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Identity of an open handle; false unless it is a file on a disk.
bool identityOf(HANDLE h, FileIdentity& identity) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::int64_t ticks = fileTimeTicks(info.ftLastWriteTime);  // 100 ns since 1601
    identity.modifiedSeconds = ticks / 10000000;
    identity.modifiedNanoseconds = (ticks % 10000000) * 100;
    // The change time, which no call sets back; a file system without one
    // reads 0 every time.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        identity.changedSeconds = basic.ChangeTime.QuadPart / 10000000;
        identity.changedNanoseconds = (basic.ChangeTime.QuadPart % 10000000) * 100;
    }
    return true;
}

// Volume serial and file index of a file or folder by name.
bool volumeAndIndex(const std::string& path, std::uint64_t& volume, std::uint64_t& index) {
    Handle h(openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, true));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.ok() || !GetFileInformationByHandle(h.h, &info)) return false;
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Waits out a sharing violation: indexers and virus scanners hold new files
// open for a moment. Calls `attempt` until it succeeds, fails otherwise, or
// about a second has passed.
template <typename Attempt>
bool retryWhileShared(Attempt attempt) {
    for (int tries = 0;; ++tries) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            tries >= 20)
            return false;
        Sleep(50);
        SetLastError(error);
    }
}

bool writeAll(HANDLE h, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        length -= written;
    }
    return true;
}

}  // namespace

// ---- Listing ----------------------------------------------------------------------

// The listing tells each entry's size itself: no thread would help.
bool listDirectory(const std::string& dir, std::vector<DirEntry>& entries, int /*threads*/) {
    entries.clear();
    const std::wstring folder = systemPath(dir);
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    WIN32_FIND_DATAW data;
    // A folder given with its separator (a drive root, or "C:/x/") gets no second one.
    const std::wstring pattern = folder + (folder.back() == L'\\' ? L"*" : L"\\*");
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
        win32::setErrno(error);
        return false;
    }
    do {
        const std::string name = narrow(data.cFileName, wcslen(data.cFileName));
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name = name;
        entry.hidden = name[0] == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        const bool folderEntry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(data.dwReserved0);
        if (link) {
            // A link to a folder is never entered; a link to a file stands
            // for the file, and one that leads nowhere is still handed on.
            if (folderEntry) continue;
            WIN32_FILE_ATTRIBUTE_DATA target;
            Handle h(openPath(joinPath(dir, name), FILE_READ_ATTRIBUTES, OPEN_EXISTING));
            LARGE_INTEGER size;
            if (h.ok() && GetFileSizeEx(h.h, &size)) entry.size = static_cast<std::uint64_t>(size.QuadPart);
            (void)target;
        } else if (folderEntry) {
            entry.isDirectory = true;
        } else {
            entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

std::string currentDirectory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring buf(size, L'\0');
    const DWORD got = GetCurrentDirectoryW(size, buf.data());
    buf.resize(got);
    return narrow(buf);
}

bool setCurrentDirectory(const std::string& path) {
    if (SetCurrentDirectoryW(wide(path).c_str())) return true;
    win32::setErrno(GetLastError());
    return false;
}

std::string executableDirectory() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string(".") + kSeparator;
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return folderPart(narrow(buf));
}

std::string homeDirectory() {
    const DWORD size = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (size == 0) return {};
    std::wstring buf(size, L'\0');
    buf.resize(GetEnvironmentVariableW(L"USERPROFILE", buf.data(), size));
    return narrow(buf);
}

std::uint64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool fileExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return attributesOf(path, data);
}

// A move into a file taken as a folder finds no such path.
const int kNotAFolderError = ENOENT;

int folderError(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(path, data)) return win32::errnoOf(GetLastError());
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : kNotAFolderError;
}

bool isSymbolicLink(const std::string& path) { return isLinkTag(reparseTag(path)); }

bool sameFolder(const std::string& a, const std::string& b) {
    std::uint64_t volumeA = 0, indexA = 0, volumeB = 0, indexB = 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    return attributesOf(a, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           volumeAndIndex(a, volumeA, indexA) && volumeAndIndex(b, volumeB, indexB) && volumeA == volumeB &&
           indexA == indexB;
}

// The handle's own path: links, junctions and other reparse points along
// it resolved. GetFinalPathNameByHandleW gives "\\?\C:\..." or
// "\\?\UNC\server\share\..."; the plain forms are returned.
std::string finalPath(const std::string& path) {
    Handle h(openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, true));
    if (!h.ok()) return {};
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(h.h, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(length + 1);
    }
    const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
    if (name.compare(0, unc.size(), unc) == 0) return "\\\\" + narrow(name.substr(unc.size()));
    if (name.compare(0, local.size(), local) == 0) return narrow(name.substr(local.size()));
    return narrow(name);
}

// ---- Opening files ----------------------------------------------------------------

namespace {

// What an fopen mode asks of CreateFileW and of the C runtime.
struct OpenMode {
    DWORD access = 0;
    DWORD disposition = 0;
    bool truncate = false;
    int runtimeFlags = 0;
    std::string streamMode;  // the mode for _fdopen ("x" is CreateFileW's business)
};

bool parseMode(const char* mode, OpenMode& m) {
    bool update = false, exclusive = false, binary = false;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+') update = true;
        if (*c == 'x') exclusive = true;
        if (*c == 'b') binary = true;
    }
    switch (mode[0]) {
        case 'r':
            m.access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
            m.disposition = OPEN_EXISTING;
            m.runtimeFlags = update ? _O_RDWR : _O_RDONLY;
            break;
        case 'w':
            m.access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            m.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
            m.truncate = !exclusive;
            m.runtimeFlags = update ? _O_RDWR : _O_WRONLY;
            break;
        case 'a':
            m.access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            m.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
            m.runtimeFlags = (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            break;
        default: return false;
    }
    m.runtimeFlags |= binary ? _O_BINARY : _O_TEXT;
    m.streamMode = std::string(1, mode[0]) + (update ? "+" : "") + (binary ? "b" : "t");
    return true;
}

// A C stream on an open handle, which it then owns; null (handle closed) on failure.
std::FILE* streamOn(HANDLE h, const OpenMode& m) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), m.runtimeFlags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, m.streamMode.c_str());
    if (!f) _close(fd);
    return f;
}

}  // namespace

std::FILE* openFile(const std::string& path, const char* mode) {
    OpenMode m;
    if (!mode || !parseMode(mode, m)) {
        errno = EINVAL;
        return nullptr;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (attributesOf(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    Handle h(openPath(path, m.access, m.disposition));
    if (!h.ok()) {
        win32::setErrno(GetLastError());
        return nullptr;
    }
    // Only a file on a disk: never a device, a pipe or a console.
    if (GetFileType(h.h) != FILE_TYPE_DISK) {
        errno = EINVAL;
        return nullptr;
    }
    if (m.truncate && !SetEndOfFile(h.h)) {
        win32::setErrno(GetLastError());
        return nullptr;
    }
    std::FILE* f = streamOn(h.release(), m);
    if (!f) errno = EIO;
    return f;
}

// FILETIME counts from 1601-01-01; the Unix count from 1970-01-01, 369 years later.
std::int64_t unixModifiedSeconds(const FileIdentity& identity) {
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    return identity.modifiedSeconds - kSecondsFrom1601To1970;
}

bool identifyFile(const std::string& path, FileIdentity& identity) {
    Handle h(openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING));
    return h.ok() && identityOf(h.h, identity);
}

bool identifyFile(const std::string& path, FileIdentity& identity, bool& isLink) {
    isLink = isSymbolicLink(path);
    return identifyFile(path, identity);
}

bool identifyStream(std::FILE* stream, FileIdentity& identity) {
    const intptr_t h = _get_osfhandle(_fileno(stream));
    return h != -1 && identityOf(reinterpret_cast<HANDLE>(h), identity);
}

void ReadHandle::close() {
    if (native_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = kClosed;
}

std::size_t ReadHandle::read(void* into, std::size_t length) {
    if (native_ == kClosed) return 0;
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(native_), into, chunk, &got, nullptr)) return 0;
    return got;
}

ReadHandle openListedFileForReading(const std::string& path, FileIdentity& identity) {
    ReadHandle handle;
    Handle h(openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!h.ok()) {
        win32::setErrno(GetLastError());
        return handle;
    }
    if (!identityOf(h.h, identity)) {
        errno = EINVAL;
        return handle;
    }
    handle.native_ = reinterpret_cast<std::intptr_t>(h.release());
    return handle;
}

// Windows takes no read hint for a file that is not open (its own read-ahead
// works only on a handle being read): a run reads ahead on its worker
// threads alone.
ReadHint hintRead(const std::string&, std::uint64_t) { return ReadHint::None; }
bool takesReadHints() { return false; }

std::size_t readStreamAt(std::FILE* stream, void* into, std::size_t length, std::uint64_t offset) {
    // A positioned read moves the handle's own position: the stream is put
    // back where it was afterwards.
    const long long position = _ftelli64(stream);
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED at{};
        const std::uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        if (!ReadFile(h, bytes + done, chunk, &got, &at) || got == 0) break;
        done += got;
    }
    if (position >= 0) _fseeki64(stream, position, SEEK_SET);
    return done;
}

bool seekStream(std::FILE* stream, std::uint64_t offset) {
    return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
}

bool seekStreamToEnd(std::FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }

std::int64_t streamPosition(std::FILE* stream) { return _ftelli64(stream); }

bool makeDirectory(const std::string& path) {
    const std::wstring name = systemPath(path);
    if (name.empty()) {
        errno = EINVAL;
        return false;
    }
    if (CreateDirectoryW(name.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    win32::setErrno(GetLastError());
    return false;
}

// ---- Temporary files ----------------------------------------------------------------
//
// Named ".yorbnes-<pid>-XXXXXX.tmp" beside the file they become, as on
// Linux. A temporary belongs to a dead run when no process has its id, or
// when the process with that id started after the temporary was made (ids
// are used again on Windows).

namespace {

// The process id in the name of a temporary, or 0 when it is not one
// (names as platform/temporary.h says; no move notes are made here).
DWORD temporaryOwner(const std::string& name) {
    bool note = false;
    const std::uint64_t pid = temporary::owner(name, note);
    return !note && pid <= 0xffffffffULL ? static_cast<DWORD>(pid) : 0;
}

// True when the temporary made at `made` may still belong to a live run.
bool ownerAlive(DWORD pid, const FILETIME& made) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.ok()) return GetLastError() == ERROR_ACCESS_DENIED;  // alive, of another user
    DWORD code = 0;
    if (GetExitCodeProcess(process.h, &code) && code != STILL_ACTIVE) return false;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return true;
    return CompareFileTime(&created, &made) <= 0;
}

// True for the name of a temporary whose run is gone; `made` is its creation time.
bool isDeadTemporary(const std::string& name, const FILETIME& made) {
    const DWORD owner = temporaryOwner(name);
    return owner != 0 && owner != GetCurrentProcessId() && !ownerAlive(owner, made);
}

void removeLeftovers(const std::string& folder) {
    std::wstring where = systemPath(folder);
    if (where.empty()) return;
    // A "\\?\" path is taken literally: one separator before the names.
    if (where.back() == L'\\') where.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((where + L"\\.yorbnes-*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> dead;
    do {
        if (isDeadTemporary(narrow(data.cFileName, wcslen(data.cFileName)), data.ftCreationTime))
            dead.push_back(where + L"\\" + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const std::wstring& name : dead) DeleteFileW(name.c_str());
}

void removeLeftoversOnce(const std::string& folder) {
    if (temporary::firstClearing(folder)) removeLeftovers(folder);
}

// Creates a new temporary in `folder` ("" for the current one); its
// absolute path goes to `path`, and the record that lets a second
// interrupt remove it to `slot`. Invalid handle (errno set) on failure.
HANDLE makeTemporary(const std::string& folder, std::string& path, int& slot) {
    const std::string where = withSeparator(absolutePath(folder.empty() ? "." : folder));
    removeLeftoversOnce(where);
    slot = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = where + temporary::newName(GetCurrentProcessId(), temporary::kSuffix);
        HANDLE h = openPath(path, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h != INVALID_HANDLE_VALUE) {
            slot = holdTemporary(path);
            return h;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    win32::setErrno(GetLastError());
    path.clear();
    return INVALID_HANDLE_VALUE;
}

bool moveNoReplace(const std::string& from, const std::string& to) {
    const std::wstring source = systemPath(from), target = systemPath(to);
    if (source.empty() || target.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return retryWhileShared([&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
}

// A move across volumes: a copy made in a temporary beside the target,
// renamed into place without replacing, then the source removed. Returns a
// Win32 error code, 0 on success.
DWORD copyAcross(const std::string& from, const std::string& to) {
    Handle in(openPath(from, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!in.ok()) return GetLastError();
    if (GetFileType(in.h) != FILE_TYPE_DISK) return ERROR_INVALID_PARAMETER;
    std::string temp;
    int slot = -1;
    Handle out(makeTemporary(folderPart(to), temp, slot));
    if (!out.ok()) return GetLastError();
    DWORD error = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) break;
        if (!writeAll(out.h, buf.data(), got)) {
            error = GetLastError();
            break;
        }
    }
    FILETIME created, accessed, written;
    if (error == 0 && GetFileTime(in.h, &created, &accessed, &written)) SetFileTime(out.h, nullptr, nullptr, &written);
    if (error == 0 && !FlushFileBuffers(out.h)) error = GetLastError();
    out.reset();
    in.reset();
    if (error == 0 && !moveNoReplace(temp, to)) error = GetLastError();
    if (error == 0) {
        const std::wstring source = systemPath(from);
        retryWhileShared([&] { return DeleteFileW(source.c_str()) != 0; });
    } else {
        DeleteFileW(systemPath(temp).c_str());
    }
    releaseTemporary(slot);
    return error;
}

MoveResult resultOf(DWORD error) {
    switch (error) {
        case 0: return MoveResult::Done;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return MoveResult::TargetExists;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return MoveResult::AccessDenied;
        default: return MoveResult::OtherError;
    }
}

}  // namespace

void removeLeftoverTemporaries(const std::string& folder) { removeLeftoversOnce(withSeparator(absolutePath(folder))); }

void removeListedLeftovers(const std::string& folder, std::vector<DirEntry>& entries) {
    const std::string where = withSeparator(folder);
    if (!temporary::firstClearing(where)) return;
    std::vector<std::string> dead;
    auto leftover = [&](const DirEntry& entry) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (entry.isDirectory || temporaryOwner(entry.name) == 0) return false;
        if (!attributesOf(where + entry.name, data) || !isDeadTemporary(entry.name, data.ftCreationTime)) return false;
        dead.push_back(where + entry.name);
        return true;
    };
    entries.erase(std::remove_if(entries.begin(), entries.end(), leftover), entries.end());
    for (const std::string& path : dead) removeFile(path);
}

bool flushToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))))) return true;
    win32::setErrno(GetLastError());
    return false;
}

MoveResult moveFile(const std::string& from, const std::string& to, int* error) {
    if (!canHoldName(to)) {
        if (error) *error = kNameNotHeld;
        return MoveResult::OtherError;
    }
    DWORD result = moveNoReplace(from, to) ? 0 : GetLastError();
    if (result == ERROR_NOT_SAME_DEVICE) result = copyAcross(from, to);
    if (error) *error = result == 0 ? 0 : win32::errnoOf(result);
    return resultOf(result);
}

namespace {

// Renames the file `h` is open on (with DELETE access) to `to`, never
// replacing: 0, or a Win32 error code.
DWORD renameByHandle(HANDLE h, const std::string& to) {
    const std::wstring target = systemPath(to);
    if (target.empty()) return ERROR_INVALID_NAME;
    // The name is NUL-terminated as well as counted: some paths of the call read one, some the other.
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return 0;
    return GetLastError();
}

}  // namespace

// The file is opened once: its identity is compared on that handle and it
// is renamed through it. The handle shares reading only, so that while it
// is open nobody writes to the file or gives the name to another file:
// nothing can come between the check and the rename. A move to another
// volume is a copy, made after the handle is closed; there the time
// between the check and the copy stays open.
// No lease is held here: the handle below already lets nobody write.
PlacedFile::~PlacedFile() = default;

MoveResult moveReadFile(const std::string& from, const std::string& to, const FileIdentity& read,
                        PlacedFile& placed, int* error) {
    if (!canHoldName(to)) {
        if (error) *error = kNameNotHeld;
        return MoveResult::OtherError;
    }
    const std::wstring source = systemPath(from);
    Handle h;
    if (!source.empty())
        retryWhileShared([&] {
            h.h = CreateFileW(source.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            return h.ok();
        });
    DWORD result = source.empty() ? ERROR_INVALID_NAME : h.ok() ? 0 : GetLastError();
    FileIdentity now;
    if (result == 0 && !(identityOf(h.h, now) && now == read)) {
        if (error) *error = 0;
        return MoveResult::Changed;
    }
    if (result == 0) result = renameByHandle(h.h, to);
    placed.identity = now;
    if (result == ERROR_NOT_SAME_DEVICE) {
        h.reset();
        result = copyAcross(from, to);
        if (result == 0) identifyFile(to, placed.identity);
    }
    if (error) *error = result == 0 ? 0 : win32::errnoOf(result);
    return resultOf(result);
}

bool holdsFile(const std::string& path, const PlacedFile& placed) {
    Handle h(openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    FileIdentity now;
    const FileIdentity& was = placed.identity;
    return h.ok() && identityOf(h.h, now) && now.sameFile(was) && now.size == was.size &&
           now.modifiedSeconds == was.modifiedSeconds && now.modifiedNanoseconds == was.modifiedNanoseconds;
}

// ---- Replaced files ---------------------------------------------------------------

ReplacedFile::~ReplacedFile() { close(); }

void ReplacedFile::close() {
    staged_ = false;
    if (content_) std::fclose(content_);  // closes the handle too
    content_ = nullptr;
    tempFd_ = -1;
    if (!temp_.empty()) DeleteFileW(systemPath(temp_).c_str());
    releaseTemporary(tempSlot_);
    temp_.clear();
    tempSlot_ = -1;
    if (targetFd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(targetFd_));
    targetFd_ = -1;
}

bool ReplacedFile::openDiscarded() {
    close();
    target_.clear();
    discarded_ = true;
    content_ = std::fopen("NUL", "w");
    return content_ != nullptr;
}

bool ReplacedFile::open(const std::string& path) {
    close();
    discarded_ = false;
    error_ = 0;
    damaged_ = false;
    target_ = path;
    WIN32_FILE_ATTRIBUTE_DATA data;
    hadOldFile_ = attributesOf(target_, data);
    if (hadOldFile_ && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return false;
    }
    OpenMode mode;
    parseMode(text_ ? "w" : "wb", mode);
    if (hadOldFile_) {
        // Opening the old file for writing tells whether it may be written at all.
        Handle old(openPath(target_, GENERIC_WRITE, OPEN_EXISTING));
        if (!old.ok()) {
            win32::setErrno(GetLastError());
            return false;
        }
    }
    std::string temp;
    HANDLE h = makeTemporary(folderPart(target_), temp, tempSlot_);
    if (h != INVALID_HANDLE_VALUE) {
        temp_ = temp;
    } else {
        // No temporary beside it (a folder that lets the file be written but
        // nothing be made): the file is written in place.
        const int e = errno;
        if (e == ENOSPC) return false;
        h = openPath(target_, GENERIC_WRITE, OPEN_ALWAYS);
        if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !SetEndOfFile(h)) {
            win32::setErrno(GetLastError());
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            return false;
        }
    }
    tempFd_ = reinterpret_cast<std::intptr_t>(h);
    content_ = streamOn(h, mode);
    if (!content_) {
        tempFd_ = -1;
        close();
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool ReplacedFile::stage() {
    if (staged_ || discarded_) return content_ != nullptr || staged_;
    if (!content_) {
        error_ = EBADF;
        return false;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(tempFd_);
    bool ok = std::fflush(content_) == 0 && !std::ferror(content_);
    if (!ok) error_ = errno ? errno : ENOSPC;
    if (ok && !FlushFileBuffers(h)) {
        ok = false;
        error_ = win32::errnoOf(GetLastError());
    }
    std::fclose(content_);
    content_ = nullptr;
    tempFd_ = -1;
    if (!ok) {
        damaged_ = temp_.empty();  // written in place
        close();
        return false;
    }
    staged_ = true;
    return true;
}

bool ReplacedFile::commit() {
    if (discarded_) {
        const bool open = content_ != nullptr;
        if (!open) error_ = EBADF;
        close();
        return open;
    }
    if (!stage()) return false;
    if (temp_.empty()) {  // written in place
        close();
        return true;
    }
    const std::wstring source = systemPath(temp_), target = systemPath(target_);
    const bool moved = retryWhileShared([&] {
        return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (!moved) {
        error_ = win32::errnoOf(GetLastError());
        close();
        return false;
    }
    releaseTemporary(tempSlot_);
    tempSlot_ = -1;
    temp_.clear();
    close();
    return true;
}

bool ReplacedFile::writeInPlace(const char*, std::size_t) { return false; }

// ---- Folder locks -------------------------------------------------------------------
//
// One named mutex per folder, named after the folder's volume and file
// index, so that one folder under two names is one lock. A named mutex
// guards one machine: a run on another computer sharing the folder is not
// held off.

FolderLocks::~FolderLocks() {
    for (std::intptr_t h : fds_) {
        ReleaseMutex(reinterpret_cast<HANDLE>(h));
        CloseHandle(reinterpret_cast<HANDLE>(h));
    }
}

bool FolderLocks::lock(const std::vector<std::string>& folders,
                       const std::function<void(const std::string&)>& waiting) {
    struct Folder {
        std::uint64_t volume, index;
        std::string name;
    };
    std::vector<Folder> wanted;
    for (const std::string& name : folders) {
        Folder f{0, 0, name};
        if (!volumeAndIndex(name, f.volume, f.index)) continue;
        const bool known = std::any_of(wanted.begin(), wanted.end(),
                                       [&](const Folder& w) { return w.volume == f.volume && w.index == f.index; });
        if (!known) wanted.push_back(f);
    }
    std::sort(wanted.begin(), wanted.end(), [](const Folder& a, const Folder& b) {
        return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
    });
    for (const Folder& f : wanted) {
        const std::wstring name = L"Global\\YorbNES-" + std::to_wstring(f.volume) + L"-" + std::to_wstring(f.index);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!mutex) continue;  // no lock to be had: passed over
        DWORD got = WaitForSingleObject(mutex, 0);
        if (got == WAIT_TIMEOUT) {
            waiting(f.name);
            if (interruptSignal() != 0) {
                CloseHandle(mutex);
                return false;
            }
            const HANDLE both[2] = {mutex, win32::interruptEvent()};
            got = WaitForMultipleObjects(both[1] ? 2 : 1, both, FALSE, INFINITE);
            if (got == WAIT_OBJECT_0 + 1) {
                CloseHandle(mutex);
                return false;
            }
        }
        if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
            CloseHandle(mutex);
            continue;
        }
        fds_.push_back(reinterpret_cast<std::intptr_t>(mutex));
    }
    return true;
}

// ---- Replacing a file in place --------------------------------------------------------

bool readWholeFile(const std::string& path, std::string& bytes, FileIdentity* identity) {
    bytes.clear();
    Handle h(openPath(path, GENERIC_READ, OPEN_EXISTING));
    FileIdentity read;
    if (!h.ok() || !identityOf(h.h, read)) return false;
    if (identity) *identity = read;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h.h, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.h, buf, sizeof buf, &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(buf, got);
    }
}

FileFacts inspectFile(const std::string& path) {
    FileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(path, data)) return facts;
    facts.exists = true;
    facts.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag(path));
    facts.regular = !facts.link && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    facts.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.names = 1;
    Handle h(openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING));
    BY_HANDLE_FILE_INFORMATION info;
    if (h.ok() && GetFileInformationByHandle(h.h, &info)) facts.names = info.nNumberOfLinks;
    if (facts.regular && !facts.readOnly) {
        Handle writable(openPath(path, GENERIC_WRITE, OPEN_EXISTING));
        facts.readOnly = !writable.ok() && GetLastError() == ERROR_ACCESS_DENIED;
    }
    return facts;
}

std::string writeTemporaryBeside(const std::string& path, std::span<const ByteSpan> pieces, std::string& error,
                                 Flush flush) {
    std::string temp;
    int slot = -1;
    Handle h(makeTemporary(folderPart(path), temp, slot));
    if (!h.ok()) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
        return {};
    }
    bool ok = true;
    for (const ByteSpan& piece : pieces) ok = ok && writeAll(h.h, piece.data, piece.length);
    ok = ok && (flush == Flush::Later || FlushFileBuffers(h.h));
    const DWORD failure = ok ? 0 : GetLastError();
    h.reset();
    if (!ok) {
        DeleteFileW(systemPath(temp).c_str());
        releaseTemporary(slot);
        error = std::string("cannot write the new version: ") + std::strerror(win32::errnoOf(failure));
        return {};
    }
    return temp;  // still held: placed or discarded later
}

std::string writeNewTemporary(const std::string& path, std::span<const ByteSpan> pieces, std::string& error,
                              Flush flush) {
    return writeTemporaryBeside(path, pieces, error, flush);  // a new file here takes nothing from the old one
}

std::string writeTemporaryBeside(const std::string& path, const void* data, std::size_t length,
                                 std::string& error, Flush flush) {
    const ByteSpan whole{static_cast<const std::uint8_t*>(data), length};
    return writeTemporaryBeside(path, {&whole, 1}, error, flush);
}

std::string writeNewTemporary(const std::string& path, const void* data, std::size_t length, std::string& error,
                              Flush flush) {
    const ByteSpan whole{static_cast<const std::uint8_t*>(data), length};
    return writeNewTemporary(path, {&whole, 1}, error, flush);
}

bool makeDurable(const std::string& temporary, int& error) {
    Handle h(openPath(temporary, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    const bool ok = h.ok() && FlushFileBuffers(h.h);
    error = ok ? 0 : win32::errnoOf(GetLastError());
    return ok;
}

// A folder's entries are not flushed on their own here: the renames are
// made with MOVEFILE_WRITE_THROUGH, and NTFS journals them.
void makeFoldersDurable(const std::vector<std::string>&) {}

MoveResult placeNewTemporary(const std::string& temporary, const std::string& path, int* error, Flush) {
    const DWORD result = moveNoReplace(temporary, path) ? 0 : GetLastError();
    if (result != 0) DeleteFileW(systemPath(temporary).c_str());
    releaseTemporary(temporary);
    if (error) *error = result == 0 ? 0 : win32::errnoOf(result);
    return resultOf(result);
}

void discardTemporary(const std::string& temporary) {
    DeleteFileW(systemPath(temporary).c_str());
    releaseTemporary(temporary);
}

// The new version takes what the old one carried besides its bytes: its
// attributes and its access rules (DACL). Best effort: the bytes matter.
void carryOverAttributes(const std::wstring& from, const std::wstring& to) {
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(to.c_str(), attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                        ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
}

// The new version goes in only while the name holds the file it was made
// from: checked on a handle that shares everything (so that it holds
// nobody off), closed just before the replacement. The replacement is one
// rename over the old name (MoveFileExW), which a kill cannot leave half
// done; ReplaceFileW is not used because it may move the old file aside
// first (wine does), and a kill in between would leave no file under the name.
ReplaceResult replaceWithTemporary(const std::string& temporary, const std::string& path,
                                   const FileIdentity& expected, std::string& error, Flush) {
    FileIdentity now;
    Handle check(openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    const bool holds = check.ok() && identityOf(check.h, now) && now == expected;
    check.reset();
    if (!holds) {
        discardTemporary(temporary);
        error = "it changed since it was read";
        return ReplaceResult::FileChanged;
    }
    const std::wstring replacement = systemPath(temporary), replaced = systemPath(path);
    carryOverAttributes(replaced, replacement);
    const bool done = retryWhileShared([&] {
        return MoveFileExW(replacement.c_str(), replaced.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (!done) {
        error = std::string("cannot put the new version in place: ") + std::strerror(win32::errnoOf(GetLastError()));
        discardTemporary(temporary);
        return ReplaceResult::Failed;
    }
    releaseTemporary(temporary);
    return ReplaceResult::Done;
}

bool removeFile(const std::string& path) {
    const std::wstring name = systemPath(path);
    return !name.empty() && DeleteFileW(name.c_str()) != 0;
}

// ---- The undo journal ---------------------------------------------------------------

AppendOnlyFile::~AppendOnlyFile() {
    if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

bool AppendOnlyFile::open(const std::string& path) {
    // FILE_APPEND_DATA, not FILE_WRITE_DATA: every write lands at the end, whole.
    Handle h(openPath(path, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                      FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.ok()) {
        error_ = win32::errnoOf(GetLastError());
        return false;
    }
    FileIdentity identity;
    if (!identityOf(h.h, identity)) {
        error_ = EINVAL;
        return false;
    }
    fd_ = reinterpret_cast<std::intptr_t>(h.release());
    return true;
}

bool AppendOnlyFile::readAll(std::string& text) {
    text.clear();
    if (fd_ == -1) return false;
    char buffer[65536];
    for (std::uint64_t at = 0;;) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(fd_), buffer, sizeof buffer, &n, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return true;
            error_ = win32::errnoOf(GetLastError());
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, n);
        at += n;
    }
}

// Windows files carry no owner mark the journal could be judged by here:
// what may be undone is bounded by where the journal may reach.
bool AppendOnlyFile::ownedByUser() const { return fd_ != -1; }

bool AppendOnlyFile::append(const std::string& text) {
    if (fd_ == -1) return false;
    DWORD written = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(fd_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size())
        return true;
    error_ = written != text.size() && GetLastError() == 0 ? ENOSPC : win32::errnoOf(GetLastError());
    return false;
}

bool AppendOnlyFile::sync() {
    if (fd_ == -1) return false;
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(fd_))) return true;
    error_ = win32::errnoOf(GetLastError());
    return false;
}

bool writeNewFile(const std::string& path, const void* data, std::size_t length, std::string& error) {
    Handle h(openPath(path, GENERIC_WRITE | DELETE, CREATE_NEW));
    if (!h.ok()) {
        error = std::strerror(win32::errnoOf(GetLastError()));
        return false;
    }
    const bool ok = writeAll(h.h, data, length) && FlushFileBuffers(h.h);
    const DWORD failure = ok ? 0 : GetLastError();
    h.reset();
    if (!ok) {
        removeFile(path);
        error = std::strerror(win32::errnoOf(failure));
        return false;
    }
    return true;
}

bool removeEmptyFolder(const std::string& path, bool& notEmpty) {
    notEmpty = false;
    const std::wstring name = systemPath(path);
    if (!name.empty() && RemoveDirectoryW(name.c_str())) return true;
    notEmpty = GetLastError() == ERROR_DIR_NOT_EMPTY;
    win32::setErrno(GetLastError());
    return false;
}

// Windows compares names without regard to letter case.
std::string comparableName(const std::string& path) {
    std::wstring name = wide(path);
    if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return narrow(name);
}

std::string currentTimeText() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

std::string errorText(int error) {
    return error == kNameNotHeld ? "Windows cannot hold that name" : std::strerror(error);
}

}  // namespace platform
