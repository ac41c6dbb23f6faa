// The ZIP writer. A rebuild copies whatever it can of the old archive byte
// for byte and writes anew only what the new content changes, so that an
// archive keeps the form its maker gave it.
#include "archive/zip_write.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace zip {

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

bool zstandardFrame(const std::vector<std::uint8_t>& data, int level, std::vector<std::uint8_t>& out) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!c || ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 1)))
        return false;
    out.resize(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}

namespace {

// ----- fields in the old archive's bytes ------------------------------------------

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

std::uint32_t crcOf(const std::uint8_t* data, std::size_t length) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, data, length));
}

// ----- the members of the old archive ------------------------------------------------

const char* const kZip64Only = "ZIP64 archives are only read";

// One member as the rebuild needs it: its directory entry, where its
// directory record lies, and where its bytes lie in the old archive.
struct Member {
    ListedMember entry;
    std::size_t recordAt = 0;    // of its central directory record in `raw`
    std::size_t recordSize = 0;
    std::size_t spanEnd = 0;     // its local header, data and descriptor run up to here
    std::size_t newOffset = 0;   // of its local header in the new archive
    // Its data in the new archive, when it is not copied as it was.
    std::optional<std::vector<std::uint8_t>> repacked;
};

// Locates every listed member's record and bytes in `raw`; false with `why`
// for anything that cannot be rebuilt faithfully.
bool locateMembers(const std::string& raw, const Listing& listing, std::vector<Member>& members, std::string& why) {
    if (listing.zip64) {
        why = kZip64Only;
        return false;
    }
    std::size_t at = static_cast<std::size_t>(listing.directoryOffset);
    bool imageTaken = false;
    for (const ListedMember& entry : listing.members) {
        Member m;
        m.entry = entry;
        m.recordAt = at;
        m.recordSize = kCentralHeaderSize + entry.nameLength + entry.extraLength + entry.commentLength;
        at += m.recordSize;
        imageTaken = imageTaken || entry.image;
        members.push_back(m);
    }
    const std::size_t endAt = static_cast<std::size_t>(listing.directoryOffset) + listing.directorySize;
    if (!imageTaken) why = "the archive holds no image member";
    else if (members.size() != listing.totalEntries || at != endAt) why = "its directory could not be read whole";
    else if (endAt + kEndRecordSize > raw.size() || get32(raw, endAt) != kEndSignature)
        why = "its end record does not follow its directory";
    if (!why.empty()) return false;

    // Each member's bytes run from its local header to the next one (or to
    // the directory), so a data descriptor travels with them.
    std::vector<std::size_t> starts;
    for (const Member& m : members) {
        const ListedMember& e = m.entry;
        if (get32(raw, m.recordAt) != kCentralSignature) why = "a directory record is damaged";
        else if (e.flags & kFlagEncrypted) why = "a member is encrypted";
        else if (e.zip64) why = kZip64Only;
        else if (static_cast<std::size_t>(e.localHeaderOffset) + kLocalHeaderSize > listing.directoryOffset ||
                 get32(raw, e.localHeaderOffset) != kLocalSignature)
            why = "a member's local header is damaged";
        else if (localHeaderUsesZip64(reinterpret_cast<const std::uint8_t*>(raw.data()) + e.localHeaderOffset,
                                      listing.directoryOffset - e.localHeaderOffset))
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
        m.spanEnd = next == starts.end() ? static_cast<std::size_t>(listing.directoryOffset) : *next;
    }
    return true;
}

// ----- packing ------------------------------------------------------------------------

// The image member's new data: compressed as it was with Zstandard, else
// deflated at zlib's default level.
bool packImage(const Member& m, const std::vector<std::uint8_t>& content, std::vector<std::uint8_t>& packed) {
    if (m.entry.method == kZstandard) return zstandardFrame(content, 19, packed);
    return deflateRaw(content, Z_DEFAULT_COMPRESSION, packed);
}

