// Linux implementation of the platform layer.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/path.h"
#include "platform/temporary.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace platform {

namespace {

// The entry of `name` in the folder `dfd`, or nothing where it is none the
// listing keeps. lstat: a link to a folder must not be entered (no loops),
// nor is it a file, so it is left out; a link to a file is handled like the
// file it names. A link that leads nowhere is still handed on: it fails to
// open and is reported as a file that cannot be opened.
std::optional<DirEntry> listedEntry(int dfd, std::string name) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    DirEntry entry;
    entry.hidden = name[0] == '.';
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        const bool resolves = fstatat(dfd, name.c_str(), &target, 0) == 0;
        if (resolves && !S_ISREG(target.st_mode)) return std::nullopt;
        if (resolves) entry.size = static_cast<std::uint64_t>(target.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        entry.isDirectory = true;
    } else if (S_ISREG(st.st_mode)) {
        entry.size = static_cast<std::uint64_t>(st.st_size);
    } else {
        return std::nullopt;  // FIFO, socket or device: never a file of the collection
    }
    entry.name = std::move(name);
    return entry;
}

}  // namespace

bool listDirectory(const std::string& dir, std::vector<DirEntry>& entries, int threads) {
    entries.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    }
    // Each name looked at on its own: a large folder by several threads at once.
    const int dfd = dirfd(d);
    std::vector<std::optional<DirEntry>> listed(names.size());
    forEachAtOnce(names.size(), threads, [&](std::size_t i) { listed[i] = listedEntry(dfd, std::move(names[i])); });
    closedir(d);
    entries.reserve(listed.size());
    for (std::optional<DirEntry>& entry : listed)
        if (entry) entries.push_back(std::move(*entry));
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

std::string currentDirectory() {
    std::string buf(PATH_MAX, '\0');
    if (!getcwd(buf.data(), buf.size())) return {};
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

bool setCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string executableDirectory() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    buf.resize(static_cast<std::size_t>(n));
    // Cut at the last separator, never at the first character.
    std::size_t cut = buf.find_last_of(kSeparator);
    if (cut == std::string::npos || cut == 0) return std::string(1, kSeparator);
    return buf.substr(0, cut + 1);
}

// From $HOME alone: a static program never asks the C library's name
// service (the password database), which would need its shared libraries.
// A value that is not an absolute path names no home folder.
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == kSeparator ? std::string(home) : std::string();
}

std::uint64_t fileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

const int kNotAFolderError = ENOTDIR;

int folderError(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : kNotAFolderError;
}

bool isSymbolicLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The open(2) flags of an fopen mode, as glibc's fopen reads it: "r", "w"
// or "a", then any of "+" (read and write), "x" (exclusive creation) and
// letters that do not change the flags ("b"). False for any other start.
static bool flagsOfMode(const char* mode, int& flags) {
    int access = 0;
    switch (mode[0]) {
        case 'r': access = O_RDONLY; flags = 0; break;
        case 'w': access = O_WRONLY; flags = O_CREAT | O_TRUNC; break;
        case 'a': access = O_WRONLY; flags = O_CREAT | O_APPEND; break;
        default: return false;
    }
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+') access = O_RDWR;
        if (*m == 'x') flags |= O_EXCL;
    }
    flags |= access;
    return true;
}

// errno for a name that holds something other than a regular file. No
// errno says "not a regular file"; a folder gets the usual EISDIR.
static int notRegular(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// Readies a descriptor opened with `flags` and without blocking for use as
// a stream: it must be a regular file, which is then truncated when asked
// and made blocking again. Returns 0 or an errno value.
static int readyOpened(int fd, int flags) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
    if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) return errno;
    // Of the flags F_SETFL sets, only O_APPEND can come from the mode; the
    // status is known, so no F_GETFL is needed to keep it.
    if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0) return errno;
    return 0;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    int flags = 0;
    if (!mode || !flagsOfMode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    // Only a regular file is opened at all: opening a device may act on it
    // (and a FIFO would wait for a writer). A name that holds nothing yet
    // is left to the open, which creates it or fails as fopen would.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = notRegular(st.st_mode);
        return nullptr;
    }

    // The name may have changed since: open without blocking and look at
    // what was opened. Truncation waits until that is known to be a
    // regular file, which it then cuts to nothing as the open would have.
    const int fd = open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int error = readyOpened(fd, flags);
    if (error == 0) {
        if (std::FILE* f = fdopen(fd, mode)) return f;
        error = errno;
    }
    close(fd);
    errno = error;
    return nullptr;
}

static void takeIdentity(const struct stat& st, FileIdentity& identity) {
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
}

std::int64_t unixModifiedSeconds(const FileIdentity& identity) { return identity.modifiedSeconds; }

bool identifyFile(const std::string& path, FileIdentity& identity) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    takeIdentity(st, identity);
    return true;
}

