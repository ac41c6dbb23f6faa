// Header repair. A repair never risks the file: the new version is written
// beside it under a temporary name, read back and its CRC checked against
// the canonical headered CRC, recorded in the repair log, and only then
// renamed over the original, and only while the original is still the file
// the scan read. Any failure before that rename leaves the original
// untouched and removes the temporary.
#include "rename/headerfix.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/sha1.h"
#include "scan/archive.h"
#include "scan/image.h"
#include "scan/member_read.h"
#include "scan/zip.h"
#include "scan/zipformat.h"

namespace {

constexpr std::size_t kHeaderSize = profile::kHeaderSize;

// ----- little-endian fields ---------------------------------------------------

// The format's fields, at an offset into the archive's bytes.
std::uint16_t get16(const std::string& b, std::size_t at) {
    return zip::get16(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
}

std::uint32_t get32(const std::string& b, std::size_t at) {
    return zip::get32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { zip::put16(b.data() + at, v); }

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { zip::put32(b.data() + at, v); }

void append(std::vector<std::uint8_t>& out, const std::string& raw, std::size_t from, std::size_t length) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + from;
    out.insert(out.end(), p, p + length);
}

// Fields appended at the end of a record being written.
void push16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.resize(out.size() + 2);
    put16(out, out.size() - 2, v);
}

void push32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, v);
}

// ----- ZIP structures ----------------------------------------------------------

using zip::kCentralHeaderSize;
using zip::kCentralSignature;
using zip::kDeflated;
using zip::kEndRecordSize;
using zip::kEndSignature;
using zip::kFlagEncrypted;
using zip::kFlagUtf8;  // the only flag kept on the rebuilt member
using zip::kLocalHeaderSize;
using zip::kLocalSignature;
using zip::kVersionDeflate;
using zip::kZip64Marker;

constexpr std::uint16_t kZstandard = 93;  // method: a Zstandard frame

// One member as the rebuild needs it: its directory entry, where its
// directory record lies, and where its bytes lie in the old archive.
struct Member {
    ZipEntry entry;
    std::size_t recordAt = 0;    // of its central directory record in `raw`
    std::size_t recordSize = 0;
    std::size_t spanEnd = 0;     // its local header, data and descriptor run up to here
    std::size_t newOffset = 0;   // of its local header in the new archive
    bool image = false;
    // Its data in the new archive, when it is not copied as it was.
    std::optional<std::vector<std::uint8_t>> repacked;
};

// Raw deflate of `data` with zlib at `level`, as ZIP's method 8 holds it.
bool deflateRaw(const std::vector<std::uint8_t>& data, int level, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END;
}

// One Zstandard frame of `data` at level 19 that states its content size.
bool zstandardFrame(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!c || ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, 19)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 1)))
        return false;
    out.resize(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}

// The image member's new data: compressed as it was with Zstandard, else
// deflated at zlib's default level.
bool packImage(const Member& m, const std::vector<std::uint8_t>& content, std::vector<std::uint8_t>& packed) {
    if (m.entry.method == kZstandard) return zstandardFrame(content, packed);
    return deflateRaw(content, Z_DEFAULT_COMPRESSION, packed);
}

const char* const kChanged = "it changed since it was read";
const char* const kZip64Only = "ZIP64 archives are only read";

