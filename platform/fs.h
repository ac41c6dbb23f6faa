// The platform layer: the few file-system services the program needs.
// A port to another system supplies this interface with the same outcomes.
#pragma once

#include <cstdint>

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/path.h"

namespace platform {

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
// False when the folder cannot be read, with errno telling why. With
// `threads` above 1, the entries of a large folder are looked at by that
// many threads at once (where the system's listing does not tell their sizes).
bool listDirectory(const std::string& dir, std::vector<DirEntry>& entries, int threads = 1);

// Current directory as an absolute path ("" on failure).
std::string currentDirectory();
bool setCurrentDirectory(const std::string& path);

// Folder of the running executable, ending in the separator.
std::string executableDirectory();

// The running user's home folder: $HOME on POSIX systems, %USERPROFILE% on
// Windows ("" when it is unset, empty or, on POSIX, not an absolute path).
std::string homeDirectory();

// Size of a regular file; 0 when it does not exist or is a folder.
std::uint64_t fileSize(const std::string& path);

// True when `path` names anything: a file, a folder, a symbolic link
// (not followed, so one that leads nowhere too).
bool fileExists(const std::string& path);

// 0 when `path` is a folder (links followed); else the error a move into
// it meets: the folder missing, or not a folder.
int folderError(const std::string& path);
// The error a move meets whose target lies in a file taken as a folder.
extern const int kNotAFolderError;

// True when both paths name one existing folder (links followed).
bool sameFolder(const std::string& a, const std::string& b);

// Where the existing file or folder `path` names really is: its absolute
// path with "." and ".." levels and every link along it resolved (on
// Windows also junctions and other reparse points). "" when it does not
// exist or cannot be resolved.
std::string finalPath(const std::string& path);

// True when `path` itself is a symbolic link (whatever it points to).
bool isSymbolicLink(const std::string& path);

// Opens a regular file as a C stream with an fopen mode ("r", "w", "a",
// with "b", "+" and "x" as fopen takes them), with fopen's outcome for a
// regular file. Anything else never opens: a folder (it does not on the
// original platform, while Linux would open it for reading and fail only
// at the first read), and a FIFO, socket or device, which could block the
// run or be changed by being opened; the open itself never blocks.
std::FILE* openFile(const std::string& path, const char* mode);

// Which regular file a name stood for: a file renamed, replaced or changed
// since is not it. The change time is set by the system at every write,
// rename or change of attributes, and no call can set it back (as a tool
// that restores the modification time after a rewrite does); where a file
// system keeps none, it reads the same every time and the other fields
// decide.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
    // The same file, whatever was written to it since.
    bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The modification time of an identity as seconds since 1970-01-01 UTC, the
// same count on every system (Windows counts its own from 1601).
std::int64_t unixModifiedSeconds(const FileIdentity& identity);

// The identity of the regular file `path` names now (links followed);
// false when it cannot be taken or the name is not a regular file.
bool identifyFile(const std::string& path, FileIdentity& identity);
// The same, telling as well whether `path` itself is a symbolic link (the
// identity is then that of the file it names); `isLink` is set whenever
// true is returned.
bool identifyFile(const std::string& path, FileIdentity& identity, bool& isLink);
// The identity of the file an open stream reads.
bool identifyStream(std::FILE* stream, FileIdentity& identity);

// A file open for reading without a stream, for reading many files fast.
// Closed when destroyed.
class ReadHandle {
public:
    ReadHandle() = default;
    ~ReadHandle();
    ReadHandle(ReadHandle&& other) noexcept : native_(other.native_) { other.native_ = kClosed; }
    ReadHandle& operator=(ReadHandle&& other) noexcept;
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    bool isOpen() const { return native_ != kClosed; }
    // Reads up to `length` bytes from the current position: the count read,
    // 0 at the end of the file or on a failure.
    std::size_t read(void* into, std::size_t length);
    void close();

private:
    friend ReadHandle openListedFileForReading(const std::string& path, FileIdentity& identity);
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t native_ = kClosed;  // the system's own handle, as the implementation keeps it
};

// Opens a file for reading (two system calls, no stream): without blocking,
// and refused (not open, errno set) when what was opened is not a regular
// file. `identity` receives its identity. Meant for names a listing found
// regular: unlike openFile it does not look before it opens.
ReadHandle openListedFileForReading(const std::string& path, FileIdentity& identity);

// What a read hint did: asked the system to read, found the bytes in its
// cache already (and asked nothing), or nothing (not taken, or no regular
// file under the name).
enum class ReadHint { Started, Cached, None };

// Asks the system to start reading the first `length` bytes of the regular
// file `path` into its cache and returns without waiting for them: a hint
// for a read soon to come. When every page of them is in the cache already
// it asks nothing. No handle stays open, and nothing of the file changes
// (not its size, nor any of its times). Windows takes no such request.
ReadHint hintRead(const std::string& path, std::uint64_t length);
// Whether the system takes read hints at all (false on Windows): where it
// does not, nobody needs to make them.
bool takesReadHints();

// Reads up to `length` bytes of an open stream's file at `offset`, without
// moving the stream: the count read (short at the end or on a failure).
std::size_t readStreamAt(std::FILE* stream, void* into, std::size_t length, std::uint64_t offset);

// Positions a stream at a byte offset of any size; false on failure.
bool seekStream(std::FILE* stream, std::uint64_t offset);
// Moves a stream to its end; false on failure.
bool seekStreamToEnd(std::FILE* stream);
// The stream's position, or -1.
std::int64_t streamPosition(std::FILE* stream);

// Creates one folder; an existing folder counts as success.
bool makeDirectory(const std::string& path);

// Changed: the name no longer stands for the file expected, and nothing was
// moved. OpenForWriting: the file is open for writing (by anyone), and
// nothing was moved.
enum class MoveResult { Done, TargetExists, AccessDenied, OtherError, Changed, OpenForWriting };

// Moves or renames a file. Never replaces an existing target. When
// `error` is given, a failure's errno value is stored there (0 on success).
MoveResult moveFile(const std::string& from, const std::string& to, int* error = nullptr);

// What a checked move put at its new name: the identity of the file (or of
// the copy made when the move crosses file systems) and, on Linux, the read
// lease held on the file since before the check (a file renamed within its
// file system), released when this is destroyed.
class PlacedFile {
public:
    PlacedFile() = default;
    ~PlacedFile();
    PlacedFile(const PlacedFile&) = delete;
    PlacedFile& operator=(const PlacedFile&) = delete;

