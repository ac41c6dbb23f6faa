// The 7z archive reader. libarchive's 7-Zip reader does the format and its
// codecs (LZMA, LZMA2, PPMd, BZip2, Deflate and the branch filters); it reads
// the file through callbacks over the stream the seam opened, so that the
// file identified at opening is the file read. A member is unpacked straight
// into the caller's buffer as the library yields it, so a solid archive is
// never held whole: only the member in hand, and the decoder's own window.
#include "archive/sevenzip_read.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "core/crc.h"
#include "db/catalogue.h"

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;  // what one read callback hands the library

class SevenZipReader final : public ArchiveReader {
public:
    explicit SevenZipReader(ArchiveFile file)
        : path_(std::move(file.path)), file_(std::move(file.stream)), identity_(file.identity) {}
    ~SevenZipReader() override { closeLibrary(); }

    const std::string& path() const override { return path_; }
    const platform::FileIdentity& identity() const override { return identity_; }

    // Measures the file and opens the library's reader on it.
    bool open(ArchiveFailure& failure) {
        if (!platform::seekStreamToEnd(file_.get()) || (fileLength_ = platform::streamPosition(file_.get())) < 0) {
            setFailure(failure, ArchiveFailureKind::Filesystem, "Get file size");
            return false;
        }
        return openLibrary(failure);
    }

    const ArchiveMember* next(ArchiveFailure& failure) override {
        if (walkEnded_ || (!reader_ && !openLibrary(failure))) return nullptr;
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = nextHeader(entry);
            if (status == ARCHIVE_EOF) return endWith(nullptr);
            if (status < ARCHIVE_WARN) return fail(failure, "Reading header");
            if (archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links
            entry_ = entry;
            dataRead_ = false;
            nameMember(entry);
            return &member_;
        }
    }

    // An archive found damaged stays so: it is told once.
    void rewind() override {
        if (broken_) return;
        closeLibrary();  // opened again from the start by the next step
        walkEnded_ = false;
    }

    void endWalk() override {
        walkEnded_ = true;
        member_.storedName = {};
    }

    int read(std::uint8_t* destination, std::optional<std::uint32_t>* crcBehindHeader,
             ArchiveFailure& failure) override {
        if (!entry_ || dataRead_) return -1;
        if (archive_entry_is_data_encrypted(entry_)) {
            setFailure(failure, ArchiveFailureKind::NotSupported, "Encrypted member");
            return -2;
        }
        std::uint64_t done = 0;
        const auto size = static_cast<std::size_t>(member_.size);
        const int status = unpack(failure, [&](const std::uint8_t* piece, std::size_t length) {
            if (done + length > size) return false;
            std::copy(piece, piece + length, destination + done);
            done += length;
            return true;
        });
        if (status != 0) return status;
        if (crcBehindHeader)
            *crcBehindHeader = size >= profile::kHeaderSize
                                   ? std::optional(crc32(0, destination + profile::kHeaderSize, size - profile::kHeaderSize))
                                   : std::nullopt;
        return 0;
    }

    // A 7z gives no CRC of a member that could be counted without reading
    // it: the member is unpacked piece by piece and the CRC taken behind
    // its header as the pieces pass (the library checks the member's own
    // CRC at its end), so it needs no room. One that does not unpack is not
    // counted and is told, as a damaged ZIP member is; the walk ends there,
    // since the library reads no further into a damaged archive.
    std::optional<std::uint32_t> countedCrc(const MemberRoom&, ArchiveFailure& failure) override {
        if (!entry_ || dataRead_ || archive_entry_is_data_encrypted(entry_)) return std::nullopt;
        std::uint32_t crc = 0;
        std::uint64_t offset = 0;
        const int status = unpack(failure, [&](const std::uint8_t* piece, std::size_t length) {
            std::size_t skip = 0;
            if (offset < profile::kHeaderSize) skip = std::min<std::size_t>(length, profile::kHeaderSize - offset);
            crc = crc32(crc, piece + skip, length - skip);
            offset += length;
            return true;
        });
        if (status != 0 || offset < profile::kHeaderSize) return std::nullopt;
        return crc;
    }

private:
    // ---- The library's view of the file --------------------------------------
    static la_ssize_t readCallback(archive*, void* self, const void** buffer) {
        auto& reader = *static_cast<SevenZipReader*>(self);
        *buffer = reader.piece_.data();
        return static_cast<la_ssize_t>(std::fread(reader.piece_.data(), 1, reader.piece_.size(), reader.file_.get()));
    }
    static la_int64_t seekCallback(archive*, void* self, la_int64_t offset, int whence) {
        auto& reader = *static_cast<SevenZipReader*>(self);
        std::int64_t base = 0;
        if (whence == SEEK_CUR) base = platform::streamPosition(reader.file_.get());
        if (whence == SEEK_END) base = reader.fileLength_;
        const std::int64_t target = base + offset;
        if (base < 0 || target < 0 || !platform::seekStream(reader.file_.get(), static_cast<std::uint64_t>(target)))
            return ARCHIVE_FATAL;
        return target;
    }
    static la_int64_t skipCallback(archive* a, void* self, la_int64_t request) {
        auto& reader = *static_cast<SevenZipReader*>(self);
        const std::int64_t from = platform::streamPosition(reader.file_.get());
        if (from < 0) return 0;
        const std::int64_t to = std::min<std::int64_t>(from + request, reader.fileLength_);
        return seekCallback(a, self, to, SEEK_SET) < 0 ? 0 : to - from;
    }