// Gives the member `data` as its new content, packed: for a TorrentZip
// archive deflated at the form's level, else as packImage packs the image.
bool repack(Member& m, const std::vector<std::uint8_t>& data, bool asTorrentZip, std::string& why) {
    std::vector<std::uint8_t> packed;
    if (!(asTorrentZip ? deflateRaw(data, Z_BEST_COMPRESSION, packed) : packImage(m, data, packed))) {
        why = m.entry.image ? "the image does not compress" : "a member does not compress";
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

// ----- keeping the other members --------------------------------------------------------

// Where a local header and a directory record hold the fields a repair
// changes in the image member.
struct ChangedFields {
    std::size_t versionNeeded, flags, method, crc, compressedSize, uncompressedSize;
};
constexpr ChangedFields kInLocalHeader{local::kVersionNeeded, local::kFlags, local::kMethod,
                                       local::kCrc, local::kCompressedSize, local::kUncompressedSize};
constexpr ChangedFields kInRecord{central::kVersionNeeded, central::kFlags, central::kMethod,
                                  central::kCrc, central::kCompressedSize, central::kUncompressedSize};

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
    const std::size_t nameAndExtra =
        std::size_t{get16(raw, old + local::kNameLength)} + get16(raw, old + local::kExtraLength);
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
    put32(out, at + central::kLocalHeaderOffset, static_cast<std::uint32_t>(m.newOffset));
    if (m.entry.image) putImageFields(out, at, raw, m.recordAt, kInRecord, m);
}

// Any other archive: the image member packed anew, every other member's
// bytes, the directory's records and the comment as they were.
std::vector<std::uint8_t> buildKeepingMembers(const std::string& raw, const Listing& listing,
                                              const std::vector<std::uint8_t>& content, std::vector<Member>& members,
                                              std::string& why) {
    for (Member& m : members)
        if (m.entry.image && !repack(m, content, false, why)) return {};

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
        if (m.entry.image)
            writeImageMember(out, raw, m);
        else
            append(out, raw, m.entry.localHeaderOffset, m.spanEnd - m.entry.localHeaderOffset);
    }
    const std::size_t directoryAt = out.size();
    for (const Member& m : members) writeRecord(out, raw, m);
    if (!fitsWithoutZip64(out, why)) return {};
    // The end record, its comment and anything after it, as they were.
    const std::size_t endAt = static_cast<std::size_t>(listing.directoryOffset) + listing.directorySize;
    const std::size_t newEndAt = out.size();
    append(out, raw, endAt, raw.size() - endAt);
    put32(out, newEndAt + end::kDirectorySize, static_cast<std::uint32_t>(newEndAt - directoryAt));
    put32(out, newEndAt + end::kDirectoryOffset, static_cast<std::uint32_t>(directoryAt));
    return out;
}

}  // namespace

// ----- TorrentZip form -------------------------------------------------------------------

// Set managers keep sets in TorrentZip form and check it: every member
// deflated at zlib's best compression, the members sorted by name, every
// other field of their headers and records fixed, and the CRC of the
// directory in the archive comment. A rebuild of such an archive keeps the
// form.
namespace torrentzip {
namespace {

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
void pushSharedFields(std::vector<std::uint8_t>& out, const ListedMember& e, std::size_t nameLength) {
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

std::vector<std::uint8_t> localHeader(const std::string& name, const ListedMember& e) {
    std::vector<std::uint8_t> out;
    push32(out, kLocalSignature);
    pushSharedFields(out, e, name.size());
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::vector<std::uint8_t> record(const std::string& name, const ListedMember& e, std::size_t localHeaderAt) {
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
bool isTorrentZip(const std::string& raw, const Listing& listing) {
    const std::size_t endAt = static_cast<std::size_t>(listing.directoryOffset) + listing.directorySize;
    const std::size_t length = get16(raw, endAt + end::kCommentLength);
    if (length != kCommentPrefix.size() + 8 || endAt + kEndRecordSize + length > raw.size()) return false;
    const auto* directory = reinterpret_cast<const std::uint8_t*>(raw.data()) + listing.directoryOffset;
    return raw.compare(endAt + kEndRecordSize, length, comment(crcOf(directory, listing.directorySize))) == 0;
}

// The image member gets `content`, every other member not in the form its
// own data recompressed (unpacked through `unpack`); members in the form
// keep their bytes.
bool repackMembers(const std::string& raw, const std::vector<std::uint8_t>& content, const UnpackMembers& unpack,
                   std::vector<Member>& members, std::string& why) {
    std::vector<bool> wanted;
    for (Member& m : members) {
        if (m.entry.image && !repack(m, content, true, why)) return false;
        wanted.push_back(!m.entry.image && !inForm(raw, m));
    }
    if (std::find(wanted.begin(), wanted.end(), true) == wanted.end()) return true;
    auto take = [&](std::size_t index, std::vector<std::uint8_t>& data, std::string& reason) {
        return repack(members[index], data, true, reason);
    };
    return unpack(wanted, take, why);
}

// The archive in the form, with a new image: members in the form's order,
// new headers and records, and the comment stating the new directory's CRC.
// Nothing before the first member or behind the comment belongs to the form.
std::vector<std::uint8_t> build(const std::string& raw, const std::vector<std::uint8_t>& content,
                                const UnpackMembers& unpack, std::vector<Member>& members, std::string& why) {
    if (!repackMembers(raw, content, unpack, members, why)) return {};
    // Sorted by name, compared as lower-cased bytes; equal names keep their order.
    auto key = [&](const Member& m) {
        std::string name = nameOf(raw, m);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return name;
    };
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) { return key(a) < key(b); });

    std::vector<std::uint8_t> out;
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

}  // namespace
}  // namespace torrentzip

Rebuilt rebuildWithImage(const std::string& raw, const Listing& listing, const std::vector<std::uint8_t>& content,
                         const UnpackMembers& unpack) {
    Rebuilt rebuilt;
    std::vector<Member> members;
    if (!locateMembers(raw, listing, members, rebuilt.why)) return rebuilt;
    rebuilt.bytes = torrentzip::isTorrentZip(raw, listing)
                        ? torrentzip::build(raw, content, unpack, members, rebuilt.why)
                        : buildKeepingMembers(raw, listing, content, members, rebuilt.why);
    for (const Member& m : members) rebuilt.members.push_back(m.entry);
    return rebuilt;
}

}  // namespace zip
