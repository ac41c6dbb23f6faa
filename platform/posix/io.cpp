// Linux: reading files by descriptor, read hints, streams at 64-bit offsets, folder
// identity, and where a path really leads.
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/fs.h"

namespace platform {

// Marking the handle closed makes a second call do nothing, so the destructor and move assignment
// can both call this unconditionally.
void ReadHandle::close() {
    if (native_ != kClosed) ::close(static_cast<int>(native_));
    native_ = kClosed;
}

std::size_t ReadHandle::read(void* into, std::size_t length) {
    if (native_ == kClosed) return 0;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(native_), into, length);
        // A signal that arrives before any data is read is no failure, so try again.
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both give 0.
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

// cachestat(2), Linux 6.5 on, under the number every architecture gives it
// (the C library here has no wrapper for it).
constexpr long kCachestatCall = 451;
struct CachestatRange {
    std::uint64_t offset, length;
};
struct Cachestat {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};

// True when every page of the first `length` bytes of the open file is in
// the page cache. Asking changes nothing of the file (a mapping asked by
// mincore would set its access time); where the kernel or a sandbox does
// not answer, false.
static bool pagesCached(int fd, std::uint64_t length) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || length == 0) return false;
    CachestatRange range{0, length};
    Cachestat stat{};
    if (syscall(kCachestatCall, fd, &range, &stat, 0) != 0) return false;
    const auto page = static_cast<std::uint64_t>(pageSize);
    return stat.cached >= (length + page - 1) / page;
}

// The kernel starts the reads and returns; the pages stay in its cache for
// the real read. Opening for reading alone changes no time of the file.
ReadHint hintRead(const std::string& path, std::uint64_t length) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ReadHint::None;
    struct stat st;
    ReadHint hint = ReadHint::None;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        hint = pagesCached(fd, length) ? ReadHint::Cached : ReadHint::Started;
        if (hint == ReadHint::Started) posix_fadvise(fd, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
    }
    ::close(fd);
    return hint;
}

bool takesReadHints() { return true; }

std::size_t readStreamAt(std::FILE* stream, void* into, std::size_t length, std::uint64_t offset) {
    const int fd = fileno(stream);
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    // pread may deliver less than asked, so each round resumes at offset + done. A result below
    // length means the end or an error came first.
    while (done < length) {
        const ssize_t got = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool seekStream(std::FILE* stream, std::uint64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool seekStreamToEnd(std::FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0; }

std::int64_t streamPosition(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first, second;
    // stat follows symbolic links, so different spellings of one folder match. Checking the first
    // for being a folder is enough, since a match is the same inode.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string finalPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string real(resolved);
    std::free(resolved);
    return real;
}

}  // namespace platform