// Reads the directory through our own reader and locates every member's
// record and bytes in `raw`; false with `why` for anything that cannot be
// rebuilt faithfully. The image member is the one the scan takes. When
// `readAs` is given, the archive must still be the file `raw` was read from.
bool surveyMembers(RunContext& ctx, const std::string& path, const std::string& raw,
                   const platform::FileIdentity* readAs, std::vector<Member>& members, ZipEndRecord& end,
                   std::string& why) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, path);
    if (!archive) {
        why = "the archive cannot be read";
        return false;
    }
    if (readAs && !(archive->identity == *readAs)) {
        why = kChanged;
        return false;
    }
    end = archive->end;
    if (end.zip64) {
        why = kZip64Only;
        return false;
    }
    std::size_t at = static_cast<std::size_t>(end.directoryOffset);
    bool imageTaken = false;
    while (const ZipEntry* entry = nextZipEntry(ctx, *archive)) {
        Member m;
        m.entry = *entry;
        m.entry.storedName = {};  // it points into the directory, which goes with the archive
        m.recordAt = at;
        m.recordSize = kCentralHeaderSize + entry->nameLength + entry->extraLength + entry->commentLength;
        at += m.recordSize;
        m.image = !imageTaken && isImageMember(ctx, *entry);
        imageTaken = imageTaken || m.image;
        members.push_back(m);
    }
    closeZip(std::move(archive));

    const std::size_t endAt = static_cast<std::size_t>(end.directoryOffset) + end.directorySize;
    if (!imageTaken) why = "the archive holds no image member";
    else if (members.size() != end.totalEntries || at != endAt) why = "its directory could not be read whole";
    else if (endAt + kEndRecordSize > raw.size() || get32(raw, endAt) != kEndSignature)
        why = "its end record does not follow its directory";
    if (!why.empty()) return false;

    // Each member's bytes run from its local header to the next one (or to
    // the directory), so a data descriptor travels with them.
    std::vector<std::size_t> starts;
    for (const Member& m : members) {
        const ZipEntry& e = m.entry;
        if (get32(raw, m.recordAt) != kCentralSignature) why = "a directory record is damaged";
        else if (e.flags & kFlagEncrypted) why = "a member is encrypted";
        else if (e.zip64) why = kZip64Only;
        else if (static_cast<std::size_t>(e.localHeaderOffset) + kLocalHeaderSize > end.directoryOffset ||
                 get32(raw, e.localHeaderOffset) != kLocalSignature)
            why = "a member's local header is damaged";
        else if (zip::localHeaderUsesZip64(reinterpret_cast<const std::uint8_t*>(raw.data()) + e.localHeaderOffset,
                                           end.directoryOffset - e.localHeaderOffset))
            why = kZip64Only;
        if (!why.empty()) return false;
        starts.push_back(e.localHeaderOffset);
    }
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) {
        why = "two members share their bytes";
        return false;
    }
    for (Member& m : members) {
        auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<std::size_t>(m.entry.localHeaderOffset));
        m.spanEnd = next == starts.end() ? static_cast<std::size_t>(end.directoryOffset) : *next;
    }
    return true;
}

// Where a local header and a directory record hold the fields a repair
// changes in the image member.
struct ChangedFields {
    std::size_t versionNeeded, flags, method, crc, compressedSize, uncompressedSize;
};
constexpr ChangedFields kInLocalHeader{zip::local::kVersionNeeded, zip::local::kFlags, zip::local::kMethod,
                                       zip::local::kCrc, zip::local::kCompressedSize, zip::local::kUncompressedSize};
constexpr ChangedFields kInRecord{zip::central::kVersionNeeded, zip::central::kFlags, zip::central::kMethod,
                                  zip::central::kCrc, zip::central::kCompressedSize, zip::central::kUncompressedSize};

// The image member's new fields in its header copied from `oldAt` to `at`:
// a Zstandard member stays one, stating the version it stated; any other is
// now deflated. Of the flags only UTF-8 names is kept (no descriptor follows).
void putImageFields(std::vector<std::uint8_t>& out, std::size_t at, const std::string& raw, std::size_t oldAt,
                    const ChangedFields& f, const Member& m) {
    if (m.entry.method != kZstandard) {
        put16(out, at + f.versionNeeded, kVersionDeflate);
        put16(out, at + f.method, kDeflated);
    }
    put16(out, at + f.flags, get16(raw, oldAt + f.flags) & kFlagUtf8);
    put32(out, at + f.crc, m.entry.crc32);
    put32(out, at + f.compressedSize, m.entry.compressedSize);
    put32(out, at + f.uncompressedSize, m.entry.uncompressedSize);
}

// The new local header and data of the image member.
void writeImageMember(std::vector<std::uint8_t>& out, const std::string& raw, const Member& m) {
    const std::size_t old = m.entry.localHeaderOffset;
    using namespace zip::local;
    const std::size_t nameAndExtra = std::size_t{get16(raw, old + kNameLength)} + get16(raw, old + kExtraLength);
    const std::size_t at = out.size();
    append(out, raw, old, kLocalHeaderSize + nameAndExtra);  // time, date, name and extra field kept
    putImageFields(out, at, raw, old, kInLocalHeader, m);
    out.insert(out.end(), m.repacked->begin(), m.repacked->end());
}