// One look at the name, a second only for a link.
bool identifyFile(const std::string& path, FileIdentity& identity, bool& isLink) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    isLink = S_ISLNK(st.st_mode);
    if (isLink && stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    takeIdentity(st, identity);
    return true;
}

bool identifyStream(std::FILE* stream, FileIdentity& identity) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    takeIdentity(st, identity);
    return true;
}

ReadHandle openListedFileForReading(const std::string& path, FileIdentity& identity) {
    ReadHandle handle;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return handle;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : notRegular(st.st_mode);
    if (error == 0) {
        takeIdentity(st, identity);
        handle.native_ = fd;
        return handle;
    }
    close(fd);
    errno = error;
    return handle;
}

bool makeDirectory(const std::string& path) {
    // As on the original platform, "already exists" counts as success; a
    // later move into a non-folder then fails on its own.
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

static MoveResult classify(int error) {
    switch (error) {
        case EEXIST:
        case ENOTEMPTY: return MoveResult::TargetExists;
        case EACCES:
        case EPERM: return MoveResult::AccessDenied;
        default: return MoveResult::OtherError;
    }
}

// Writes all `length` bytes to `fd`; false on any failure.
static bool writeAll(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    for (std::size_t done = 0; done < length;) {
        ssize_t w = write(fd, p + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Writes all the pieces to `fd`, one after the other, in as few calls as
// the system takes them; false on any failure.
static bool writeAllPieces(int fd, std::span<const ByteSpan> pieces) {
    std::vector<iovec> left;
    for (const ByteSpan& piece : pieces)
        if (piece.length > 0) left.push_back({const_cast<std::uint8_t*>(piece.data), piece.length});
    for (std::size_t first = 0; first < left.size();) {
        const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
        ssize_t w = writev(fd, left.data() + first, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        auto done = static_cast<std::size_t>(w);
        while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
        if (done > 0) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
            left[first].iov_len -= done;
        }
    }
    return true;
}

// ---- Temporary files ----------------------------------------------------------
//
// Temporaries and move notes are named as platform/temporary.h says.
using temporary::kNoteSuffix;
using temporary::kSuffix;

// The process id in the name of a temporary or a move note, or 0 when the
// name is neither. `note` tells which.
static pid_t temporaryOwner(const char* name, bool& note) {
    const std::uint64_t pid = temporary::owner(name, note);
    return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// The fields of a move note: source path, its device and inode, target
// path, the device and inode of the placed copy; NUL-separated, as a path
// may hold any other byte.
struct MoveNote {
    std::string from, to;
    unsigned long long fromDevice = 0, fromInode = 0, toDevice = 0, toInode = 0;
};

static std::string formatMoveNote(const MoveNote& n) {
    std::string text = n.from + '\0' + std::to_string(n.fromDevice) + ' ' + std::to_string(n.fromInode) + '\0';
    return text + n.to + '\0' + std::to_string(n.toDevice) + ' ' + std::to_string(n.toInode) + '\0';
}

static bool parseMoveNote(const std::string& text, MoveNote& n) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) return false;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() != 4 || fields[0].empty() || fields[2].empty()) return false;
    n.from = fields[0];
    n.to = fields[2];
    return std::sscanf(fields[1].c_str(), "%llu %llu", &n.fromDevice, &n.fromInode) == 2 &&
           std::sscanf(fields[3].c_str(), "%llu %llu", &n.toDevice, &n.toInode) == 2;
}

// Whether `name` in the folder `folder` is a temporary or move note that a
// run no longer alive left there, and the running user's: in a folder
// shared with others, someone else's file must not make this run remove
// anything (a process of another user that is alive answers EPERM, and its
// files stay too). `note` tells which kind it is.
static bool isDeadLeftover(int folder, const char* name, bool& note) {
    const pid_t owner = temporaryOwner(name, note);
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) return false;
    struct stat st;
    return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

static bool sameFile(const std::string& path, unsigned long long device, unsigned long long inode) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Finishes the move a killed run noted: when its copy stands under the
// target name and its source is still there, the source goes. Only a note
// of this user's own is followed: in a folder shared with others, a note
// made by someone else must not make this run remove a file.
static void finishNotedMove(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return;
    }
    char buf[3 * PATH_MAX];
    const ssize_t n = read(fd, buf, sizeof buf);
    ::close(fd);
    MoveNote note;
    if (n <= 0 || !parseMoveNote(std::string(buf, static_cast<std::size_t>(n)), note)) return;
    // A source that cannot be removed undoes the move, as copyAcross does.
    if (sameFile(note.to, note.toDevice, note.toInode) && sameFile(note.from, note.fromDevice, note.fromInode) &&
        unlink(note.from.c_str()) != 0)
        unlink(note.to.c_str());
}

// Removes the leftovers found in the folder open as `folder`. Notes come
// first: a copy not yet placed still holds its inode then.
static void removeFound(int folder, const std::vector<std::string>& temporaries, const std::vector<std::string>& notes) {
    for (const std::string& name : notes) {
        finishNotedMove(folder, name.c_str());
        unlinkat(folder, name.c_str(), 0);
    }
    for (const std::string& name : temporaries) unlinkat(folder, name.c_str(), 0);
}

// Clears `folder` of the temporaries and move notes of runs that are gone.
static void removeLeftovers(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> temporaries, notes;
    while (dirent* e = readdir(d)) {
        bool note = false;
        if (isDeadLeftover(dirfd(d), e->d_name, note)) (note ? notes : temporaries).push_back(e->d_name);
    }
    removeFound(dirfd(d), temporaries, notes);
    closedir(d);
}

// Clears the leftovers of `folder` (absolute, ending in the separator) the
// first time this process writes there: one look per folder and run.
static void removeLeftoversOnce(const std::string& folder) {
    if (temporary::firstClearing(folder)) removeLeftovers(folder);
}

void removeLeftoverTemporaries(const std::string& folder) {
    std::string where = absolutePath(folder);
    if (where.empty() || where.back() != kSeparator) where += kSeparator;
    removeLeftoversOnce(where);
}

void removeListedLeftovers(const std::string& folder, std::vector<DirEntry>& entries) {
    std::string where = folder;
    if (where.empty() || where.back() != kSeparator) where += kSeparator;
    if (!temporary::firstClearing(where)) return;
    const int fd = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::string> temporaries, notes;
    auto leftover = [&](const DirEntry& entry) {
        bool note = false;
        if (entry.isDirectory || !isDeadLeftover(fd, entry.name.c_str(), note)) return false;
        (note ? notes : temporaries).push_back(entry.name);
        return true;
    };
    entries.erase(std::remove_if(entries.begin(), entries.end(), leftover), entries.end());
    removeFound(fd, temporaries, notes);
    ::close(fd);
}

bool flushToDisk(std::FILE* stream) {
    return std::fflush(stream) == 0 && fdatasync(fileno(stream)) == 0;
}

// Creates a new temporary file in `folder` ("" or ending in the separator),
// open for writing, with the permissions the umask leaves of 0666. `path`
// receives its absolute path. -1 with errno set when none can be made.
// Every temporary is registered here, so that a second signal removes it;
// `slot` receives its record, for releaseTemporary once it is placed or
// gone. A move note is not a temporary: it must outlive the run it
// belongs to (its slot is -1).
static int makeTemporary(const std::string& folder, std::string& path, int& slot, const char* suffix = kSuffix) {
    const std::string where = absolutePath(folder);
    removeLeftoversOnce(where);
    slot = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = where + temporary::newName(static_cast<std::uint64_t>(getpid()), suffix);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 && std::strcmp(suffix, kSuffix) == 0) slot = holdTemporary(path);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes a rename in `folder` durable.
static void syncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    ::close(fd);
}

