// Header repair. A repair never risks the file: the new version is written
// beside it under a temporary name, read back and its CRC checked against
// the canonical headered CRC, and only then renamed over the original. Any
// failure before that rename leaves the original untouched and removes the
// temporary.
#include "rename/headerfix.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "platform/fs.h"
#include "scan/extension.h"
#include "scan/image.h"
#include "scan/zip.h"

namespace {

constexpr std::size_t kHeaderSize = profile::kHeaderSize;

// ----- little-endian fields ---------------------------------------------------

// The reader's fields, at an offset into the archive's bytes.
std::uint16_t get16(const std::string& b, std::size_t at) {
    return ::get16(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
}

std::uint32_t get32(const std::string& b, std::size_t at) {
    return ::get32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

void append(std::vector<std::uint8_t>& out, const std::string& raw, std::size_t from, std::size_t length) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + from;
    out.insert(out.end(), p, p + length);
}

// ----- ZIP structures ----------------------------------------------------------

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;  // the only flag kept on the rebuilt member
constexpr std::uint32_t kZip64Marker = 0xffffffff;

// One member as the rebuild needs it: its directory entry, where its
// directory record lies, and where its bytes lie in the old archive.
struct Member {
    ZipEntry entry;
    std::size_t recordAt = 0;    // of its central directory record in `raw`
    std::size_t recordSize = 0;
    std::size_t spanEnd = 0;     // its local header, data and descriptor run up to here
    std::size_t newOffset = 0;   // of its local header in the new archive
    bool image = false;
};

// Raw deflate of `data` with zlib at the default level.
bool deflateRaw(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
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

// Reads the directory through our own reader and locates every member's
// record and bytes in `raw`; false with `why` for anything that cannot be
// rebuilt faithfully.
bool surveyMembers(RunContext& ctx, const std::string& path, const std::string& raw, std::vector<Member>& members,
                   ZipEndRecord& end, std::string& why) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, path);
    if (!archive) {
        why = "the archive cannot be read";
        return false;
    }
    end = archive->end;
    std::size_t at = end.directoryOffset;
    bool imageTaken = false;
    while (const ZipEntry* entry = nextZipEntry(ctx, *archive)) {
        Member m;
        m.entry = *entry;
        m.recordAt = at;
        m.recordSize = kCentralHeaderSize + entry->nameLength + entry->extraLength + entry->commentLength;
        at += m.recordSize;
        m.image = !imageTaken && entry->nameLength != 0 && hasListedExtension(entry->name, ctx.extensionList);
        imageTaken = imageTaken || m.image;
        members.push_back(m);
    }
    closeZip(std::move(archive));

    const std::size_t endAt = std::size_t{end.directoryOffset} + end.directorySize;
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
        else if (e.compressedSize == kZip64Marker || e.uncompressedSize == kZip64Marker ||
                 e.localHeaderOffset == kZip64Marker)
            why = "it is a ZIP64 archive";
        else if (std::size_t{e.localHeaderOffset} + kLocalHeaderSize > end.directoryOffset ||
                 get32(raw, e.localHeaderOffset) != kLocalSignature)
            why = "a member's local header is damaged";
        if (!why.empty()) return false;
        starts.push_back(e.localHeaderOffset);
    }
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) {
        why = "two members share their bytes";
        return false;
    }
    for (Member& m : members) {
        auto next = std::upper_bound(starts.begin(), starts.end(), std::size_t{m.entry.localHeaderOffset});
        m.spanEnd = next == starts.end() ? std::size_t{end.directoryOffset} : *next;
    }
    return true;
}

// The new local header and data of the image member.
void writeImageMember(std::vector<std::uint8_t>& out, const std::string& raw, const Member& m,
                      const std::vector<std::uint8_t>& content, const std::vector<std::uint8_t>& deflated,
                      std::uint32_t crc) {
    const std::size_t old = m.entry.localHeaderOffset;
    const std::size_t nameAndExtra = std::size_t{get16(raw, old + 26)} + get16(raw, old + 28);
    const std::size_t at = out.size();
    append(out, raw, old, kLocalHeaderSize + nameAndExtra);  // time, date, name and extra field kept
    put16(out, at + 4, kVersionDeflate);
    put16(out, at + 6, get16(raw, old + 6) & kFlagUtf8);
    put16(out, at + 8, kDeflated);
    put32(out, at + 14, crc);
    put32(out, at + 18, static_cast<std::uint32_t>(deflated.size()));
    put32(out, at + 22, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), deflated.begin(), deflated.end());
}