    FileIdentity identity;

private:
    friend MoveResult moveReadFile(const std::string& from, const std::string& to, const FileIdentity& read,
                                   PlacedFile& placed, int* error);
    friend bool holdsFile(const std::string& path, const PlacedFile& placed);
    std::intptr_t lease_ = -1;  // the system's handle the lease is held through; -1 when none is
};

// Moves a file whose bytes were read, as moveFile does, but only while
// `from` still names the file `read` identifies (the identity taken when
// its bytes were read): another file put under the name, or the file
// written to, grown or cut since, gives Changed and nothing moves. A name
// that is gone fails as moveFile fails. `placed` receives what the move put
// at `to`, for holdsFile right after the move. On Linux the file is leased
// first where the kernel grants it (a read lease: an open of the file for
// writing, or a truncate, then waits until `placed` lets it go, and
// holdsFile sees that one was asked for); a file already open for writing
// gives OpenForWriting and nothing moves.
MoveResult moveReadFile(const std::string& from, const std::string& to, const FileIdentity& read,
                        PlacedFile& placed, int* error);

// Whether `path` itself (a link not followed) is the file `placed`
// identifies: the same file, of the same size and modification time (not
// the change time, which the move itself sets), and on Linux, where it is
// leased, not asked for writing since before the move. Not the file alone:
// the number of a file removed is soon given to a new one.
bool holdsFile(const std::string& path, const PlacedFile& placed);

// Removes from `folder` what runs no longer alive left there: their
// temporary files, and the notes of their moves across file systems, each
// move finished first (its source removed when its copy stands in place).
// Only the running user's are removed; other users' stay. A folder is
// looked at once per process; every temporary this layer makes clears its
// folder this way first.
void removeLeftoverTemporaries(const std::string& folder);

// The same for the folder `folder` (absolute) whose listing the caller holds:
// the leftovers are found among `entries`, without reading the folder again,
// and removed from the listing as well.
void removeListedLeftovers(const std::string& folder, std::vector<DirEntry>& entries);

// Flushes a stream and makes what it wrote durable. False, with errno set,
// when that failed.
bool flushToDisk(std::FILE* stream);

// A file replaced safely. The new content is collected in memory; when it is
// complete it is written to a temporary file beside the old one, made
// durable and renamed over it, so that the old file stays whole until the
// new one is. A link is followed: the file it names is replaced and the link
// stays. The old file's permissions (and owner, where allowed) are kept; a
// new file gets those of the user's umask. Where no temporary can be made
// beside the file, or the rename is refused (a read-only folder, a file
// mounted over), and for a file with several hard links or one that is not
// a regular file, the file is written in place instead.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile();  // an uncommitted file leaves the old one as it was
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // False, with errno set, when the file cannot be written: an existing
    // file that does not open for writing (it is left as it is), or a folder
    // that takes neither a temporary nor the file.
    bool open(const std::string& path);
    // Collects content that is never written anywhere (a dry run's reports).
    bool openDiscarded();
    // Where the new content is written until commit.
    std::FILE* stream() const { return content_; }
    // Writes the content to its temporary and makes it durable, without
    // putting it in place yet: a set of files is staged whole before the
    // first of them goes in. False as commit is; the old file is unchanged.
    bool stage();
    // Puts the content in place (staging it first when it is not). False
    // when that failed: error() tells why, and the old file is unchanged
    // unless damaged().
    bool commit();
    int error() const { return error_; }
    bool damaged() const { return damaged_; }
    bool hadOldFile() const { return hadOldFile_; }
    // The file really written (links followed).
    const std::string& target() const { return target_; }
    // Written as text: on Windows its lines end in CR LF. Set before open.
    void writeAsText(bool text) { text_ = text; }

private:
    bool writeInPlace(const char* data, std::size_t length);
    void close();