// Renames `from` to `to` within one file system, never replacing `to`.
// Returns 0 or an errno value; EOPNOTSUPP when the file system offers no
// way to do it safely, EXDEV when the two lie on different file systems.
static int renameNoReplace(const std::string& from, const std::string& to) {
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system does not know the flag: a hard link never replaces.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    // Without hard links either there is no way to move here without
    // risking a replacement: refuse.
    if (errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP) return EOPNOTSUPP;
    return errno;
}

static MoveResult resultOf(int error) {
    if (error == 0) return MoveResult::Done;
    return error == EOPNOTSUPP ? MoveResult::OtherError : classify(error);
}

// Writes the note of a move across file systems into the target's folder;
// "" when it cannot be written (the move then goes on without it).
static std::string noteMove(const std::string& folder, const MoveNote& note) {
    std::string path;
    int unheld = -1;
    const int fd = makeTemporary(folder, path, unheld, kNoteSuffix);
    if (fd < 0) return {};
    const std::string text = formatMoveNote(note);
    const bool ok = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

// ---- Read leases ------------------------------------------------------------

// A read lease on a file: while it is held, whoever opens the file for
// writing, or truncates it, waits until it is released (at most the
// kernel's lease-break time), and the holder can ask whether anyone did.
// The kernel grants one only on a descriptor open for reading alone, to
// the file's owner (or a holder of CAP_LEASE), on a file system that keeps
// leases, and only while nobody has the file open for writing.
static constexpr int kOpenForWriting = -2;

// The signal the kernel sends the holder of a lease someone asks to break.
// SIGIO, the one it sends unless told otherwise, would end the process;
// this one is ignored, so it neither ends the run nor counts as an
// interrupt: whether a lease was broken is asked instead. 0 when it cannot
// be set up (no lease is then taken).
static int leaseBreakSignal() {
    static const int chosen = [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGRTMIN, &action, nullptr) == 0 ? SIGRTMIN : 0;
    }();
    return chosen;
}