// The member's directory record, as it was but for where its bytes now lie
// (and, for the image member, its new method, CRC and sizes).
void writeRecord(std::vector<std::uint8_t>& out, const std::string& raw, const Member& m) {
    const std::size_t at = out.size();
    append(out, raw, m.recordAt, m.recordSize);
    put32(out, at + zip::central::kLocalHeaderOffset, static_cast<std::uint32_t>(m.newOffset));
    if (m.image) putImageFields(out, at, raw, m.recordAt, kInRecord, m);
}

// ----- checks and the log -------------------------------------------------------

// Why the file may not be replaced, or "" when it may.
std::string refusal(const std::string& fileName) {
    const platform::FileFacts f = platform::inspectFile(fileName);
    if (!f.exists) return "it is gone";
    if (f.link) return "it is a link (links are never rewritten)";
    if (!f.regular) return "it is not a plain file";
    if (f.names > 1) return "it has further hard links (links are never rewritten)";
    if (f.readOnly) return "it is read-only";
    return {};
}

// Why an image inside the archive may not be repaired, or "" when it may:
// archives of some formats are only read.
std::string archiveRefusal(const std::string& fileName) {
    const ArchiveFormat* format = archiveFormatOf(fileName);
    return format && !format->rewritable ? format->notRewritableReason : "";
}

std::uint32_t crcOf(const std::uint8_t* data, std::size_t length) { return crc32(0, data, length); }

// The new image is the canonical one byte for byte, not only by its CRC: a
// CRC can coincide, and data that is not the dump can carry it.
bool provenBySha1(const HeaderRepair& r, const std::vector<std::uint8_t>& content, std::string& why) {
    if (!r.sha1 || platform::sha1Of(content.data(), content.size()) == *r.sha1) return true;
    why = "it matches the canonical image by CRC but not by SHA-1";
    return false;
}

const char* const kLogUnwritable = "the repair log cannot be written";

// The repair log cannot be written: said once, and no repair is made from
// now on.
void giveUpRepairs(RunContext& ctx, int error) {
    ctx.headerLogFailed = true;
    noteFailure(ctx);
    ctx.headerLog.reset();
    std::fprintf(ctx.err, "Cannot write NESHeaderLog.txt: %s; no header will be repaired\n", std::strerror(error));
}

// Records the repair before it is visible: one line, enough to undo it by
// hand (the path, the old header or "none", the new header), on the disk
// before the new version takes the file's name. A run ended in between
// leaves a line whose file still holds the old header (the repair was not
// made), never a repaired file whose old header is recorded nowhere. The
// log lies beside the collection, never elsewhere. False when it cannot be
// written.
bool recordRepair(RunContext& ctx, const HeaderRepair& r) {
    errno = 0;
    if (!ctx.headerLog) ctx.headerLog.reset(openCollectionLog(ctx, "NESHeaderLog"));
    if (ctx.headerLog) {
        const std::string old = r.headerless ? std::string("none") : hexField(r.image, kHeaderSize);
        const int written = std::fprintf(ctx.headerLog.get(), "%s %s %s\n", r.path.c_str(), old.c_str(),
                                         hexField(r.header.data(), kHeaderSize).c_str());
        if (written > 0 && platform::flushToDisk(ctx.headerLog.get())) return true;
    }
    giveUpRepairs(ctx, errno != 0 ? errno : EIO);
    return false;
}

// Writes `bytes` beside the file and lets `check` read the temporary back;
// returns the temporary, or "" with `why` set (and nothing left behind).
template <typename Check>
std::string writeChecked(const std::string& fileName, const std::vector<std::uint8_t>& bytes, Check check,
                         std::string& why) {
    std::string temp = platform::writeTemporaryBeside(fileName, bytes.data(), bytes.size(), why);
    if (!temp.empty() && !check(temp, why)) {
        platform::discardTemporary(temp);
        temp.clear();
    }
    return temp;
}

