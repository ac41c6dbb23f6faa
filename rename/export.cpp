// The export. Each identified image is written once into the export
// folder, at the place the plan gives its catalogue entry, with its proven
// canonical header in the device's form in front of its data. A file is
// written to a temporary in its folder and then renamed into place, never
// over a file that is there, save the export's own unchanged file (what
// becomes of the files the last export wrote is rename/export_sync.h's).
#include "rename/export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/context.h"
#include "core/crc.h"
#include "core/journal_record.h"
#include "core/output.h"
#include "db/catalogue.h"
#include "db/header_data.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/sha1.h"
#include "rename/device_layout.h"
#include "rename/engine.h"
#include "rename/resolved_path.h"
#include "rename/rules.h"
#include "scan/candidate.h"

namespace {

// `inner` is `outer` or lies inside it (both resolved).
bool liesWithin(const std::string& inner, const std::string& outer) {
    return platform::comparableName(inner) == platform::comparableName(outer) || liesIn(inner, outer);
}

// The catalogue entries of one folder of the export, in catalogue order.
struct FolderNames {
    std::vector<int> entries;
    std::vector<std::string> names;
};

// The file of `name` below `folder` ("" or ending in the separator).
std::string joinedBelow(const std::string& folder, const std::string& range, const std::string& file) {
    std::string path = folder;
    if (!range.empty()) path += range + platform::kSeparator;
    return path + file;
}

// Names the entries of one folder (or of one of its range folders) as the
// device's file system holds them.
void placeNames(const std::string& folder, const std::string& range, const FolderNames& members,
                const DeviceProfile& device, std::vector<std::string>& paths) {
    const std::vector<std::string> files = deviceFileNames(members.names, device.nameMax);
    for (std::size_t k = 0; k < files.size(); ++k)
        paths[static_cast<std::size_t>(members.entries[k])] = joinedBelow(folder, range, files[k]);
}

// Places the entries of one folder: range folders when they pass the
// device's limit, then the names the device's file system holds.
void placeFolder(const std::string& folder, const FolderNames& group, const DeviceProfile& device,
                 std::vector<std::string>& paths) {
    const std::vector<std::string> ranges = rangeFolders(group.names, device.perFolder);
    if (std::all_of(ranges.begin(), ranges.end(), [](const std::string& r) { return r.empty(); })) {
        placeNames(folder, "", group, device, paths);  // no range folders
        return;
    }
    std::map<std::string, FolderNames> byRange;
    for (std::size_t k = 0; k < group.names.size(); ++k) {
        FolderNames& range = byRange[ranges[k]];
        range.entries.push_back(group.entries[k]);
        range.names.push_back(group.names[k]);
    }
    for (const auto& [range, members] : byRange) placeNames(folder, range, members, device, paths);
}

// The rule folder an entry goes to with `dirs` ("" or ending in the
// separator), as the device's file system holds it.
std::string ruleFolder(const RunContext& ctx, int index, const DeviceProfile& device) {
    if (!ctx.options.dirs || !ctx.rulesLoaded) return {};
    const int rule = matchDirRule(ctx, index);
    if (rule < 0) return {};
    return deviceFolderPath(ctx.rules[static_cast<std::size_t>(rule)].directory, platform::kSeparator, device.nameMax);
}

// ----- one image -----------------------------------------------------------------

// The image's data behind whatever header it carries.
struct ImageData {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

ImageData dataOf(const Candidate& image) {
    const std::size_t skip = image.headerless ? 0 : kInesHeaderSize;
    const auto length = static_cast<std::size_t>(image.length);
    if (length < skip) return {};
    return {image.bytes + skip, length - skip};
}

// The canonical header of the image, when the header data proves it as the
// header repair proves it: a verified header that, in front of this data,
// gives the canonical CRC, and the canonical SHA-1 where the data gives one
// (a header found by searching is proven by its SHA-1 alone). `wholeSha1`
// gets that SHA-1, the one of the canonical header and the data, where the
// proof took it ("" where it did not).
std::optional<InesHeader> provenHeader(const RunContext& ctx, const Candidate& image, const ImageData& data,
                                       std::string& wholeSha1) {
    const HeaderRecord* record = findHeaderRecord(ctx.headerTable, image.identityCrc);
    if (!record || !record->verified || (record->searched && !record->hasSha1)) return std::nullopt;
    if (headeredCrc(record->header, image.identityCrc, data.length) != record->headeredCrc) return std::nullopt;
    if (record->hasSha1) {
        // A worker that read the image ahead took the SHA-1 already.
        const platform::Sha1Digest sha1 = image.canonicalSha1 && !image.headerless
                                              ? *image.canonicalSha1
                                              : canonicalSha1(*record, data.bytes, data.length);
        if (sha1 != record->sha1) return std::nullopt;
        wholeSha1 = hexField(record->sha1.data(), record->sha1.size());
    }
    return record->header;
}

// The file the image was read from (for an archive, the archive), as the
// record keeps it: its path from the collection's folder, size and time.
ExportedFile sourceFacts(const RunContext& ctx, const Candidate& image) {
    ExportedFile facts;
    facts.source = slashedPathFromStart(ctx, image.fileName);
    platform::FileIdentity identity;
    if (image.readIdentity)
        identity = *image.readIdentity;
    else if (!platform::identifyFile(image.fileName, identity))
        return facts;
    facts.sourceSize = identity.size;
    facts.sourceTime = {platform::unixModifiedSeconds(identity), identity.modifiedNanoseconds};
    return facts;
}

}  // namespace

std::string exportFolderRefusal(const ExportRequest& request, const std::string& collection) {
    const std::string dest = resolvedName(request.destPath);
    const std::string home = resolvedName(collection);
    const std::string head = "Cannot export into " + request.dest + ": ";
    if (liesWithin(dest, home) && liesWithin(home, dest)) return head + "it is the collection";
    if (liesWithin(dest, home)) return head + "it lies inside the collection";
    if (liesWithin(home, dest)) return head + "it holds the collection";
    return "";
}

ExportPlan planExport(const RunContext& ctx, const ExportRequest& request, const DeviceProfile& device) {
    ExportPlan plan;
    plan.device = device;
    plan.dest = platform::withoutSeparator(request.dest);
    // Lines show the files' paths in the system's form, DEST's part too.
    for (char& c : plan.dest)
        if (platform::isSeparator(c)) c = platform::kSeparator;
    plan.destPath = platform::withoutSeparator(request.destPath);
    const std::size_t count = ctx.table.entries.size();
    plan.paths.assign(count, std::string());
    plan.taken.assign(count, false);
    // Folders in the order their first entry comes in the catalogue; rule
    // folders that differ only in case are one folder on the device, spelt
    // as the first of them.
    std::vector<std::string> order;
    std::map<std::u32string, FolderNames> folders;
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        const std::string name = shapedName(ctx, ctx.table.entries[i].name());
        // A separator chosen by sepX never makes folders: such an entry has no file.
        if (name.empty() || platform::findSeparator(name) != std::string::npos) continue;
        const std::string folder = ruleFolder(ctx, index, device);
        auto [it, added] = folders.try_emplace(fatComparable(folder));
        if (added) order.push_back(folder);
        it->second.entries.push_back(index);
        it->second.names.push_back(name);
    }
    for (const std::string& folder : order) placeFolder(folder, folders[fatComparable(folder)], device, plan.paths);
    return plan;
}