// Whether nobody asked to write the leased file since the lease was taken
// (a break asked for reads as F_UNLCK, and so does a lease the kernel took
// back once the break time passed).
static bool leaseUnbroken(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

// Closing the descriptor, the lease's only one, ends the lease at once: a
// writer waiting on it goes on.
static void releaseLease(int fd) {
    if (fd >= 0) ::close(fd);
}

// Opens the regular file `path` names (a link not followed, without
// blocking) for reading and takes a read lease on it: the descriptor the
// lease is held through; kOpenForWriting when the file is open for writing;
// -1 when no lease is granted for another reason (not the owner, a file
// system without leases, a kernel or emulator that refuses them), where
// the caller goes on without one.
static int leaseFile(const std::string& path) {
    const int signal = leaseBreakSignal();
    if (signal == 0) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fcntl(fd, F_SETSIG, signal) == 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        // A lease that does not read back as held is none to rely on.
        if (leaseUnbroken(fd)) return fd;
        releaseLease(fd);
        return -1;
    }
    const int refused = errno;
    ::close(fd);
    return refused == EAGAIN ? kOpenForWriting : -1;
}

// Whether the descriptor `fd` reads the file `expected` identifies.
static bool descriptorHolds(int fd, const FileIdentity& expected) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FileIdentity now;
    takeIdentity(st, now);
    return now == expected;
}

// Copies `from` into a fresh temporary file in the target's folder, renames
// that into place without replacing, and removes the source. Used only when
// source and target are on different file systems, where a move cannot be
// one step: a run killed between placing the copy and removing the source
// would leave the file twice. So a note naming both is written before the
// copy is placed and removed after the source; a later run that finds the
// note of a run no longer alive finishes the move (removeLeftovers). That
// later run looks at the folder before it opens the source here. Returns 0
// or the errno value of the first failure; `sourceStays` tells that the
// failure was the source's removal (the copy is then gone again). With
// `readAs`, only that file is copied: one opened under the name, or changed
// while it is copied, gives kChangedSinceRead and nothing moves; `placed`
// then receives the copy's identity. With `sourceLease` (the descriptor of
// the source's read lease), a write asked for before the source is removed
// is a change as well: the source stays, and the writer writes into it
// once the lease goes.
static constexpr int kChangedSinceRead = -2;
static bool stillHolds(const std::string& path, const FileIdentity& expected, bool changeTime);

static int copyAcross(const std::string& from, const std::string& to, bool& sourceStays,
                      const FileIdentity* readAs = nullptr, FileIdentity* placed = nullptr, int sourceLease = -1) {
    const std::string folder = absolutePath(folderPart(to));
    removeLeftoversOnce(folder);
    // Not blocking: a FIFO put in the file's place must not hold the run.
    int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return EINVAL;
    }
    FileIdentity opened;
    takeIdentity(st, opened);
    if (readAs && !(opened == *readAs)) {
        close(in);
        return kChangedSinceRead;
    }
    std::string temp;
    int slot = -1;
    int out = makeTemporary(folder, temp, slot);
    if (out < 0) {
        int e = errno;
        close(in);
        return e;
    }
    int error = 0;
    char buf[1 << 16];
    for (;;) {
        errno = 0;
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(out, buf, static_cast<std::size_t>(n))) {
            error = errno != 0 ? errno : EIO;  // a write of nothing sets no errno
            break;
        }
    }
    fchmod(out, st.st_mode & 07777);
    struct stat copy;
    if (error == 0 && fsync(out) != 0) error = errno;
    if (error == 0 && fstat(out, &copy) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    // Written to while it was copied: the copy may hold part of each version.
    if (error == 0 && readAs && !(fstat(in, &st) == 0 && (takeIdentity(st, opened), opened == *readAs)))
        error = kChangedSinceRead;
    close(in);
    if (error == 0 && placed) takeIdentity(copy, *placed);
    std::string note;
    if (error == 0)
        note = noteMove(folder, {absolutePath(from), absolutePath(to), st.st_dev, st.st_ino, copy.st_dev, copy.st_ino});
    if (error == 0) error = renameNoReplace(temp, to);
    // The name is looked at once more just before the source is removed by
    // it, and its lease asked whether anyone wants to write it.
    if (error == 0 && readAs &&
        (!stillHolds(from, *readAs, true) || (sourceLease >= 0 && !leaseUnbroken(sourceLease)))) {
        error = kChangedSinceRead;
        if (sameFile(to, copy.st_dev, copy.st_ino)) unlink(to.c_str());
    }
    if (error != 0) {
        unlink(temp.c_str());
    } else if (unlink(from.c_str()) != 0) {
        // The source stays (a read-only folder or file system): the move did
        // not happen, so the copy just placed goes again, unless someone
        // replaced it meanwhile.
        error = errno;
        sourceStays = true;
        if (sameFile(to, copy.st_dev, copy.st_ino)) unlink(to.c_str());
    }
    if (!note.empty()) unlink(note.c_str());
    releaseTemporary(slot);
    return error;
}