std::string writePlain(const HeaderRepair& r, const std::vector<std::uint8_t>& content, std::string& why) {
    auto check = [&](const std::string& temp, std::string& reason) {
        std::string back;
        if (!platform::readWholeFile(temp, back) || back.size() != content.size() ||
            crcOf(reinterpret_cast<const std::uint8_t*>(back.data()), back.size()) != r.headeredCrc) {
            reason = "the new version did not read back right";
            return false;
        }
        return true;
    };
    return writeChecked(r.fileName, content, check, why);
}

// Gives the member `data` as its new content, packed: for a TorrentZip
// archive deflated at the form's level, else as packImage packs the image.
bool repack(Member& m, const std::vector<std::uint8_t>& data, bool asTorrentZip, std::string& why) {
    std::vector<std::uint8_t> packed;
    if (!(asTorrentZip ? deflateRaw(data, Z_BEST_COMPRESSION, packed) : packImage(m, data, packed))) {
        why = m.image ? "the image does not compress" : "a member does not compress";
        return false;
    }
    m.entry.crc32 = crcOf(data.data(), data.size());
    m.entry.compressedSize = static_cast<std::uint32_t>(packed.size());
    m.entry.uncompressedSize = static_cast<std::uint32_t>(data.size());
    m.repacked = std::move(packed);
    return true;
}

// A ZIP archive's offsets and sizes are 32-bit fields without ZIP64.
bool fitsWithoutZip64(const std::vector<std::uint8_t>& out, std::string& why) {
    if (out.size() <= kZip64Marker - 1) return true;
    why = "the rebuilt archive would need ZIP64";
    return false;
}

// ----- TorrentZip form -----------------------------------------------------------

// Set managers keep sets in TorrentZip form and check it: every member
// deflated at zlib's best compression, the members sorted by name, every
// other field of their headers and records fixed, and the CRC of the
// directory in the archive comment. A repair of such an archive keeps the
// form.
namespace torrentzip {
constexpr std::uint16_t kFlags = 2;                       // deflated with the maximum compression option
constexpr std::uint16_t kTime = 0xBC00, kDate = 0x2198;  // 23:32, 24 December 1996
constexpr std::string_view kCommentPrefix = "TORRENTZIPPED-";

// The archive comment that states `directoryCrc`, in upper-case hex.
std::string comment(std::uint32_t directoryCrc) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", directoryCrc);
    return std::string(kCommentPrefix) + hex;
}

// The name bytes of a member, as its directory record holds them.
std::string nameOf(const std::string& raw, const Member& m) {
    return raw.substr(m.recordAt + kCentralHeaderSize, m.entry.nameLength);
}

// The fields a local header and a directory record share, from "version
// needed" to the extra field's length.
void pushSharedFields(std::vector<std::uint8_t>& out, const ZipEntry& e, std::size_t nameLength) {
    push16(out, kVersionDeflate);
    push16(out, kFlags);
    push16(out, kDeflated);
    push16(out, kTime);
    push16(out, kDate);
    push32(out, e.crc32);
    push32(out, e.compressedSize);
    push32(out, e.uncompressedSize);
    push16(out, static_cast<std::uint32_t>(nameLength));
    push16(out, 0);  // no extra field
}

