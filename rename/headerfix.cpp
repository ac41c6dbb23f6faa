// Header repair. A repair never risks the file: the new version is written
// beside it under a temporary name, read back and its CRC checked against
// the canonical headered CRC, recorded in the repair log, and only then
// renamed over the original, and only while the original is still the file
// the scan read. Any failure before that rename leaves the original
// untouched and removes the temporary.
#include "rename/headerfix.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/sha1.h"
#include "scan/archive.h"
#include "scan/image.h"
#include "scan/probe.h"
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

const char* const kChanged = "it changed since it was read";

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
    std::size_t at = end.directoryOffset;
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
    using namespace zip::local;
    const std::size_t nameAndExtra = std::size_t{get16(raw, old + kNameLength)} + get16(raw, old + kExtraLength);
    const std::size_t at = out.size();
    append(out, raw, old, kLocalHeaderSize + nameAndExtra);  // time, date, name and extra field kept
    put16(out, at + kVersionNeeded, kVersionDeflate);
    put16(out, at + kFlags, get16(raw, old + kFlags) & kFlagUtf8);
    put16(out, at + kMethod, kDeflated);
    put32(out, at + kCrc, crc);
    put32(out, at + kCompressedSize, static_cast<std::uint32_t>(deflated.size()));
    put32(out, at + kUncompressedSize, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), deflated.begin(), deflated.end());
}

// The member's directory record, as it was but for where its bytes now lie
// (and, for the image member, its new method, CRC and sizes).
void writeRecord(std::vector<std::uint8_t>& out, const std::string& raw, const Member& m, std::uint32_t crc,
                 std::size_t deflatedSize, std::size_t contentSize) {
    using namespace zip::central;
    const std::size_t at = out.size();
    append(out, raw, m.recordAt, m.recordSize);
    put32(out, at + kLocalHeaderOffset, static_cast<std::uint32_t>(m.newOffset));
    if (!m.image) return;
    put16(out, at + kVersionNeeded, kVersionDeflate);
    put16(out, at + kFlags, get16(raw, m.recordAt + kFlags) & kFlagUtf8);
    put16(out, at + kMethod, kDeflated);
    put32(out, at + kCrc, crc);
    put32(out, at + kCompressedSize, static_cast<std::uint32_t>(deflatedSize));
    put32(out, at + kUncompressedSize, static_cast<std::uint32_t>(contentSize));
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
                         RepairRecord& record, std::string& why) {
    std::string temp = platform::writeTemporaryBeside(fileName, bytes.data(), bytes.size(), why);
    if (!temp.empty() && !check(temp, why)) {
        platform::discardTemporary(temp);
        temp.clear();
    }
    record.size = bytes.size();  // what the undo journal's line says the repair leaves
    record.crc = crcOf(bytes.data(), bytes.size());
    return temp;
}

std::string writePlain(const HeaderRepair& r, const std::vector<std::uint8_t>& content, RepairRecord& record,
                       std::string& why) {
    auto check = [&](const std::string& temp, std::string& reason) {
        std::string back;
        if (!platform::readWholeFile(temp, back) || back.size() != content.size() ||
            crcOf(reinterpret_cast<const std::uint8_t*>(back.data()), back.size()) != r.headeredCrc) {
            reason = "the new version did not read back right";
            return false;
        }
        return true;
    };
    return writeChecked(r.fileName, content, check, record, why);
}

// The rebuild; `members` tells afterwards what the old archive held.
std::vector<std::uint8_t> buildArchive(RunContext& ctx, const std::string& archivePath, const std::string& raw,
                                       const platform::FileIdentity* readAs, const std::vector<std::uint8_t>& content,
                                       std::vector<Member>& members, std::string& why) {
    ZipEndRecord end;
    if (!surveyMembers(ctx, archivePath, raw, readAs, members, end, why)) return {};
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
    put32(out, newEndAt + zip::end::kDirectorySize, static_cast<std::uint32_t>(newEndAt - directoryAt));
    put32(out, newEndAt + zip::end::kDirectoryOffset, static_cast<std::uint32_t>(directoryAt));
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

// The archive is read whole once more; it must still be the one the scan
// read, or it would be rebuilt from two versions of it.
std::string writeZipped(RunContext& ctx, const HeaderRepair& r, const std::vector<std::uint8_t>& content,
                        RepairRecord& record, std::string& why) {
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
    std::vector<Member> members;
    std::vector<std::uint8_t> rebuilt = buildArchive(ctx, r.fileName, raw, &readAs, content, members, why);
    if (rebuilt.empty()) return {};
    auto check = [&](const std::string& temp, std::string& reason) {
        if (archiveReadsBack(ctx, temp, members, r.headeredCrc, content.size())) return true;
        reason = "the rebuilt archive did not read back right";
        return false;
    };
    return writeChecked(r.fileName, rebuilt, check, record, why);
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
    const std::string temp =
        r.zipped ? writeZipped(ctx, r, content, record, why) : writePlain(r, content, record, why);
    if (temp.empty()) return false;
    // In this order: the undo journal's line, the header log's line, the file.
    if (journalRepair(ctx, r, content, record, why) != Recorded::Go) {
        platform::discardTemporary(temp);
        if (why.empty()) why = "the undo journal cannot be written";
        return false;
    }
    if (!recordRepair(ctx, r)) {
        platform::discardTemporary(temp);
        recordFailure(ctx);
        why = kLogUnwritable;
        return false;
    }
    platform::pauseForTest("repair-recorded", r.path);
    if (putInPlace(r, temp, why)) return true;
    recordFailure(ctx);
    return false;
}