    bool openLibrary(ArchiveFailure& failure) {
        if (!platform::seekStream(file_.get(), 0)) {
            setFailure(failure, ArchiveFailureKind::Filesystem, "Seeking to start");
            return false;
        }
        try {
            piece_.resize(kReadPiece);
        } catch (const std::bad_alloc&) {
            return false;
        }
        reader_ = archive_read_new();
        if (!reader_) return false;
        archive_read_support_format_7zip(reader_);
        archive_read_set_callback_data(reader_, this);
        archive_read_set_read_callback(reader_, readCallback);
        archive_read_set_seek_callback(reader_, seekCallback);
        archive_read_set_skip_callback(reader_, skipCallback);
        if (archive_read_open1(reader_) != ARCHIVE_OK) {
            fail(failure, "Opening the archive");
            return false;
        }
        // The library reads the archive's header with its first member, so
        // that is read now: an archive that is no 7z, or whose header is
        // damaged, fails when it is opened.
        firstStatus_ = archive_read_next_header(reader_, &firstEntry_);
        firstPending_ = true;
        if (firstStatus_ >= ARCHIVE_WARN) return true;
        fail(failure, "Reading the archive's header");
        return false;
    }

    // The next header, the one read at opening first.
    int nextHeader(archive_entry*& entry) {
        if (!firstPending_) return archive_read_next_header(reader_, &entry);
        firstPending_ = false;
        entry = firstEntry_;
        return firstStatus_;
    }

    void closeLibrary() {
        if (reader_) archive_read_free(reader_);
        reader_ = nullptr;
        entry_ = firstEntry_ = nullptr;
        firstPending_ = false;
    }

    void nameMember(archive_entry* entry) {
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) name = archive_entry_pathname(entry);
        member_.name = name ? name : "";
        member_.storedName = member_.name;
        member_.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    }

    // Feeds the member's data to `take` as the library yields it, then makes
    // sure the member ends where its size says (the library checks the
    // member's CRC as its last bytes pass). 0, or negative with `failure`
    // filled.
    template <typename Take>
    int unpack(ArchiveFailure& failure, Take take) {
        dataRead_ = true;
        std::uint64_t total = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader_, &block, &length, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status != ARCHIVE_OK || offset != static_cast<la_int64_t>(total)) {
                fail(failure, "Reading compressed data");
                return -3;
            }
            if (!take(static_cast<const std::uint8_t*>(block), length)) break;
            total += length;
        }
        if (total == member_.size) return 0;
        failWith(failure, "7z size mismatch");
        return -3;
    }

    // Fails with the library's reason (or `what` when it gives none), and
    // ends the walk. The library tells an archive it cannot read (a codec it
    // lacks, encryption) from a damaged one only by its words.
    const ArchiveMember* fail(ArchiveFailure& failure, const char* what) {
        const char* reason = reader_ ? archive_error_string(reader_) : nullptr;
        if (!reason) return failWith(failure, what);
        const std::string text = std::string(what) + ": " + reason;
        const std::string_view words(reason);
        const bool unsupported = words.find("codec") != std::string_view::npos ||
                                 words.find("not supported") != std::string_view::npos ||
                                 words.find("Unsupported") != std::string_view::npos;
        return failWith(failure, text, unsupported ? ArchiveFailureKind::NotSupported : ArchiveFailureKind::Corrupt);
    }
    const ArchiveMember* failWith(ArchiveFailure& failure, std::string text,
                                  ArchiveFailureKind kind = ArchiveFailureKind::Corrupt) {
        broken_ = true;
        setFailure(failure, kind, std::move(text));
        return endWith(nullptr);
    }
    const ArchiveMember* endWith(const ArchiveMember* member) {
        walkEnded_ = true;
        return member;
    }

    std::string path_;
    FilePtr file_;
    platform::FileIdentity identity_;
    std::int64_t fileLength_ = 0;
    std::vector<std::uint8_t> piece_;
    archive* reader_ = nullptr;
    archive_entry* entry_ = nullptr;  // the member the walk is at, the library's
    bool dataRead_ = false;
    bool walkEnded_ = false;
    bool broken_ = false;  // failed: every later walk is empty
    archive_entry* firstEntry_ = nullptr;  // read at opening, handed out by the first step
    int firstStatus_ = ARCHIVE_OK;
    bool firstPending_ = false;
    ArchiveMember member_;
};

}  // namespace

std::unique_ptr<ArchiveReader> openSevenZipReader(ArchiveFile file, ArchiveFailure& failure) {
    std::unique_ptr<SevenZipReader> reader(new (std::nothrow) SevenZipReader(std::move(file)));
    if (!reader || !reader->open(failure)) return nullptr;
    return reader;
}