std::vector<std::uint8_t> localHeader(const std::string& name, const ZipEntry& e) {
    std::vector<std::uint8_t> out;
    push32(out, kLocalSignature);
    pushSharedFields(out, e, name.size());
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::vector<std::uint8_t> record(const std::string& name, const ZipEntry& e, std::size_t localHeaderAt) {
    std::vector<std::uint8_t> out;
    push32(out, kCentralSignature);
    push16(out, 0);  // made by: version 0, MS-DOS
    pushSharedFields(out, e, name.size());
    push16(out, 0);  // no file comment
    push16(out, 0);  // disk
    push16(out, 0);  // internal attributes
    push32(out, 0);  // external attributes
    push32(out, static_cast<std::uint32_t>(localHeaderAt));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool sameBytes(const std::string& raw, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    return at + bytes.size() <= raw.size() && std::equal(bytes.begin(), bytes.end(), raw.begin() + at,
                                                         [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
}

// A member is in the form when its local header and its record are those
// the form writes and nothing (no data descriptor) follows its data.
bool inForm(const std::string& raw, const Member& m) {
    const std::string name = nameOf(raw, m);
    const std::vector<std::uint8_t> header = localHeader(name, m.entry);
    return m.spanEnd - m.entry.localHeaderOffset == header.size() + m.entry.compressedSize &&
           sameBytes(raw, m.entry.localHeaderOffset, header) && m.recordSize == kCentralHeaderSize + name.size() &&
           sameBytes(raw, m.recordAt, record(name, m.entry, m.entry.localHeaderOffset));
}

// The archive's comment is the form's, stating the CRC its directory has.
bool isTorrentZip(const std::string& raw, const ZipEndRecord& end) {
    const std::size_t endAt = static_cast<std::size_t>(end.directoryOffset) + end.directorySize;
    const std::size_t length = get16(raw, endAt + zip::end::kCommentLength);
    if (length != kCommentPrefix.size() + 8 || endAt + kEndRecordSize + length > raw.size()) return false;
    const auto* directory = reinterpret_cast<const std::uint8_t*>(raw.data()) + end.directoryOffset;
    return raw.compare(endAt + kEndRecordSize, length, comment(crcOf(directory, end.directorySize))) == 0;
}

// A member's data is unpacked only while it claims no more than deflate
// could have packed into its bytes.
bool plausibleSize(const ZipEntry& e) {
    return std::uint64_t{e.uncompressedSize} <= std::uint64_t{e.compressedSize} * 1032 + 1024;
}

// The image member gets `content`, every other member not in the form its
// own data recompressed (unpacked with our reader, from the file `path`);
// members in the form keep their bytes.
bool repackMembers(RunContext& ctx, const std::string& path, const std::string& raw,
                   const platform::FileIdentity* readAs, const std::vector<std::uint8_t>& content,
                   std::vector<Member>& members, std::string& why) {
    std::vector<bool> unpack;
    for (Member& m : members) {
        if (m.image && !repack(m, content, true, why)) return false;
        unpack.push_back(!m.image && !inForm(raw, m));
    }
    if (std::find(unpack.begin(), unpack.end(), true) == unpack.end()) return true;
    std::unique_ptr<ZipArchive> archive = openZip(ctx, path);
    if (!archive || (readAs && !(archive->identity == *readAs))) {
        why = archive ? kChanged : "the archive cannot be read";
        return false;
    }
    std::size_t k = 0;
    while (const ZipEntry* e = nextZipEntry(ctx, *archive)) {
        if (k >= members.size() || e->name != members[k].entry.name) break;
        Member& m = members[k];
        if (unpack[k++]) {
            // An empty member (a folder) has nothing to unpack; the reader
            // takes no read of no bytes.
            const bool empty = e->uncompressedSize == 0 && e->crc32 == 0;
            std::vector<std::uint8_t> data(std::max<std::size_t>(e->uncompressedSize, 1));
            if (!empty && (!plausibleSize(*e) || readZipEntry(ctx, *archive, *e, data.data()) != 0)) {
                why = "a member cannot be unpacked to be recompressed";
                break;
            }
            data.resize(e->uncompressedSize);
            if (!repack(m, data, true, why)) break;
        }
    }
    closeZip(std::move(archive));
    if (why.empty() && k != members.size()) why = kChanged;
    return why.empty();
}

// The archive in the form, with a new image: members in the form's order,
// new headers and records, and the comment stating the new directory's CRC.
// Nothing before the first member or behind the comment belongs to the form.
std::vector<std::uint8_t> build(RunContext& ctx, const std::string& path, const std::string& raw,
                                const platform::FileIdentity* readAs, const std::vector<std::uint8_t>& content,
                                std::vector<Member>& members, std::string& why) {
    if (!repackMembers(ctx, path, raw, readAs, content, members, why)) return {};
    // Sorted by name, compared as lower-cased bytes; equal names keep their order.
    auto key = [&](const Member& m) {
        std::string name = nameOf(raw, m);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return name;
    };
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) { return key(a) < key(b); });

    std::vector<std::uint8_t> out;
    out.reserve(raw.size() + content.size());
    for (Member& m : members) {
        const std::string name = nameOf(raw, m);
        m.newOffset = out.size();
        const std::vector<std::uint8_t> header = localHeader(name, m.entry);
        out.insert(out.end(), header.begin(), header.end());
        if (m.repacked)
            out.insert(out.end(), m.repacked->begin(), m.repacked->end());
        else
            append(out, raw, m.entry.localHeaderOffset + header.size(), m.entry.compressedSize);
    }
    const std::size_t directoryAt = out.size();
    for (const Member& m : members) {
        const std::vector<std::uint8_t> r = record(nameOf(raw, m), m.entry, m.newOffset);
        out.insert(out.end(), r.begin(), r.end());
    }
    const std::size_t directorySize = out.size() - directoryAt;
    const std::string text = comment(crcOf(out.data() + directoryAt, directorySize));
    push32(out, kEndSignature);
    push16(out, 0);  // this disk
    push16(out, 0);  // the directory's disk
    push16(out, static_cast<std::uint32_t>(members.size()));
    push16(out, static_cast<std::uint32_t>(members.size()));
    push32(out, static_cast<std::uint32_t>(directorySize));
    push32(out, static_cast<std::uint32_t>(directoryAt));
    push16(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    if (!fitsWithoutZip64(out, why)) return {};
    return out;
}

}  // namespace torrentzip

// ----- the rebuild -------------------------------------------------------------

// Any other archive: the image member packed anew, every other member's
// bytes, the directory's records and the comment as they were.
std::vector<std::uint8_t> buildKeepingMembers(const std::string& raw, const ZipEndRecord& end,
                                              const std::vector<std::uint8_t>& content, std::vector<Member>& members,
                                              std::string& why) {
    for (Member& m : members)
        if (m.image && !repack(m, content, false, why)) return {};

    // Whatever precedes the first member (a self-extractor's stub) stays.
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].entry.localHeaderOffset < members[b].entry.localHeaderOffset;
    });
    std::vector<std::uint8_t> out;
    out.reserve(raw.size() + content.size());
    append(out, raw, 0, members[order.front()].entry.localHeaderOffset);
    for (std::size_t i : order) {
        Member& m = members[i];
        m.newOffset = out.size();
        if (m.image)
            writeImageMember(out, raw, m);
        else
            append(out, raw, m.entry.localHeaderOffset, m.spanEnd - m.entry.localHeaderOffset);
    }
    const std::size_t directoryAt = out.size();
    for (const Member& m : members) writeRecord(out, raw, m);
    if (!fitsWithoutZip64(out, why)) return {};
    // The end record, its comment and anything after it, as they were.
    const std::size_t endAt = static_cast<std::size_t>(end.directoryOffset) + end.directorySize;
    const std::size_t newEndAt = out.size();
    append(out, raw, endAt, raw.size() - endAt);
    put32(out, newEndAt + zip::end::kDirectorySize, static_cast<std::uint32_t>(newEndAt - directoryAt));
    put32(out, newEndAt + zip::end::kDirectoryOffset, static_cast<std::uint32_t>(directoryAt));
    return out;
}