    std::string target_;
    std::string temp_;       // the temporary beside it; "" when written in place
    std::intptr_t tempFd_ = -1;    // the system's handle of the temporary
    int tempSlot_ = -1;            // its record for the signal handler
    std::intptr_t targetFd_ = -1;  // the existing file opened for writing (proves it writable)
    std::FILE* content_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t length_ = 0;
    int error_ = 0;
    bool damaged_ = false;
    bool hadOldFile_ = false;
    bool discarded_ = false;
    bool staged_ = false;
    bool text_ = false;
};

// Exclusive locks on folders, held until destroyed or the process ends. On
// Linux advisory locks (flock) on the folders' own descriptors (no lock file
// is made); on Windows a named mutex per folder identity, which guards the
// folder against runs on the same machine only.
class FolderLocks {
public:
    FolderLocks() = default;
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    // Locks every folder once (one folder under two names is locked once),
    // in an order fixed by the folders' identities, so that two runs never
    // wait for each other in a circle. Before waiting for a folder another
    // process holds, calls `waiting` with its name; while waiting, a signal
    // ends the process. False when an interrupting signal came first. A
    // folder that cannot be opened or locked (a file system without locks)
    // is passed over.
    bool lock(const std::vector<std::string>& folders, const std::function<void(const std::string&)>& waiting);

private:
    std::vector<std::intptr_t> fds_;  // the system's handles of what is held
};

}  // namespace platform

// ----- Replacing a file in place (the header repair) -------------------------

