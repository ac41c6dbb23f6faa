// Header repair. A repair never risks the file: the new version is written
// beside it under a temporary name, read back and its CRC checked against
// the canonical headered CRC, recorded in the repair log, and only then
// renamed over the original, and only while the original is still the file
// the scan read. Any failure before that rename leaves the original
// untouched and removes the temporary.
#include "rename/headerfix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/zip_write.h"
#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/sha1.h"
#include "rename/rewrite.h"
#include "scan/archive_report.h"
#include "scan/image.h"
#include "scan/member_read.h"

namespace {

constexpr std::size_t kHeaderSize = profile::kHeaderSize;

const char* const kChanged = "it changed since it was read";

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

// ----- the archive as the reader lists it ------------------------------------------
// The rebuild is the ZIP writer's; what it is given of the archive comes
// from the scan's own reader, so that the member repaired is the one the
// scan took.

// The archive's directory, read through our own reader; false with `why`
// when it cannot be read. The image member is the one the scan takes. When
// `readAs` is given, the archive must still be the file that was read.
bool listMembers(RunContext& ctx, const std::string& path, const platform::FileIdentity* readAs,
                 zip::Listing& listing, std::string& why) {
    std::unique_ptr<ZipReader> archive = openZip(ctx, path);
    if (!archive) {
        why = "the archive cannot be read";
        return false;
    }
    if (readAs && !(archive->identity() == *readAs)) {
        why = kChanged;
        return false;
    }
    const ZipEndRecord& end = archive->end();
    listing.directoryOffset = end.directoryOffset;
    listing.directorySize = end.directorySize;
    listing.totalEntries = end.totalEntries;
    // The writer refuses a ZIP64 archive whole, whatever its members.
    listing.zip64 = end.zip64;
    if (listing.zip64) return true;
    bool imageTaken = false;
    while (const ArchiveMember* member = nextMember(ctx, *archive)) {
        const ZipEntry* entry = &archive->record();
        zip::ListedMember m;
        static_cast<ZipEntry&>(m) = *entry;
        m.storedName = {};
        m.image = !imageTaken && isImageMember(ctx, *member);
        imageTaken = imageTaken || m.image;
        listing.members.push_back(m);
    }
    return true;
}

// A member's data is unpacked only while it claims no more than deflate
// could have packed into its bytes.
bool plausibleSize(const ZipEntry& e) {
    return std::uint64_t{e.uncompressedSize} <= std::uint64_t{e.compressedSize} * 1032 + 1024;
}

// Unpacks the members `wanted` marks with our own reader, from the file
// `path`, while it is still the file `readAs` identifies and lists the
// members `listing` does.
bool unpackMembers(RunContext& ctx, const std::string& path, const platform::FileIdentity* readAs,
                   const zip::Listing& listing, const std::vector<bool>& wanted, const zip::TakeMember& take,
                   std::string& why) {
    std::unique_ptr<ZipReader> archive = openZip(ctx, path);
    if (!archive || (readAs && !(archive->identity() == *readAs))) {
        why = archive ? kChanged : "the archive cannot be read";
        return false;
    }
    const std::vector<zip::ListedMember>& members = listing.members;
    std::size_t k = 0;
    while (nextMember(ctx, *archive)) {
        const ZipEntry* e = &archive->record();
        if (k >= members.size() || e->name != members[k].name) break;
        if (wanted[k++]) {
            // An empty member (a folder) has nothing to unpack; the reader
            // takes no read of no bytes.
            const bool empty = e->uncompressedSize == 0 && e->crc32 == 0;
            std::vector<std::uint8_t> data(std::max<std::size_t>(e->uncompressedSize, 1));
            if (!empty && (!plausibleSize(*e) || readMember(ctx, *archive, data.data(), nullptr) != 0)) {
                why = "a member cannot be unpacked to be recompressed";
                break;
            }
            data.resize(e->uncompressedSize);
            if (!take(k - 1, data, why)) break;
        }
    }
    if (why.empty() && k != members.size()) why = kChanged;
    return why.empty();
}

// The rebuild, in the archive's own form; `members` tells afterwards what
// the new archive holds, in its order.
std::vector<std::uint8_t> buildArchive(RunContext& ctx, const std::string& archivePath, const std::string& raw,
                                       const platform::FileIdentity* readAs, const std::vector<std::uint8_t>& content,
                                       std::vector<zip::ListedMember>& members, std::string& why) {
    zip::Listing listing;
    if (!listMembers(ctx, archivePath, readAs, listing, why)) return {};
    auto unpack = [&](const std::vector<bool>& wanted, const zip::TakeMember& take, std::string& reason) {
        return unpackMembers(ctx, archivePath, readAs, listing, wanted, take, reason);
    };
    zip::Rebuilt rebuilt = zip::rebuildWithImage(raw, listing, content, unpack);
    why = rebuilt.why;
    members = std::move(rebuilt.members);
    return std::move(rebuilt.bytes);
}

// The archive is read whole once more; it must still be the one the scan
// read, or it would be rebuilt from two versions of it. Returns the
// rebuilt archive (empty, with `why` set, when it cannot be).
std::vector<std::uint8_t> rebuildZipped(RunContext& ctx, const HeaderRepair& r,
                                        const std::vector<std::uint8_t>& content,
                                        std::vector<zip::ListedMember>& members, std::string& why) {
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

// ----- read back ---------------------------------------------------------------------

// Reads the rebuilt archive back with our own reader: the same members, the
// image member unpacking to the content with the headered CRC.
bool archiveReadsBack(RunContext& ctx, const std::string& temp, const std::vector<zip::ListedMember>& before,
                      std::uint32_t headeredCrc, std::size_t contentSize) {
    std::unique_ptr<ZipReader> archive = openZip(ctx, temp);
    if (!archive) return false;
    std::size_t k = 0;
    bool ok = true;
    while (nextMember(ctx, *archive)) {
        const ZipEntry* e = &archive->record();
        if (k >= before.size() || e->name != before[k].name) {
            ok = false;
            break;
        }
        const zip::ListedMember& m = before[k++];
        if (!m.image) {
            ok = ok && e->crc32 == m.crc32 && e->compressedSize == m.compressedSize;
            continue;
        }
        std::vector<std::uint8_t> image(std::max<std::size_t>(e->uncompressedSize, 1));
        ok = ok && e->crc32 == headeredCrc && e->uncompressedSize == contentSize &&
             readMember(ctx, *archive, image.data(), nullptr) == 0 && crcOf(image.data(), contentSize) == headeredCrc;
    }
    ok = ok && k == before.size();
    return ok;
}

// How the new version is read back before it replaces the file.
TemporaryCheck readBack(RunContext& ctx, const HeaderRepair& r, const std::vector<zip::ListedMember>& members,
                        std::size_t contentSize) {
    if (!r.zipped) return readsBackAs(contentSize, r.headeredCrc, "the new version did not read back right");
    return [&ctx, &r, &members, contentSize](const std::string& temp, std::string& why) {
        if (archiveReadsBack(ctx, temp, members, r.headeredCrc, contentSize)) return true;
        why = "the rebuilt archive did not read back right";
        return false;
    };
}

// ----- the undo journal -------------------------------------------------------

// The name of the member a repair rewrites: the first image member, as the rebuild takes it.
std::string imageMemberName(RunContext& ctx, const std::string& archivePath) {
    std::unique_ptr<ZipReader> archive = openZip(ctx, archivePath);
    if (!archive) return {};
    std::string name;
    while (const ArchiveMember* member = nextMember(ctx, *archive))
        if (isImageMember(ctx, *member)) {
            name = member->name;
            break;
        }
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
    std::vector<zip::ListedMember> members;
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
    std::vector<zip::ListedMember> members;
    std::vector<std::uint8_t> archive;
    if (r.zipped && (archive = rebuildZipped(ctx, r, content, members, why)).empty()) return false;
    const std::vector<std::uint8_t>& written = r.zipped ? archive : content;
    record.size = written.size();  // what the undo journal's line says the repair leaves
    record.crc = crcOf(written.data(), written.size());
    // In this order: the undo journal's line, the new version beside the
    // file, read back, the header log's line, the file. A run killed after
    // the journal's line leaves its temporary where the undo looks for
    // leftovers.
    if (journalRepair(ctx, r, content, record, why) != Recorded::Go) {
        if (why.empty()) why = "the undo journal cannot be written";
        return false;
    }
    auto logged = [&](const std::string&, std::string& reason) {
        if (!recordRepair(ctx, r)) {
            reason = kLogUnwritable;
            return false;
        }
        platform::pauseForTest("repair-recorded", r.path);
        return true;
    };
    const TemporaryCheck readsBack = readBack(ctx, r, members, content.size());
    if (rewriteFile(r.fileName, *r.readIdentity, written.data(), written.size(), readsBack, logged, why) ==
        platform::ReplaceResult::Done)
        return true;
    recordFailure(ctx);
    return false;
}