// The rebuild, in the archive's own form; `members` tells afterwards what
// the new archive holds, in its order.
std::vector<std::uint8_t> buildArchive(RunContext& ctx, const std::string& archivePath, const std::string& raw,
                                       const platform::FileIdentity* readAs, const std::vector<std::uint8_t>& content,
                                       std::vector<Member>& members, std::string& why) {
    ZipEndRecord end;
    if (!surveyMembers(ctx, archivePath, raw, readAs, members, end, why)) return {};
    if (torrentzip::isTorrentZip(raw, end))
        return torrentzip::build(ctx, archivePath, raw, readAs, content, members, why);
    return buildKeepingMembers(raw, end, content, members, why);
}

// Reads the rebuilt archive back with our own reader: the same members, the
// image member unpacking to the content with the headered CRC.
bool archiveReadsBack(RunContext& ctx, const std::string& temp, const std::vector<Member>& before,
                      std::uint32_t headeredCrc, std::size_t contentSize) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, temp);
    if (!archive) return false;
    std::size_t k = 0;
    bool ok = true;
    while (const ZipEntry* e = nextZipEntry(ctx, *archive)) {
        if (k >= before.size() || e->name != before[k].entry.name) {
            ok = false;
            break;
        }
        const Member& m = before[k++];
        if (!m.image) {
            ok = ok && e->crc32 == m.entry.crc32 && e->compressedSize == m.entry.compressedSize;
            continue;
        }
        std::vector<std::uint8_t> image(std::max<std::size_t>(e->uncompressedSize, 1));
        ok = ok && e->crc32 == headeredCrc && e->uncompressedSize == contentSize &&
             readZipEntry(ctx, *archive, *e, image.data()) == 0 && crcOf(image.data(), contentSize) == headeredCrc;
    }
    ok = ok && k == before.size();
    closeZip(std::move(archive));
    return ok;
}

