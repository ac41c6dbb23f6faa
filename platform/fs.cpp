// Linux implementation of the platform layer.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

bool listDirectory(const std::string& dir, std::vector<DirEntry>& entries) {
    entries.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    const int dfd = dirfd(d);
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        DirEntry entry;
        entry.name = name;
        entry.hidden = name[0] == '.';
        // lstat: a link to a folder must not be entered (no loops), nor is
        // it a file, so it is left out; a link to a file is handled like the
        // file it names. A link that leads nowhere is still handed on: it
        // fails to open and is reported as a file that cannot be opened.
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            const bool resolves = fstatat(dfd, name, &target, 0) == 0;
            if (resolves && !S_ISREG(target.st_mode)) continue;
            if (resolves) entry.size = static_cast<std::uint64_t>(target.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            entry.isDirectory = true;
        } else if (S_ISREG(st.st_mode)) {
            entry.size = static_cast<std::uint64_t>(st.st_size);
        } else {
            continue;  // FIFO, socket or device: never a file of the collection
        }
        entries.push_back(std::move(entry));
    }
    closedir(d);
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

std::string homeDirectory() {
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string();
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
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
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

// Copies `from` into a fresh temporary file in the target's folder, renames
// that into place without replacing, and removes the source. Used only when
// source and target are on different file systems. Returns 0 or the errno
// value of the first failure.
static int copyAcross(const std::string& from, const std::string& to) {
    // Not blocking: a FIFO put in the file's place must not hold the run.
    int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return EINVAL;
    }
    std::size_t slash = to.find_last_of(kSeparator);
    std::string temp = (slash == std::string::npos ? std::string() : to.substr(0, slash + 1)) + ".yorbnes-move-XXXXXX";
    int out = mkstemp(temp.data());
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
        if (n == 0) break;
        if (n < 0 || !writeAll(out, buf, static_cast<std::size_t>(n))) {
            error = errno != 0 ? errno : EIO;  // a write of nothing sets no errno
            break;
        }
    }
    fchmod(out, st.st_mode & 07777);
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    close(in);
    if (error == 0) error = renameNoReplace(temp, to);
    if (error != 0) {
        unlink(temp.c_str());
        return error;
    }
    unlink(from.c_str());
    return 0;
}

MoveResult moveFile(const std::string& from, const std::string& to, int* error) {
    int result = renameNoReplace(from, to);
    if (result == EXDEV) result = copyAcross(from, to);
    if (error) *error = result;
    return resultOf(result);
}

bool replaceFileAtomically(const std::string& path, const void* data, std::size_t length) {
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = writeAll(fd, data, length);
    fchmod(fd, 0644);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform

// ----- Replacing a file in place ---------------------------------------------

namespace platform {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparator);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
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

std::string writeTemporaryBeside(const std::string& path, const void* data, std::size_t length,
                                 std::string& error) {
    struct stat original;
    if (stat(path.c_str(), &original) != 0) {
        error = std::strerror(errno);
        return {};
    }
    std::string temp = folderOf(path) + ".yorbnes-fix-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
        return {};
    }
    errno = 0;
    bool ok = writeAll(fd, data, length);
    int failure = ok ? 0 : (errno ? errno : ENOSPC);  // a write of 0 bytes means a full disk
    if (ok && fchmod(fd, original.st_mode & 07777) != 0) ok = false, failure = errno;
    if (ok && (original.st_uid != geteuid() || original.st_gid != getegid()))
        (void)!fchown(fd, original.st_uid, original.st_gid);  // only root may; others keep their own
    if (ok && fsync(fd) != 0) ok = false, failure = errno;
    if (close(fd) != 0 && ok) ok = false, failure = errno;
    if (!ok) {
        unlink(temp.c_str());
        error = std::string("cannot write the new version: ") + std::strerror(failure);
        return {};
    }
    return temp;
}

bool replaceWithTemporary(const std::string& temporary, const std::string& path, std::string& error) {
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::string("cannot put the new version in place: ") + std::strerror(errno);
        return false;
    }
    // Make the rename itself durable: the folder's entry is what changed.
    const std::string folder = folderOf(path);
    int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace platform