void exportImage(RunContext& ctx, const Candidate& image) {
    if (!ctx.exportPlan || ctx.secondPass) return;
    ExportPlan& plan = *ctx.exportPlan;
    ExportedFile facts = sourceFacts(ctx, image);
    ++plan.sync.imagesFrom[facts.source];
    const int index = lookupCrc(ctx, image.identityCrc);
    if (index < 0) return;  // unknown: not written
    const auto slot = static_cast<std::size_t>(index);
    if (plan.taken[slot]) {  // a copy of one handled already
        if (facts.sourceSize > 0 || facts.sourceTime.seconds != 0) {
            facts.crc = image.identityCrc;
            noteCopy(plan, std::move(facts));
        }
        return;
    }
    plan.taken[slot] = true;
    const std::string name(ctx.table.entries[slot].name());
    const std::string source = pathFromStart(ctx, image.fileName) +
                               (image.fromArchive && !image.memberName.empty() ? platform::kSeparator + image.memberName : "");
    if (plan.paths[slot].empty()) {
        exportFailure(ctx, "Cannot export " + source + " (" + name + "): its name cannot be a file name");
        return;
    }
    const ImageData data = dataOf(image);
    std::string wholeSha1;
    const std::optional<InesHeader> canonical = data.bytes ? provenHeader(ctx, image, data, wholeSha1) : std::nullopt;
    if (!canonical) {
        facts.crc = image.identityCrc;
        if (image.fromArchive) facts.member = image.memberName;
        noteUnproven(ctx, plan, source, name, std::move(facts));
        return;
    }
    const DeviceHeader header = deviceHeader(plan.device, *canonical);
    if (header.outcome == DeviceHeader::Outcome::Skipped) {
        ++ctx.exportTally.skipped;
        exportNote(ctx, source + " (" + name + "): not exported: the " + plan.device.name + " form cannot say it (" +
                          header.why + ")");
        return;
    }
    const std::string shown = plan.dest + platform::kSeparator + plan.paths[slot];
    if (header.outcome == DeviceHeader::Outcome::FellBack) {
        ++ctx.exportTally.inNes2Form;
        exportNote(ctx, shown + ": in NES 2.0 form (" + header.why + ")");
    }
    WantedFile wanted;
    wanted.path = plan.paths[slot];
    wanted.shown = shown;
    wanted.name = name;
    wanted.header = header.header;
    wanted.headerLength = header.header.size();
    wanted.data = data.bytes;
    wanted.dataLength = data.length;
    wanted.facts = std::move(facts);
    wanted.facts.crc = image.identityCrc;
    wanted.facts.form = header.outcome == DeviceHeader::Outcome::FellBack ? HeaderForm::Nes2 : plan.device.form;
    wanted.facts.canonical = *canonical;
    // A file in the canonical header's own form is what the proof hashed.
    if (header.header == *canonical) wanted.facts.sha1 = std::move(wholeSha1);
    syncImage(ctx, plan, std::move(wanted));
}