namespace platform {

// Reads a whole file into `bytes`. False when it cannot be opened or read.
// `identity`, when given, receives the identity of the file read.
bool readWholeFile(const std::string& path, std::string& bytes, FileIdentity* identity = nullptr);

// What must be known of a file before it may be replaced by a new version.
struct FileFacts {
    bool exists = false;
    bool regular = false;     // a plain file, not a link, folder or device
    bool link = false;        // a symbolic link (never replaced)
    bool readOnly = false;    // its owner may not write it, or we may not
    std::uint64_t names = 0;  // hard links to it (more than 1: never replaced)
};
FileFacts inspectFile(const std::string& path);

// When what a call writes reaches the disk. Now: before the call returns
// (the temporary flushed, the folder of a rename flushed). Later: the
// caller makes a set of temporaries durable at once (makeDurable on each,
// before any of them is put in place) and then their folders (makeFoldersDurable),
// which costs one wait for the disk where one each would cost many.
enum class Flush { Now, Later };

// Writes `data` into a new temporary file in the folder of `path`, with the
// permission bits, the extended attributes and ACL (where the file system
// has them) and, where the system allows it, the owner of `path`, flushed
// to the disk (with Flush::Later only handed to it). Returns its name, or
// "" with `error` saying why; on failure nothing is left behind. Until it
// is put in place or discarded, a second interrupting signal removes it.
std::string writeTemporaryBeside(const std::string& path, const void* data, std::size_t length,
                                 std::string& error, Flush flush = Flush::Now);

// Writes `data` into a new temporary file in the folder of `path`, which
// need not exist: a file that is to be made, not replaced (its permissions
// those of a new file). Returns its name, or "" with `error` saying why.
std::string writeNewTemporary(const std::string& path, const void* data, std::size_t length, std::string& error,
                              Flush flush = Flush::Now);

// The same two, the file's bytes given as pieces one after the other (a
// header and the data behind it), written without joining them first.
std::string writeTemporaryBeside(const std::string& path, std::span<const ByteSpan> pieces, std::string& error,
                                 Flush flush = Flush::Now);
std::string writeNewTemporary(const std::string& path, std::span<const ByteSpan> pieces, std::string& error,
                              Flush flush = Flush::Now);

// Makes a temporary written with Flush::Later durable. False with `error`
// (an errno value) when the disk did not take it; the temporary is left
// for the caller to discard.
bool makeDurable(const std::string& temporary, int& error);

// Makes the renames into each of `folders` durable, each folder once.
void makeFoldersDurable(const std::vector<std::string>& folders);

// Puts a temporary from writeNewTemporary at `path`, never over a file that
// is there (TargetExists then); on anything but Done the temporary is gone.
// With Flush::Later the rename is made durable by makeFoldersDurable.
MoveResult placeNewTemporary(const std::string& temporary, const std::string& path, int* error = nullptr,
                             Flush flush = Flush::Now);

// Removes a temporary that writeTemporaryBeside made and that is not wanted.
void discardTemporary(const std::string& temporary);

// What became of a replacement.
enum class ReplaceResult { Done, FileChanged, Failed };

// Puts `temporary` in the place of `path` in one step, but only while `path`
// still holds the file `expected` identifies (the one the new version was
// made from). This is the only operation that replaces a user's file; it is
// used only for a new version that was written beside it, checked and
// durable. On FileChanged or Failed (with `error` saying why) the file at
// `path` is left as it is and the temporary is gone. With Flush::Later the
// rename is made durable by makeFoldersDurable.
ReplaceResult replaceWithTemporary(const std::string& temporary, const std::string& path,
                                   const FileIdentity& expected, std::string& error, Flush flush = Flush::Now);

// Removes a file; false when it could not be removed.
bool removeFile(const std::string& path);

}  // namespace platform

// ----- The undo journal ------------------------------------------------------

namespace platform {

// A file that is only ever appended to, one write per append, so that a
// line reaches it whole before the change it records is made; sync makes
// what was appended durable.
class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Opens `path` for appending, creating it (durably, writable by its
    // owner alone) when missing. False with error() set when it cannot be
    // opened.
    bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // Reads the whole file as it is now, through the opened file itself
    // (not by its name, which another may have given to another file since).
    bool readAll(std::string& text);
    // Whether what the opened file says may steer the running user's own
    // changes: it belongs to that user and nobody else may write to it. On
    // file systems that record no owner, and on Windows, where the file
    // carries no such mark, it always may.
    bool ownedByUser() const;
    // Appends `text` with one write; false (error() set) unless all of it was written.
    bool append(const std::string& text);
    // Makes what was appended durable (fdatasync); false on failure.
    bool sync();
    int error() const { return error_; }

private:
    std::intptr_t fd_ = -1;  // the system's handle
    int error_ = 0;
};

// Creates `path` with `data`, made durable; never replaces an existing file.
// False with `error` saying why; nothing is left behind then.
bool writeNewFile(const std::string& path, const void* data, std::size_t length, std::string& error);

// Removes a folder. False when it is not empty or cannot be removed; `notEmpty` tells which.
bool removeEmptyFolder(const std::string& path, bool& notEmpty);

// A path as the file system compares names: unchanged where letter case
// counts, folded where it does not.
std::string comparableName(const std::string& path);

// The time now, as ISO 8601 in UTC ("2026-12-14T11:28:31Z").
std::string currentTimeText();

// The message of an error number, for the lines that tell why something failed.
std::string errorText(int error);

}  // namespace platform