MoveResult moveFile(const std::string& from, const std::string& to, int* error) {
    int result = renameNoReplace(from, to);
    bool sourceStays = false;
    if (result == EXDEV) result = copyAcross(from, to, sourceStays);
    if (error) *error = result;
    // A source that cannot be removed says nothing about the target.
    return sourceStays ? MoveResult::OtherError : resultOf(result);
}

PlacedFile::~PlacedFile() { releaseLease(static_cast<int>(lease_)); }

// The file is leased first, where the kernel grants it, then its name and
// the leased descriptor are checked against the identity taken when it was
// read, then it is renamed. The lease lasts until `placed` goes, past the
// check after the move: a write into the file from the moment it was
// leased waits until then, and holdsFile sees that one was asked for. A
// write through a descriptor opened before would have kept the lease from
// being granted (OpenForWriting). Where no lease is granted, the time
// between the check and the rename stays open: another file put under the
// name then is moved in its place (holdsFile finds it at the new name right
// after, and the caller moves it back), but a write into the file then goes
// unseen. A move across file systems reads the very file it checked, and
// looks at the name and the lease again just before removing it; the copy
// it placed is not leased (a writer waiting on a copy that then went back
// would write into a file no name holds), so its check is the one without
// a lease.
MoveResult moveReadFile(const std::string& from, const std::string& to, const FileIdentity& read,
                        PlacedFile& placed, int* error) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {  // gone: told as a move of it would tell it
        const int gone = errno;
        if (error) *error = gone;
        return resultOf(gone);
    }
    const int lease = S_ISREG(st.st_mode) ? leaseFile(from) : -1;
    if (lease == kOpenForWriting) {
        if (error) *error = 0;
        return MoveResult::OpenForWriting;
    }
    const bool unchanged = stillHolds(from, read, true) && (lease < 0 || descriptorHolds(lease, read));
    int result = unchanged ? renameNoReplace(from, to) : kChangedSinceRead;
    bool sourceStays = false;
    placed.identity = read;
    if (result == EXDEV) {
        result = copyAcross(from, to, sourceStays, &read, &placed.identity, lease);
        releaseLease(lease);
    } else if (result == 0) {
        placed.lease_ = lease;
    } else {
        releaseLease(lease);
    }
    if (result == kChangedSinceRead) {
        if (error) *error = 0;
        return MoveResult::Changed;
    }
    if (error) *error = result;
    return sourceStays ? MoveResult::OtherError : resultOf(result);
}

bool holdsFile(const std::string& path, const PlacedFile& placed) {
    const int lease = static_cast<int>(placed.lease_);
    return stillHolds(path, placed.identity, false) && (lease < 0 || leaseUnbroken(lease));
}

// ---- Replaced files -------------------------------------------------------------

// The file `path` names, links followed (a link to a file not made yet
// gives that file's path).
static std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || n >= PATH_MAX) return path;
        target.resize(static_cast<std::size_t>(n));
        path = target[0] == kSeparator ? target : folderPart(path) + target;
    }
    return path;
}