// The archive is read whole once more; it must still be the one the scan
// read, or it would be rebuilt from two versions of it. Returns the
// rebuilt archive (empty, with `why` set, when it cannot be).
std::vector<std::uint8_t> rebuildZipped(RunContext& ctx, const HeaderRepair& r,
                                        const std::vector<std::uint8_t>& content, std::vector<Member>& members,
                                        std::string& why) {
    std::string raw;
    platform::FileIdentity readAs;
    if (!platform::readWholeFile(r.fileName, raw, &readAs)) {
        why = "the archive cannot be read";
        return {};
    }
    if (!(readAs == *r.readIdentity)) {
        why = kChanged;
        return {};
    }
    return buildArchive(ctx, r.fileName, raw, &readAs, content, members, why);
}

std::string writeZipped(RunContext& ctx, const HeaderRepair& r, const std::vector<std::uint8_t>& rebuilt,
                        const std::vector<Member>& members, std::size_t contentSize, std::string& why) {
    auto check = [&](const std::string& temp, std::string& reason) {
        if (archiveReadsBack(ctx, temp, members, r.headeredCrc, contentSize)) return true;
        reason = "the rebuilt archive did not read back right";
        return false;
    };
    return writeChecked(r.fileName, rebuilt, check, why);
}

// The new version takes the file's name, while the name still holds the
// file the scan read.
bool putInPlace(const HeaderRepair& r, const std::string& temp, std::string& why) {
    return platform::replaceWithTemporary(temp, r.fileName, *r.readIdentity, why) == platform::ReplaceResult::Done;
}

// ----- the undo journal -------------------------------------------------------

// The name of the member a repair rewrites: the first image member, as the rebuild takes it.
std::string imageMemberName(RunContext& ctx, const std::string& archivePath) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, archivePath);
    if (!archive) return {};
    std::string name;
    while (const ZipEntry* e = nextZipEntry(ctx, *archive))
        if (isImageMember(ctx, *e)) {
            name = e->name;
            break;
        }
    closeZip(std::move(archive));
    return name;
}

// Keeps the archive as it is now under NESUndo/<run>/, for undoing the
// repair byte for byte; returns the copy's path, or "" with `why` set.
std::string keepArchive(RunContext& ctx, const std::string& archivePath, std::string& why) {
    const int run = journalRun(ctx);
    if (run == 0) return {};
    const std::string folder = ctx.startDir + platform::kSeparator + kKeptCopiesFolder;
    const std::string runFolder = folder + platform::kSeparator + std::to_string(run);
    std::string raw;
    if (!platform::makeDirectory(folder) || !platform::makeDirectory(runFolder) ||
        !platform::readWholeFile(archivePath, raw)) {
        why = "its old version cannot be kept for undoing";
        return {};
    }
    const std::string base = archivePath.substr(archivePath.find_last_of(platform::kSeparator) + 1);
    std::string copy = runFolder + platform::kSeparator + base;
    for (int n = 2; platform::fileExists(copy); ++n)
        copy = runFolder + platform::kSeparator + std::to_string(n) + "-" + base;
    std::string error;
    if (!platform::writeNewFile(copy, raw.data(), raw.size(), error)) {
        why = "its old version cannot be kept for undoing: " + error;
        return {};
    }
    return copy;
}