// The member's directory record, as it was but for where its bytes now lie
// (and, for the image member, its new method, CRC and sizes).
void writeRecord(std::vector<std::uint8_t>& out, const std::string& raw, const Member& m, std::uint32_t crc,
                 std::size_t deflatedSize, std::size_t contentSize) {
    const std::size_t at = out.size();
    append(out, raw, m.recordAt, m.recordSize);
    put32(out, at + 42, static_cast<std::uint32_t>(m.newOffset));
    if (!m.image) return;
    put16(out, at + 6, kVersionDeflate);
    put16(out, at + 8, get16(raw, m.recordAt + 8) & kFlagUtf8);
    put16(out, at + 10, kDeflated);
    put32(out, at + 16, crc);
    put32(out, at + 20, static_cast<std::uint32_t>(deflatedSize));
    put32(out, at + 24, static_cast<std::uint32_t>(contentSize));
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

std::uint32_t crcOf(const std::uint8_t* data, std::size_t length) { return crc32(0, data, length); }

std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < n; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// One line per repair, enough to undo it by hand: the path, the old header
// (or "none"), the new header.
void logRepair(RunContext& ctx, const HeaderRepair& r) {
    if (!ctx.headerLog) ctx.headerLog.reset(openOutputFile(ctx, "NESHeaderLog", "a"));
    if (!ctx.headerLog) return;
    const std::string old = r.headerless ? std::string("none") : hexOf(r.image, kHeaderSize);
    writeLog(ctx, ctx.headerLog.get(), "NESHeaderLog", "%s %s %s\n", r.path.c_str(), old.c_str(),
             hexOf(r.header.data(), kHeaderSize).c_str());
    std::fflush(ctx.headerLog.get());
}

// Writes `bytes` beside the file, lets `check` read the temporary back, and
// renames it over the file only when the check passes.
template <typename Check>
bool replaceChecked(const std::string& fileName, const std::vector<std::uint8_t>& bytes, Check check,
                    std::string& why) {
    const std::string temp = platform::writeTemporaryBeside(fileName, bytes.data(), bytes.size(), why);
    if (temp.empty()) return false;
    if (!check(temp, why) || !platform::replaceWithTemporary(temp, fileName, why)) {
        platform::removeFile(temp);
        return false;
    }
    return true;
}

bool repairPlain(const HeaderRepair& r, const std::vector<std::uint8_t>& content, std::string& why) {
    auto check = [&](const std::string& temp, std::string& reason) {
        std::string back;
        if (!platform::readWholeFile(temp, back) || back.size() != content.size() ||
            crcOf(reinterpret_cast<const std::uint8_t*>(back.data()), back.size()) != r.headeredCrc) {
            reason = "the new version did not read back right";
            return false;
        }
        return true;
    };
    return replaceChecked(r.fileName, content, check, why);
}

// The rebuild; `members` tells afterwards what the old archive held.
std::vector<std::uint8_t> buildArchive(RunContext& ctx, const std::string& archivePath, const std::string& raw,
                                       const std::vector<std::uint8_t>& content, std::vector<Member>& members,
                                       std::string& why) {
    ZipEndRecord end;
    if (!surveyMembers(ctx, archivePath, raw, members, end, why)) return {};
    std::vector<std::uint8_t> deflated;
    if (!deflateRaw(content, deflated)) {
        why = "the image does not deflate";
        return {};
    }
    const std::uint32_t crc = crcOf(content.data(), content.size());

    // Whatever precedes the first member (a self-extractor's stub) stays.
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].entry.localHeaderOffset < members[b].entry.localHeaderOffset;
    });
    std::vector<std::uint8_t> out;
    out.reserve(raw.size() + deflated.size());
    append(out, raw, 0, members[order.front()].entry.localHeaderOffset);
    for (std::size_t i : order) {
        Member& m = members[i];
        m.newOffset = out.size();
        if (m.image)
            writeImageMember(out, raw, m, content, deflated, crc);
        else
            append(out, raw, m.entry.localHeaderOffset, m.spanEnd - m.entry.localHeaderOffset);
    }
    const std::size_t directoryAt = out.size();
    for (const Member& m : members) writeRecord(out, raw, m, crc, deflated.size(), content.size());
    if (out.size() > kZip64Marker - 1) {
        why = "the rebuilt archive would need ZIP64";
        return {};
    }
    // The end record, its comment and anything after it, as they were.
    const std::size_t endAt = std::size_t{end.directoryOffset} + end.directorySize;
    const std::size_t newEndAt = out.size();
    append(out, raw, endAt, raw.size() - endAt);
    put32(out, newEndAt + 12, static_cast<std::uint32_t>(newEndAt - directoryAt));
    put32(out, newEndAt + 16, static_cast<std::uint32_t>(directoryAt));
    return out;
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