// Gives the temporary the owner (where allowed) and permissions of the file it replaces.
static void keepOwnerAndMode(int fd, const struct stat& old) {
    struct stat mine;
    if (fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
        // Only root may give a file away; a user may still give it a group of theirs.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    fchmod(fd, old.st_mode & 07777);
}

ReplacedFile::~ReplacedFile() { close(); }

void ReplacedFile::close() {
    staged_ = false;
    if (content_) std::fclose(content_);
    content_ = nullptr;
    std::free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
    if (tempFd_ >= 0) ::close(tempFd_);
    tempFd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    releaseTemporary(tempSlot_);
    temp_.clear();
    tempSlot_ = -1;
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
}

bool ReplacedFile::open(const std::string& path) {
    close();
    discarded_ = false;
    error_ = 0;
    damaged_ = false;
    target_ = followLinks(path);
    struct stat st;
    hadOldFile_ = lstat(target_.c_str(), &st) == 0;
    if (hadOldFile_ && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (hadOldFile_ && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    bool inPlace = false;
    if (hadOldFile_) {
        // Opening the old file for writing tells whether it may be written
        // at all (a read-only file is left as it is), and the descriptor
        // serves a write in place. A FIFO without a reader must not block.
        targetFd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (targetFd_ < 0) return false;
        fcntl(targetFd_, F_SETFL, fcntl(targetFd_, F_GETFL) & ~O_NONBLOCK);
        // A device (a report linked to /dev/null) is written to, never
        // replaced; a file with several hard links is updated under all names.
        inPlace = !S_ISREG(st.st_mode) || st.st_nlink > 1;
    }
    if (!inPlace) {
        tempFd_ = makeTemporary(folderPart(target_), temp_, tempSlot_);
        if (tempFd_ >= 0) {
            if (hadOldFile_) keepOwnerAndMode(tempFd_, st);
        } else {
            const int e = errno;
            temp_.clear();
            // On a full disk a write in place would cut the old file.
            if (e == ENOSPC || e == EDQUOT) {
                close();
                errno = e;
                return false;
            }
            if (!hadOldFile_) {
                targetFd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
                if (targetFd_ < 0) return false;
            }
        }
    }
    content_ = open_memstream(&buffer_, &length_);
    if (!content_) {
        const int e = errno;
        close();
        errno = e;
        return false;
    }
    return true;
}

bool ReplacedFile::openDiscarded() {
    close();
    target_.clear();
    discarded_ = true;
    content_ = open_memstream(&buffer_, &length_);
    return content_ != nullptr;
}

bool ReplacedFile::stage() {
    if (staged_ || discarded_) return content_ != nullptr || staged_;
    if (!content_) {
        error_ = EBADF;
        return false;
    }
    const bool collected = std::fflush(content_) == 0 && !std::ferror(content_);
    std::fclose(content_);  // buffer_ and length_ now hold the whole content
    content_ = nullptr;
    if (!collected) {
        error_ = ENOMEM;
        close();
        return false;
    }
    if (tempFd_ >= 0) {
        bool ok = writeAll(tempFd_, buffer_, length_) && fsync(tempFd_) == 0;
        if (!ok) error_ = errno;
        if (::close(tempFd_) != 0 && ok) {
            ok = false;
            error_ = errno;
        }
        tempFd_ = -1;
        if (!ok) {
            close();  // removes the temporary; the old file stays
            return false;
        }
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
    if (!temp_.empty()) {
        if (rename(temp_.c_str(), target_.c_str()) == 0) {
            releaseTemporary(tempSlot_);
            tempSlot_ = -1;
            temp_.clear();
            syncFolder(folderPart(target_));
            close();
            return true;
        }
        // The rename is refused (a file mounted over, a folder that lets the
        // file be written but not replaced): write it in place.
        unlink(temp_.c_str());
        releaseTemporary(tempSlot_);
        tempSlot_ = -1;
        temp_.clear();
        if (targetFd_ < 0) targetFd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (targetFd_ < 0) {
            error_ = errno;
            close();
            return false;
        }
    }
    const bool ok = writeInPlace(buffer_, length_);
    close();
    return ok;
}

// Truncates the file, writes it whole and makes it durable. A failure after
// the truncation leaves the file damaged.
bool ReplacedFile::writeInPlace(const char* data, std::size_t length) {
    struct stat st;
    const bool regular = fstat(targetFd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && (ftruncate(targetFd_, 0) != 0 || lseek(targetFd_, 0, SEEK_SET) < 0)) {
        error_ = errno;
        return false;
    }
    if (!writeAll(targetFd_, data, length) || (regular && fsync(targetFd_) != 0)) {
        error_ = errno;
        damaged_ = regular;
        return false;
    }
    return true;
}

// ---- Folder locks -----------------------------------------------------------------

FolderLocks::~FolderLocks() {
    for (int fd : fds_) ::close(fd);
}

bool FolderLocks::lock(const std::vector<std::string>& folders,
                       const std::function<void(const std::string&)>& waiting) {
    struct Folder {
        dev_t device;
        ino_t inode;
        int fd;
        std::string name;
    };
    std::vector<Folder> wanted;
    for (const std::string& name : folders) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        const bool known = fstat(fd, &st) != 0 || std::any_of(wanted.begin(), wanted.end(), [&](const Folder& f) {
            return f.device == st.st_dev && f.inode == st.st_ino;
        });
        if (known) {
            ::close(fd);
            continue;
        }
        fds_.push_back(fd);  // closed, and so released, by the destructor
        wanted.push_back({st.st_dev, st.st_ino, fd, name});
    }
    std::sort(wanted.begin(), wanted.end(), [](const Folder& a, const Folder& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    for (const Folder& f : wanted) {
        if (flock(f.fd, LOCK_EX | LOCK_NB) == 0) continue;
        if (errno != EWOULDBLOCK) continue;  // no locks on this file system
        waiting(f.name);
        setEndAtOnce(true);
        // A signal that came before the line above still ends the run.
        if (interruptSignal() != 0) {
            setEndAtOnce(false);
            return false;
        }
        while (flock(f.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        setEndAtOnce(false);
    }
    return true;
}

}  // namespace platform

// ----- Replacing a file in place ---------------------------------------------

namespace platform {

bool readWholeFile(const std::string& path, std::string& bytes, FileIdentity* identity) {
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    if (identity) takeIdentity(st, *identity);
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

// Copies the extended attributes a user can see and set ("user.") and the
// ACLs ("system.posix_acl_") of `path` to the file open as `fd`, where the
// file system has them; whatever cannot be copied is passed over.
static void keepAttributes(const std::string& path, int fd) {
    const ssize_t listed = listxattr(path.c_str(), nullptr, 0);
    if (listed <= 0) return;
    std::string names(static_cast<std::size_t>(listed), '\0');
    const ssize_t n = listxattr(path.c_str(), names.data(), names.size());
    if (n <= 0) return;
    names.resize(static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (std::strncmp(name, "user.", 5) != 0 && std::strncmp(name, "system.posix_acl_", 17) != 0) continue;
        const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) continue;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) (void)fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

FileFacts inspectFile(const std::string& path) {
    FileFacts facts;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.link = S_ISLNK(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.names = static_cast<std::uint64_t>(st.st_nlink);
    // The owner's write bit counts even for root, who could write anyway:
    // a file its owner made read-only is not to be changed behind his back.
    facts.readOnly = (st.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0;
    return facts;
}

// Writes `data` into a new temporary of a run in the folder of `path`, made
// durable (Flush::Now) or its writing to the disk begun (Flush::Later);
// `original` (when given) lends it its mode, owner and attributes. Named
// like every temporary of a run, so that one a killed run left behind is
// removed by the next run that writes into this folder.
static std::string writeRunTemporary(const std::string& path, std::span<const ByteSpan> pieces,
                                     const struct stat* original, const char* failing, Flush flush,
                                     std::string& error) {
    std::string temp;
    int slot = -1;
    int fd = makeTemporary(folderPart(path), temp, slot);
    if (fd < 0) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
        return {};
    }
    errno = 0;
    bool ok = writeAllPieces(fd, pieces);
    int failure = ok ? 0 : (errno ? errno : ENOSPC);  // a write of 0 bytes means a full disk
    if (original) {
        if (ok && fchmod(fd, original->st_mode & 07777) != 0) ok = false, failure = errno;
        if (ok && (original->st_uid != geteuid() || original->st_gid != getegid()))
            (void)!fchown(fd, original->st_uid, original->st_gid);  // only root may; others keep their own
        if (ok) keepAttributes(path, fd);
    }
    if (ok && flush == Flush::Now && fsync(fd) != 0) ok = false, failure = errno;
    // Begun now, the writing overlaps the work until makeDurable waits for it.
    if (ok && flush == Flush::Later) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (close(fd) != 0 && ok) ok = false, failure = errno;
    if (!ok) {
        unlink(temp.c_str());
        releaseTemporary(slot);
        error = std::string(failing) + std::strerror(failure);
        return {};
    }
    return temp;  // still held: placed or discarded later
}

std::string writeTemporaryBeside(const std::string& path, std::span<const ByteSpan> pieces, std::string& error,
                                 Flush flush) {
    struct stat original;
    if (stat(path.c_str(), &original) != 0) {
        error = std::strerror(errno);
        return {};
    }
    return writeRunTemporary(path, pieces, &original, "cannot write the new version: ", flush, error);
}

std::string writeNewTemporary(const std::string& path, std::span<const ByteSpan> pieces, std::string& error,
                              Flush flush) {
    return writeRunTemporary(path, pieces, nullptr, "cannot write it: ", flush, error);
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
    const int fd = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    error = ok ? 0 : errno;
    if (fd >= 0) ::close(fd);
    return ok;
}

void makeFoldersDurable(const std::vector<std::string>& folders) {
    std::vector<std::string> once = folders;
    std::sort(once.begin(), once.end());
    once.erase(std::unique(once.begin(), once.end()), once.end());
    for (const std::string& folder : once) syncFolder(folder);
}

MoveResult placeNewTemporary(const std::string& temporary, const std::string& path, int* error, Flush flush) {
    const int result = renameNoReplace(temporary, path);
    if (result != 0) unlink(temporary.c_str());
    else if (flush == Flush::Now) syncFolder(folderPart(path));
    releaseTemporary(temporary);
    if (error) *error = result;
    return resultOf(result);
}

void discardTemporary(const std::string& temporary) {
    unlink(temporary.c_str());
    releaseTemporary(temporary);
}

// Whether the file now at `path` (not followed, were it a link) is the one
// `expected` identifies. With `changeTime` false the change time is not
// compared: a rename of the file itself sets it.
static bool stillHolds(const std::string& path, const FileIdentity& expected, bool changeTime) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FileIdentity now;
    takeIdentity(st, now);
    if (!changeTime) now.changedSeconds = expected.changedSeconds, now.changedNanoseconds = expected.changedNanoseconds;
    return now == expected;
}

// The new version goes in only while the name holds the file it was made
// from. Where the file system can exchange two names in one step, the
// file is checked before the exchange and the file swapped out once more
// after it (the exchange sets its change time, so that check compares the
// rest), and swapped back when it is not the one. What remains open: a
// write into the same file between the first check and the exchange that
// keeps its size and sets its modification time back, and writes through
// a descriptor opened before, which reach the old file after the exchange.
// Without the exchange, the window is the time between the check and the
// rename.
ReplaceResult replaceWithTemporary(const std::string& temporary, const std::string& path,
                                   const FileIdentity& expected, std::string& error, Flush flush) {
    auto changed = [&] {
        discardTemporary(temporary);
        error = "it changed since it was read";
        return ReplaceResult::FileChanged;
    };
    if (!stillHolds(path, expected, true)) return changed();
    const bool exchanged = syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                                   RENAME_EXCHANGE) == 0;
    if (!exchanged && errno != EINVAL && errno != ENOSYS) {
        error = std::string("cannot put the new version in place: ") + std::strerror(errno);
        discardTemporary(temporary);
        return ReplaceResult::Failed;
    }
    if (exchanged && !stillHolds(temporary, expected, false)) {
        if (syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
            return changed();
        // It cannot go back (the folder turned read-only in between): the
        // file found there stays under the temporary name, which the
        // message gives, and no signal removes it.
        releaseTemporary(temporary);
        error = "it changed since it was read, and the file found there is now " + temporary;
        return ReplaceResult::Failed;
    }
    if (exchanged) {
        discardTemporary(temporary);  // the old version, now under the temporary name
    } else if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::string("cannot put the new version in place: ") + std::strerror(errno);
        discardTemporary(temporary);
        return ReplaceResult::Failed;
    } else {
        releaseTemporary(temporary);
    }
    if (flush == Flush::Now) syncFolder(folderPart(path));  // the folder's entry is what changed
    return ReplaceResult::Done;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace platform

// ----- The undo journal ------------------------------------------------------

namespace platform {

AppendOnlyFile::~AppendOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AppendOnlyFile::open(const std::string& path) {
    struct stat st;
    const bool existed = lstat(path.c_str(), &st) == 0;
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = errno != 0 ? errno : EINVAL;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (!existed) syncFolder(folderPart(absolutePath(path)));
    return true;
}

bool AppendOnlyFile::readAll(std::string& text) {
    text.clear();
    if (fd_ < 0) return false;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno;
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

namespace {

// File systems that keep no owner or permission bits of their own: every
// file shows the owner and mode the mount gives it (FAT, exFAT, NTFS
// through the kernel or FUSE, SMB shares).
bool recordsNoOwner(int fd) {
    struct statfs fsInfo;
    if (fstatfs(fd, &fsInfo) != 0) return false;
    switch (static_cast<std::uint32_t>(fsInfo.f_type)) {
        case 0x4d44u:       // FAT
        case 0x2011bab0u:   // exFAT
        case 0x5346544eu:   // NTFS
        case 0x7366746eu:   // NTFS (ntfs3)
        case 0x65735546u:   // FUSE
        case 0x517bu:       // SMB
        case 0xff534d42u:   // CIFS
        case 0xfe534d42u:   // SMB2
            return true;
        default: return false;
    }
}

}  // namespace

bool AppendOnlyFile::ownedByUser() const {
    struct stat st;
    if (fd_ < 0 || fstat(static_cast<int>(fd_), &st) != 0) return false;
    if (recordsNoOwner(static_cast<int>(fd_))) return true;
    if (st.st_uid != geteuid() || (st.st_mode & S_IWOTH) != 0) return false;
    return (st.st_mode & S_IWGRP) == 0 || st.st_gid == getegid();
}

bool AppendOnlyFile::append(const std::string& text) {
    if (fd_ < 0) return false;
    for (;;) {
        const ssize_t w = write(fd_, text.data(), text.size());
        if (w < 0 && errno == EINTR) continue;
        if (w == static_cast<ssize_t>(text.size())) return true;
        error_ = w < 0 ? errno : ENOSPC;  // a short write: the disk is full
        return false;
    }
}

bool AppendOnlyFile::sync() {
    if (fd_ < 0) return false;
    if (fdatasync(fd_) == 0) return true;
    error_ = errno;
    return false;
}

bool writeNewFile(const std::string& path, const void* data, std::size_t length, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    errno = 0;
    bool ok = writeAll(fd, data, length) && fsync(fd) == 0;
    int failure = ok ? 0 : (errno ? errno : ENOSPC);
    if (::close(fd) != 0 && ok) ok = false, failure = errno;
    if (!ok) {
        unlink(path.c_str());
        error = std::strerror(failure);
        return false;
    }
    syncFolder(folderPart(path));
    return true;
}

bool removeEmptyFolder(const std::string& path, bool& notEmpty) {
    notEmpty = false;
    if (rmdir(path.c_str()) == 0) return true;
    notEmpty = errno == ENOTEMPTY || errno == EEXIST;
    return false;
}

std::string comparableName(const std::string& path) { return path; }

std::string currentTimeText() {
    const std::time_t now = std::time(nullptr);
    struct tm utc;
    char text[32] = "";
    if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace platform