// Records the repair in the undo journal before the file is replaced
// (`record` holds the size and CRC of its new version). In a dry run an
// archive is rebuilt in memory, so that one the repair would refuse is
// refused here too.
Recorded journalRepair(RunContext& ctx, const HeaderRepair& r, const std::vector<std::uint8_t>& content,
                       RepairRecord& record, std::string& why) {
    if (r.zipped && ctx.options.dryRun) {
        std::string raw;
        if (!platform::readWholeFile(r.fileName, raw)) why = "the archive cannot be read";
        else if (rebuildArchive(ctx, r.fileName, raw, content, why).empty() && why.empty()) why = "it cannot be rebuilt";
        if (!why.empty()) return Recorded::Refused;
    } else if (r.zipped) {
        record.member = imageMemberName(ctx, r.fileName);
        record.kept = keepArchive(ctx, r.fileName, why);
        if (record.kept.empty()) return Recorded::Refused;
    }
    record.oldHeader = r.headerless ? std::string("none") : hexField(r.image, kHeaderSize);
    record.newHeader = hexField(r.header.data(), kHeaderSize);
    return recordHeaderRepair(ctx, r.fileName, record);
}

}  // namespace

std::vector<std::uint8_t> repairedImage(const HeaderRepair& r) {
    const std::size_t skip = r.headerless ? 0 : kHeaderSize;
    std::vector<std::uint8_t> content(r.header.begin(), r.header.end());
    if (r.length > skip) content.insert(content.end(), r.image + skip, r.image + r.length);
    return content;
}

std::vector<std::uint8_t> rebuildArchive(RunContext& ctx, const std::string& archivePath, const std::string& raw,
                                         const std::vector<std::uint8_t>& content, std::string& why) {
    std::vector<Member> members;
    return buildArchive(ctx, archivePath, raw, nullptr, content, members, why);
}

bool repairHeader(RunContext& ctx, const HeaderRepair& r, std::string& why) {
    if (ctx.headerLogFailed) {
        why = kLogUnwritable;
        return false;
    }
    why = r.zipped ? archiveRefusal(r.fileName) : std::string();
    if (why.empty()) why = refusal(r.fileName);
    if (!why.empty()) return false;
    if (!r.readIdentity) {
        why = kChanged;  // what was read cannot be told from what is there now
        return false;
    }
    const std::vector<std::uint8_t> content = repairedImage(r);
    // Proven before anything is written: the header in front of this data
    // gives the canonical CRC.
    if (headeredCrc(r.header, r.identityCrc, content.size() - kHeaderSize) != r.headeredCrc) {
        why = "the canonical header does not prove out for this image";
        return false;
    }
    if (!provenBySha1(r, content, why)) return false;
    // A dry run decides (an archive is rebuilt in memory) and writes nothing.
    RepairRecord record;
    if (ctx.options.dryRun) return journalRepair(ctx, r, content, record, why) == Recorded::DryRun;
    platform::pauseForTest("repair", r.path);
    std::vector<Member> members;
    std::vector<std::uint8_t> archive;
    if (r.zipped && (archive = rebuildZipped(ctx, r, content, members, why)).empty()) return false;
    const std::vector<std::uint8_t>& written = r.zipped ? archive : content;
    record.size = written.size();  // what the undo journal's line says the repair leaves
    record.crc = crcOf(written.data(), written.size());
    // In this order: the undo journal's line, the new version beside the
    // file, the header log's line, the file. A run killed after the line
    // leaves its temporary where the undo looks for leftovers.
    if (journalRepair(ctx, r, content, record, why) != Recorded::Go) {
        if (why.empty()) why = "the undo journal cannot be written";
        return false;
    }
    const std::string temp = r.zipped ? writeZipped(ctx, r, archive, members, content.size(), why)
                                      : writePlain(r, content, why);
    if (temp.empty() || !recordRepair(ctx, r)) {
        if (!temp.empty()) {
            platform::discardTemporary(temp);
            why = kLogUnwritable;
        }
        recordFailure(ctx);
        return false;
    }
    platform::pauseForTest("repair-recorded", r.path);
    if (putInPlace(r, temp, why)) return true;
    recordFailure(ctx);
    return false;
}