bool repairZipped(RunContext& ctx, const HeaderRepair& r, const std::vector<std::uint8_t>& content,
                  std::string& why) {
    std::string raw;
    if (!platform::readWholeFile(r.fileName, raw)) {
        why = "the archive cannot be read";
        return false;
    }
    std::vector<Member> members;
    std::vector<std::uint8_t> rebuilt = buildArchive(ctx, r.fileName, raw, content, members, why);
    if (rebuilt.empty()) return false;
    auto check = [&](const std::string& temp, std::string& reason) {
        if (archiveReadsBack(ctx, temp, members, r.headeredCrc, content.size())) return true;
        reason = "the rebuilt archive did not read back right";
        return false;
    };
    return replaceChecked(r.fileName, rebuilt, check, why);
}

// ----- the undo journal -------------------------------------------------------

// The name of the member a repair rewrites: the first image member, as the rebuild takes it.
std::string imageMemberName(RunContext& ctx, const std::string& archivePath) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, archivePath);
    if (!archive) return {};
    std::string name;
    while (const ZipEntry* e = nextZipEntry(ctx, *archive))
        if (e->nameLength != 0 && hasListedExtension(e->name, ctx.extensionList)) {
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

// Records the repair in the undo journal before the file is replaced. In a
// dry run an archive is rebuilt in memory, so that one the repair would
// refuse is refused here too.
Recorded recordRepair(RunContext& ctx, const HeaderRepair& r, const std::vector<std::uint8_t>& content,
                      std::string& why) {
    std::string member, kept;
    if (r.zipped && ctx.options.dryRun) {
        std::string raw;
        if (!platform::readWholeFile(r.fileName, raw)) why = "the archive cannot be read";
        else if (rebuildArchive(ctx, r.fileName, raw, content, why).empty() && why.empty()) why = "it cannot be rebuilt";
        if (!why.empty()) return Recorded::Refused;
    } else if (r.zipped) {
        member = imageMemberName(ctx, r.fileName);
        kept = keepArchive(ctx, r.fileName, why);
        if (kept.empty()) return Recorded::Refused;
    }
    const std::string old = r.headerless ? std::string("none") : hexOf(r.image, kHeaderSize);
    return recordHeaderRepair(ctx, r.fileName, member, old, hexOf(r.header.data(), kHeaderSize), kept);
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
    return buildArchive(ctx, archivePath, raw, content, members, why);
}

bool repairHeader(RunContext& ctx, const HeaderRepair& r, std::string& why) {
    why = refusal(r.fileName);
    if (!why.empty()) return false;
    const std::vector<std::uint8_t> content = repairedImage(r);
    // Proven before anything is written: the header in front of this data
    // gives the canonical CRC.
    if (headeredCrc(r.header, r.identityCrc, content.size() - kHeaderSize) != r.headeredCrc) {
        why = "the canonical header does not prove out for this image";
        return false;
    }
    switch (recordRepair(ctx, r, content, why)) {
        case Recorded::Refused:
            if (why.empty()) why = "the undo journal cannot be written";
            return false;
        case Recorded::DryRun: return true;
        case Recorded::Go: break;
    }
    if (!(r.zipped ? repairZipped(ctx, r, content, why) : repairPlain(r, content, why))) {
        recordFailure(ctx);
        return false;
    }
    logRepair(ctx, r);
    return true;
}
