// The export's re-sync. Every file goes to a temporary in its folder and is
// renamed into place, never over a file that is there, with one exception:
// a file of the record, unchanged since it was written, is rewritten by a
// replacing rename when its wanted bytes changed. Moves never replace.
// Temporaries are written in batches: a batch is made durable whole, then
// each of its files renamed into place, then their folders made durable.
#include "rename/export_sync.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/context.h"
#include "core/journal_record.h"
#include "db/catalogue.h"
#include "db/dataset.h"
#include "db/devices.h"
#include "db/header_data.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/sha1.h"
#include "rename/device_layout.h"
#include "rename/export.h"
#include "scan/readahead.h"

namespace {

// ----- paths -------------------------------------------------------------------

std::string recordedPath(std::string path) {
    std::replace(path.begin(), path.end(), platform::kSeparator, '/');
    return path;
}

std::string nativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', platform::kSeparator);
    return path;
}

std::string placeKey(const std::string& below) { return platform::comparableName(nativePath(below)); }

std::string absoluteIn(const ExportPlan& plan, const std::string& below) {
    return plan.destPath + platform::kSeparator + nativePath(below);
}

std::string shownIn(const ExportPlan& plan, const std::string& below) {
    return plan.dest + platform::kSeparator + nativePath(below);
}

// Two paths below DEST name one place: the same text (either separator), or
// the same once folded as the file system compares names.
bool samePlace(const std::string& a, const std::string& b) {
    const auto sameCharacter = [](char x, char y) {
        return x == y || ((x == '/' || x == platform::kSeparator) && (y == '/' || y == platform::kSeparator));
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameCharacter) || placeKey(a) == placeKey(b);
}

// Where a file waiting to move is set aside in its folder, under a hidden name.
std::string asidePath(const std::string& below) {
    const std::string folder = platform::folderPart(below);
    return folder + ".yorbnes-moving-" + below.substr(folder.size());
}

// Whether `to` is `from`'s own name spelt in other case (both below DEST):
// the file system finds the one file under either spelling, as FAT does,
// though its folder lists only one (two hard links would list both).
bool otherSpellingOf(const ExportPlan& plan, const std::string& from, const std::string& to) {
    if (from == to || fatComparable(from) != fatComparable(to)) return false;
    platform::FileIdentity a, b;
    if (!platform::identifyFile(absoluteIn(plan, from), a) || !platform::identifyFile(absoluteIn(plan, to), b) ||
        !a.sameFile(b))
        return false;
    const std::string folder = platform::folderPart(nativePath(to));
    std::vector<platform::DirEntry> entries;
    if (!platform::listDirectory(absoluteIn(plan, folder), entries)) return false;
    const std::string name = nativePath(to).substr(folder.size());
    return std::none_of(entries.begin(), entries.end(), [&](const platform::DirEntry& e) { return e.name == name; });
}

// Moves a file of DEST to `to`, its own name in other case, by way of a
// hidden name, so that it takes the new spelling; never over another file.
platform::MoveResult respell(const ExportPlan& plan, const std::string& from, const std::string& to, int* error) {
    const std::string between = absoluteIn(plan, asidePath(from));
    const platform::MoveResult aside = platform::moveFile(absoluteIn(plan, from), between, error);
    if (aside != platform::MoveResult::Done) return aside;
    const platform::MoveResult moved = platform::moveFile(between, absoluteIn(plan, to), error);
    if (moved != platform::MoveResult::Done) platform::moveFile(between, absoluteIn(plan, from));
    return moved;
}

// Moves a file of DEST to `to`, never over another file (see respell).
platform::MoveResult moveInDest(const ExportPlan& plan, const std::string& from, const std::string& to, int* error) {
    if (otherSpellingOf(plan, from, to)) return respell(plan, from, to, error);
    return platform::moveFile(absoluteIn(plan, from), absoluteIn(plan, to), error);
}

// ----- facts of files ----------------------------------------------------------

FileTime timeOf(const platform::FileIdentity& identity) {
    return {platform::unixModifiedSeconds(identity), identity.modifiedNanoseconds};
}

std::string sha1Hex(const std::uint8_t* bytes, std::size_t length) {
    return dataset::sha1Text({reinterpret_cast<const char*>(bytes), length});
}

// The SHA-1 of the file at `path`, "" when it cannot be read.
std::string sha1OfFile(const std::string& path) {
    std::string bytes;
    if (!platform::readWholeFile(path, bytes)) return {};
    return sha1Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The SHA-1 of the bytes the image wants in its file.
std::string sha1OfWanted(const WantedFile& wanted) {
    const platform::Sha1Digest digest = platform::sha1OfPieces(wanted.pieces());
    return hexField(digest.data(), digest.size());
}

bool holdsExactly(const std::string& path, const WantedFile& wanted) {
    std::string bytes;
    if (!platform::readWholeFile(path, bytes) || bytes.size() != wanted.size()) return false;
    return std::memcmp(bytes.data(), wanted.header.data(), wanted.headerLength) == 0 &&
           std::memcmp(bytes.data() + wanted.headerLength, wanted.dataBytes(), wanted.dataLength) == 0;
}

// Looks at each of `paths`: its facts, or nothing where it names no file. A
// re-sync looks at every file of the record and every source it names
// before the walk, each look waiting on the system alone: `threads` of them
// look at once.
std::vector<std::optional<platform::FileIdentity>> identifyEach(const std::vector<std::string>& paths, int threads) {
    std::vector<std::optional<platform::FileIdentity>> facts(paths.size());
    platform::forEachAtOnce(paths.size(), threads, [&](std::size_t i) {
        platform::FileIdentity identity;
        if (platform::identifyFile(paths[i], identity)) facts[i] = identity;
    });
    return facts;
}

// Whether the file at `path` is still as the record has it.
bool stillAsRecorded(const std::string& path, const ExportedFile& file) {
    platform::FileIdentity now;
    return platform::identifyFile(path, now) && now.size == file.size && timeOf(now) == file.time;
}

// Takes the size and time of the file now at its place into the record.
void takeFacts(const ExportPlan& plan, ExportedFile& file) {
    platform::FileIdentity now;
    if (!platform::identifyFile(absoluteIn(plan, file.path), now)) return;
    file.size = now.size;
    file.time = timeOf(now);
}

// ----- lines -------------------------------------------------------------------

void refuseTakenName(RunContext& ctx, const WantedFile& wanted) {
    exportFailure(ctx, "Cannot export " + wanted.name + " to " + wanted.shown +
                           ": a different file is there (it is left as it is)");
}

void noteEdited(RunContext& ctx, const ExportPlan& plan, const SyncedFile& s, bool stillWanted) {
    ++ctx.exportTally.edited;
    exportNote(ctx, shownIn(plan, s.file.path) + ": changed on the device since it was exported (it is left as it is" +
                        (stillWanted ? ")" : ", and no longer in the record)"));
}

// Makes the folders `path` lies in, asking the system once a run for each
// (the folders of DEST are removed only after the last file is placed).
bool makeFoldersFor(RunContext& ctx, ExportSync& sync, const std::string& path, const std::string& shown) {
    const std::string folder = platform::folderPart(path);
    if (folder.empty() || sync.readyFolders.count(folder) != 0) return true;
    if (platform::makeDirectories(platform::withoutSeparator(folder))) {
        sync.readyFolders.insert(folder);
        return true;
    }
    exportFailure(ctx, "Cannot make the folder for " + shown + ": " + std::strerror(errno));
    return false;
}

// ----- the record's files ------------------------------------------------------

void dropFile(ExportSync& sync, std::size_t i) {
    SyncedFile& s = sync.files[i];
    s.dropped = true;
    const auto place = sync.byPlace.find(placeKey(s.file.path));
    if (place != sync.byPlace.end() && place->second == i) sync.byPlace.erase(place);
}

// A file this export put in place (or took in), into the record.
void addFile(RunContext& ctx, ExportPlan& plan, const WantedFile& wanted, const std::string& sha1) {
    if (ctx.options.dryRun) return;
    SyncedFile s;
    s.file = wanted.facts;
    s.file.path = recordedPath(wanted.path);
    s.file.sha1 = sha1;
    takeFacts(plan, s.file);
    s.claimed = true;
    ExportSync& sync = plan.sync;
    sync.files.push_back(std::move(s));
    sync.byCrc[wanted.facts.crc] = sync.files.size() - 1;
    sync.byPlace[placeKey(wanted.path)] = sync.files.size() - 1;
}

// Another file of the record holds `below` now.
bool heldByAnother(const ExportSync& sync, const std::string& below, std::size_t file) {
    const auto place = sync.byPlace.find(placeKey(below));
    return place != sync.byPlace.end() && place->second != file;
}

// How the record's file stands on the device: gone, as written, or changed.
// A file whose size or time differs is compared by its SHA-1: the same
// bytes (a file system that keeps coarse or local times) take the new time.
// `looked` is what a look at it found.
void checkOnDevice(const ExportPlan& plan, SyncedFile& s, const std::optional<platform::FileIdentity>& looked,
                   bool verify) {
    if (!looked) {
        s.state = SyncedFile::State::Missing;
        return;
    }
    const platform::FileIdentity& now = *looked;
    if (!verify && now.size == s.file.size && timeOf(now) == s.file.time) return;
    const std::string path = absoluteIn(plan, s.file.path);
    const std::string sha1 = sha1OfFile(path);
    if (sha1 == s.file.sha1) {
        s.file.size = now.size;
        s.file.time = timeOf(now);
        return;
    }
    s.state = sha1.empty() ? SyncedFile::State::Missing : SyncedFile::State::Edited;
    s.nowSha1 = sha1;
}

// Whether the record's file is still what this export would write for its
// image, told without reading the image: the catalogue still knows it, the
// header data still proves the same canonical header, the device takes the
// same form of it, and a changed file is still wanted where it is.
bool wantedAsRecorded(const RunContext& ctx, const ExportPlan& plan, const SyncedFile& s) {
    if (s.state == SyncedFile::State::Missing) return false;
    const ExportedFile& f = s.file;
    const int index = lookupCrc(ctx, f.crc);
    if (index < 0) return false;
    const auto slot = static_cast<std::size_t>(index);
    if (plan.taken[slot] || plan.paths[slot].empty()) return false;
    const HeaderRecord* record = findHeaderRecord(ctx.headerTable, f.crc);
    if (!record || !record->verified || (record->searched && !record->hasSha1) || record->header != f.canonical)
        return false;
    if (f.size < kInesHeaderSize || headeredCrc(f.canonical, f.crc, f.size - kInesHeaderSize) != record->headeredCrc)
        return false;
    const DeviceHeader header = deviceHeader(plan.device, f.canonical);
    if (header.outcome == DeviceHeader::Outcome::Skipped) return false;
    const HeaderForm form = header.outcome == DeviceHeader::Outcome::FellBack ? HeaderForm::Nes2 : plan.device.form;
    if (form != f.form) return false;
    return s.state != SyncedFile::State::Edited || samePlace(plan.paths[slot], f.path);
}

// Whether the source is still as the record has it, by what a look at it found.
bool sourceAsRecorded(const std::optional<platform::FileIdentity>& now, const ExportedFile& f) {
    return now && now->size == f.sourceSize && timeOf(*now) == f.sourceTime;
}

// The header data's line for the image of this CRC as the run has it ("-"
// where it has none): what decides, with the image's bytes, whether it is proven.
std::string headerDataState(const RunContext& ctx, std::uint32_t crc) {
    const HeaderRecord* record = findHeaderRecord(ctx.headerTable, crc);
    return record ? headerDataLine(*record) : std::string("-");
}

// Whether the record's unproven source would be unproven again, told
// without reading it: the source is as recorded (so its image is), the
// catalogue still knows the image and gives it a file name, no other source
// handles it, and the header data says of it what it said then.
bool unprovenAsRecorded(const RunContext& ctx, const ExportPlan& plan, const std::optional<platform::FileIdentity>& now,
                        const ExportedFile& f) {
    const int index = lookupCrc(ctx, f.crc);
    if (index < 0) return false;
    const auto slot = static_cast<std::size_t>(index);
    return !plan.taken[slot] && !plan.paths[slot].empty() && headerDataState(ctx, f.crc) == f.headerData &&
           sourceAsRecorded(now, f);
}

// Chooses the sources passed over: each whose files are all wanted as
// recorded, and each unproven source that would be unproven again. Their
// images are taken, so that no copy elsewhere is written or named.
void choosePassable(const RunContext& ctx, ExportPlan& plan) {
    ExportSync& sync = plan.sync;
    std::unordered_map<std::string, std::vector<std::size_t>> bySource;
    for (std::size_t i = 0; i < sync.files.size(); ++i) bySource[sync.files[i].file.source].push_back(i);
    // Every source is looked at once, all before any is judged: those with
    // files, the unproven ones, the copies, in this order. The paths start
    // from the start folder, the current one as the export begins (a
    // shorter path for the system to follow).
    const std::string from = platform::currentDirectory() == ctx.startDir ? std::string() : ctx.startDir;
    std::vector<std::string> paths;
    paths.reserve(bySource.size() + sync.unproven.size() + sync.copies.size());
    for (const auto& group : bySource) paths.push_back(platform::joinPath(from, nativePath(group.first)));
    for (const ExportedFile& f : sync.unproven) paths.push_back(platform::joinPath(from, nativePath(f.source)));
    for (const ExportedFile& f : sync.copies) paths.push_back(platform::joinPath(from, nativePath(f.source)));
    const std::vector<std::optional<platform::FileIdentity>> now = identifyEach(paths, readAheadThreads());
    std::size_t looked = 0;
    for (auto& [source, files] : bySource) {
        // An archive of which not every image got a file is read again.
        const bool passable = files.size() == sync.files[files.front()].file.sourceImages &&
                              sourceAsRecorded(now[looked++], sync.files[files.front()].file) &&
                              std::all_of(files.begin(), files.end(), [&](std::size_t i) {
                                  return wantedAsRecorded(ctx, plan, sync.files[i]);
                              });
        if (!passable) continue;
        for (std::size_t i : files) {
            sync.files[i].passedOver = true;
            plan.taken[static_cast<std::size_t>(lookupCrc(ctx, sync.files[i].file.crc))] = true;
        }
        sync.passable.emplace(source, std::move(files));
    }
    std::unordered_set<std::uint32_t> unprovenPassed;
    for (const ExportedFile& unproven : sync.unproven) {
        const std::optional<platform::FileIdentity>& seen = now[looked++];
        if (bySource.count(unproven.source) != 0 || sync.passableUnproven.count(unproven.source) != 0 ||
            !unprovenAsRecorded(ctx, plan, seen, unproven))
            continue;
        plan.taken[static_cast<std::size_t>(lookupCrc(ctx, unproven.crc))] = true;
        unprovenPassed.insert(unproven.crc);
        sync.passableUnproven.emplace(unproven.source, unproven);
    }
    // A copy is passed over too while it is as recorded and the source its
    // image has its file from (or the unproven source that names its image)
    // is passed over: then nothing it holds is wanted.
    for (const ExportedFile& copy : sync.copies) {
        const std::optional<platform::FileIdentity>& seen = now[looked++];
        const auto file = sync.byCrc.find(copy.crc);
        const bool filePassed = file != sync.byCrc.end() && sync.files[file->second].passedOver;
        if (!filePassed && unprovenPassed.count(copy.crc) == 0) continue;
        if (bySource.count(copy.source) != 0 || sync.passableUnproven.count(copy.source) != 0 ||
            !sourceAsRecorded(seen, copy))
            continue;
        sync.passableCopies.emplace(copy.source, copy);
    }
}

// The record's text, or nothing (told) when there is none to go by.
std::optional<std::vector<ExportedFile>> readRecord(RunContext& ctx, ExportPlan& plan) {
    const std::string path = absoluteIn(plan, kExportRecordFile);
    if (!platform::fileExists(path)) return std::nullopt;
    std::string text, damage;
    std::optional<std::vector<ExportedFile>> files;
    if (!platform::readWholeFile(path, text))
        damage = std::strerror(errno);
    else
        files = parseExportRecord(text, damage);
    if (!files)
        std::fprintf(ctx.err, "Cannot read the export record %s: %s; the files there are taken in by their content\n",
                     shownIn(plan, kExportRecordFile).c_str(), damage.c_str());
    else
        plan.sync.recordText = std::move(text);
    return files;
}

// ----- placing files -----------------------------------------------------------

// Moves the save files beside a moved image (same base name) with it.
void moveSaves(RunContext& ctx, const ExportPlan& plan, const std::string& from, const std::string& to) {
    static const char* const kSaveExtensions[] = {".sav", ".srm"};
    const std::string extension = ".nes";
    if (from.size() <= extension.size() || to.size() <= extension.size()) return;
    const std::string fromBase = from.substr(0, from.size() - extension.size());
    const std::string toBase = to.substr(0, to.size() - extension.size());
    for (const char* save : kSaveExtensions) {
        const std::string a = fromBase + save, b = toBase + save;
        if (!platform::fileExists(absoluteIn(plan, a))) continue;
        if (ctx.options.dryRun) {
            exportNote(ctx, "Would move " + shownIn(plan, a) + " to " + shownIn(plan, b));
            continue;
        }
        int error = 0;
        const platform::MoveResult moved = moveInDest(plan, a, b, &error);
        if (moved == platform::MoveResult::TargetExists)
            exportFailure(ctx, "Cannot move " + shownIn(plan, a) + " to " + shownIn(plan, b) +
                                   ": a file is there (it is left as it is)");
        else if (moved != platform::MoveResult::Done)
            exportFailure(ctx, "Cannot move " + shownIn(plan, a) + " to " + shownIn(plan, b) + ": " +
                                   platform::errorText(error));
    }
}

// ----- writing in batches -------------------------------------------------------

// A batch ends at this many files or bytes: its temporaries wait for the
// disk once, together, instead of one by one. The first batch is one file
// and each next one twice the last, so that an export killed early has lost
// no more than it has finished.
constexpr std::size_t kBatchFiles = platform::kBatchTemporaries;
constexpr std::size_t kBatchBytes = std::size_t{64} << 20;

// A file the record does not list holds the wanted place: taken in when it
// holds exactly the wanted bytes (`same`), else left, and the image not written.
void takeInOrRefuse(RunContext& ctx, ExportPlan& plan, const WantedFile& wanted, const std::string& sha1, bool same) {
    if (!same) {
        refuseTakenName(ctx, wanted);
        return;
    }
    addFile(ctx, plan, wanted, sha1);
    ++ctx.exportTally.unchanged;
}

// A new file, durable under its temporary, goes to its place, never over a
// file that is there.
bool placeNew(RunContext& ctx, ExportPlan& plan, const QueuedWrite& q) {
    const std::string path = absoluteIn(plan, q.place);
    int moveError = 0;
    const platform::MoveResult placed = platform::placeNewTemporary(q.temporary, path, &moveError, platform::Flush::Later);
    if (placed == platform::MoveResult::Done) {
        addFile(ctx, plan, q.wanted, q.sha1);
        ++ctx.exportTally.written;
        return true;
    }
    // Another writer put a file there since the look before writing.
    if (placed == platform::MoveResult::TargetExists)
        takeInOrRefuse(ctx, plan, q.wanted, q.sha1, sha1OfFile(path) == q.sha1);
    else
        exportFailure(ctx, "Cannot write " + q.shown + ": " + platform::errorText(moveError));
    return false;
}

// The new version of the record's file, durable under its temporary,
// replaces it while it is still the file that was checked.
bool placeReplacement(RunContext& ctx, ExportPlan& plan, const QueuedWrite& q) {
    SyncedFile& s = plan.sync.files[q.file];
    std::string error;
    switch (platform::replaceWithTemporary(q.temporary, absoluteIn(plan, q.place), q.was, error,
                                           platform::Flush::Later)) {
        case platform::ReplaceResult::Done: break;
        case platform::ReplaceResult::FileChanged: noteEdited(ctx, plan, s, true); return false;
        case platform::ReplaceResult::Failed: exportFailure(ctx, "Cannot write " + q.shown + ": " + error); return false;
    }
    s.file = q.wanted.facts;
    s.file.path = recordedPath(q.place);
    s.file.sha1 = q.sha1;
    takeFacts(plan, s.file);
    ++ctx.exportTally.replaced;
    return true;
}

// Makes the batch written so far durable, then puts each of its files in
// place, then makes their folders durable: a file reaches its name only
// with all its bytes, and the record, written after, lists only what stays.
void flushWrites(RunContext& ctx, ExportPlan& plan) {
    std::vector<QueuedWrite> batch = std::move(plan.sync.queued);
    plan.sync.queued.clear();
    plan.sync.queuedBytes = 0;
    std::vector<bool> durable(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        int error = 0;
        durable[k] = platform::makeDurable(batch[k].temporary, error);
        if (durable[k]) continue;
        platform::discardTemporary(batch[k].temporary);
        exportFailure(ctx, "Cannot write " + batch[k].shown + ": " +
                               (batch[k].file == kNoFile ? "cannot write it: " : "cannot write the new version: ") +
                               platform::errorText(error));
    }
    std::vector<std::string> folders;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (!durable[k]) continue;
        const QueuedWrite& q = batch[k];
        if (q.file == kNoFile ? placeNew(ctx, plan, q) : placeReplacement(ctx, plan, q))
            folders.push_back(platform::folderPart(absoluteIn(plan, q.place)));
    }
    platform::makeFoldersDurable(folders);
}

// Adds a written temporary to the batch (its content no longer held), and
// ends the batch when it is full.
void queueWrite(RunContext& ctx, ExportPlan& plan, QueuedWrite q) {
    ExportSync& sync = plan.sync;
    sync.queuedBytes += q.wanted.size();
    q.wanted.dropBytes();
    sync.queued.push_back(std::move(q));
    if (sync.queued.size() < sync.batchFiles && sync.queuedBytes < kBatchBytes) return;
    flushWrites(ctx, plan);
    sync.batchFiles = std::min(sync.batchFiles * 2, kBatchFiles);
}

// Rewrites the record's file `i`, unchanged since it was written, with the
// new wanted bytes: a temporary beside it, renamed over it once durable.
void replaceOwn(RunContext& ctx, ExportPlan& plan, std::size_t i, const WantedFile& wanted, const std::string& sha1) {
    SyncedFile& s = plan.sync.files[i];
    const std::string shown = shownIn(plan, s.file.path);
    if (ctx.options.dryRun) {
        exportNote(ctx, "Would replace " + shown + " with its new version");
        ++ctx.exportTally.replaced;
        return;
    }
    const std::string path = absoluteIn(plan, s.file.path);
    platform::FileIdentity was;
    if (!platform::identifyFile(path, was) || was.size != s.file.size || timeOf(was) != s.file.time) {
        noteEdited(ctx, plan, s, true);  // changed since it was checked
        return;
    }
    std::string error;
    const std::string temp = platform::writeTemporaryBeside(path, wanted.pieces(), error, platform::Flush::Later);
    if (temp.empty()) {
        exportFailure(ctx, "Cannot write " + shown + ": " + error);
        return;
    }
    queueWrite(ctx, plan, {i, nativePath(s.file.path), shown, wanted, sha1, temp, was});
}

// The record's file `i` goes to `to` (below DEST), and, with `newBytes`,
// then takes the wanted bytes. A file not of the record at `to` is never
// replaced: when it holds what would be there, it is taken in (and the
// record's file, now a second copy, removed); otherwise it is named.
void relocate(RunContext& ctx, ExportPlan& plan, std::size_t i, WantedFile wanted, const std::string& sha1,
              bool newBytes, bool mayWait) {
    ExportSync& sync = plan.sync;
    const std::string from = sync.files[i].file.path;
    const std::string& to = wanted.path;
    if (mayWait && !ctx.options.dryRun && heldByAnother(sync, to, i)) {
        wanted.keepBytes();  // kept beyond the image in hand
        sync.pending.push_back({i, std::move(wanted), newBytes});
        return;
    }
    if (ctx.options.dryRun) {
        exportNote(ctx, "Would move " + shownIn(plan, from) + " to " + wanted.shown);
        moveSaves(ctx, plan, from, to);
        if (newBytes)
            replaceOwn(ctx, plan, i, wanted, sha1);
        else
            ++ctx.exportTally.moved;
        return;
    }
    const std::string fromPath = absoluteIn(plan, from), toPath = absoluteIn(plan, to);
    const bool respelt = otherSpellingOf(plan, from, to);
    if (!respelt && platform::fileExists(toPath)) {
        const bool same = newBytes ? holdsExactly(toPath, wanted) : sha1OfFile(toPath) == sync.files[i].file.sha1;
        if (!same) {
            refuseTakenName(ctx, wanted);
            return;
        }
        // The record's file, a second copy now, goes unless it changed since.
        if (stillAsRecorded(fromPath, sync.files[i].file) && platform::removeFile(fromPath))
            sync.leftFolders.push_back(platform::folderPart(nativePath(from)));
        dropFile(sync, i);
        addFile(ctx, plan, wanted, sha1);
        ++ctx.exportTally.unchanged;
        return;
    }
    if (!makeFoldersFor(ctx, sync, toPath, wanted.shown)) return;
    int error = 0;
    const platform::MoveResult moved =
        respelt ? respell(plan, from, to, &error) : platform::moveFile(fromPath, toPath, &error);
    if (moved != platform::MoveResult::Done) {
        if (moved == platform::MoveResult::TargetExists)
            refuseTakenName(ctx, wanted);
        else
            exportFailure(ctx, "Cannot move " + shownIn(plan, from) + " to " + wanted.shown + ": " +
                                   platform::errorText(error));
        return;
    }
    sync.byPlace.erase(placeKey(from));
    sync.byPlace[placeKey(to)] = i;
    SyncedFile& s = sync.files[i];
    const ExportedFile was = s.file;
    s.file = wanted.facts;
    s.file.path = recordedPath(to);
    s.file.size = was.size;
    s.file.time = was.time;
    s.file.sha1 = was.sha1;
    sync.leftFolders.push_back(platform::folderPart(nativePath(from)));
    moveSaves(ctx, plan, from, to);
    if (newBytes)
        replaceOwn(ctx, plan, i, wanted, sha1);
    else
        ++ctx.exportTally.moved;
}

// A file the record does not have yet: written through a temporary beside
// its place, never over a file that is there.
void writeNew(RunContext& ctx, ExportPlan& plan, WantedFile wanted, const std::string& sha1, bool mayWait) {
    const std::string path = absoluteIn(plan, wanted.path);
    // What a killed export left in the folder goes first (once a folder).
    if (!ctx.options.dryRun) platform::removeLeftoverTemporaries(platform::folderPart(path));
    if (mayWait && !ctx.options.dryRun && heldByAnother(plan.sync, wanted.path, kNoFile)) {
        wanted.keepBytes();  // kept beyond the image in hand
        plan.sync.pending.push_back({kNoFile, std::move(wanted), true});
        return;
    }
    // A dry run moves nothing away: a place another file of the record holds is taken as freed.
    const bool freed = ctx.options.dryRun && heldByAnother(plan.sync, wanted.path, kNoFile);
    // (A link, even one that leads nowhere, is there too.)
    if (!freed && platform::fileExists(path)) {
        takeInOrRefuse(ctx, plan, wanted, sha1, holdsExactly(path, wanted));
        return;
    }
    if (ctx.options.dryRun) {
        exportNote(ctx, "Would write " + wanted.shown);
        ++ctx.exportTally.written;
        return;
    }
    if (!makeFoldersFor(ctx, plan.sync, path, wanted.shown)) return;
    std::string error;
    const std::string temp = platform::writeNewTemporary(path, wanted.pieces(), error, platform::Flush::Later);
    if (temp.empty()) {
        exportFailure(ctx, "Cannot write " + wanted.shown + ": " + error);
        return;
    }
    const std::string place = wanted.path, shown = wanted.shown;
    queueWrite(ctx, plan, {kNoFile, place, shown, std::move(wanted), sha1, temp, {}});
}

// ----- the end -----------------------------------------------------------------

// Removes the record's file `i`, no longer wanted, unless it changed since.
void removeOwn(RunContext& ctx, ExportPlan& plan, std::size_t i) {
    ExportSync& sync = plan.sync;
    const SyncedFile& s = sync.files[i];
    const std::string shown = shownIn(plan, s.file.path);
    if (ctx.options.dryRun) {
        exportNote(ctx, "Would remove " + shown);
        ++ctx.exportTally.removed;
        return;
    }
    const std::string path = absoluteIn(plan, s.file.path);
    if (!stillAsRecorded(path, s.file)) {
        noteEdited(ctx, plan, s, false);
        dropFile(sync, i);
        return;
    }
    if (!platform::removeFile(path)) {
        exportFailure(ctx, "Cannot remove " + shown + ": " + std::strerror(errno));
        return;
    }
    ++ctx.exportTally.removed;
    sync.leftFolders.push_back(platform::folderPart(nativePath(s.file.path)));
    dropFile(sync, i);
}

// The record's files no image of this export accounted for.
void settleUnclaimed(RunContext& ctx, ExportPlan& plan, std::size_t recorded) {
    for (std::size_t i = 0; i < recorded; ++i) {
        SyncedFile& s = plan.sync.files[i];
        if (s.claimed || s.dropped) continue;
        if (s.state == SyncedFile::State::Missing) {
            dropFile(plan.sync, i);
        } else if (s.state == SyncedFile::State::Edited) {
            noteEdited(ctx, plan, s, false);
            dropFile(plan.sync, i);
        } else {
            removeOwn(ctx, plan, i);
        }
    }
}

// Sets the record's file `i`, waiting to move, aside under a hidden name in
// its folder (its save with it), so that moves that wait for each other in
// a circle (two names swapped) can go round.
bool setAside(RunContext& ctx, ExportPlan& plan, std::size_t i) {
    SyncedFile& s = plan.sync.files[i];
    const std::string from = s.file.path;
    const std::string aside = asidePath(from);
    if (platform::moveFile(absoluteIn(plan, from), absoluteIn(plan, aside)) != platform::MoveResult::Done) return false;
    moveSaves(ctx, plan, from, aside);
    plan.sync.byPlace.erase(placeKey(from));
    plan.sync.byPlace[placeKey(aside)] = i;
    s.file.path = recordedPath(aside);
    return true;
}

// A recorded file missing from its place that an export killed while it
// moved files round left set aside: it goes back, its saves with it, so that
// the record holds again. A dry run says so and takes it where it is.
void bringBackSetAside(RunContext& ctx, const ExportPlan& plan, SyncedFile& s, bool verify) {
    const std::string aside = asidePath(s.file.path);
    platform::FileIdentity identity;
    if (platform::isSymbolicLink(absoluteIn(plan, aside)) || !platform::identifyFile(absoluteIn(plan, aside), identity))
        return;
    SyncedFile found = s;
    found.file.path = aside;
    found.state = SyncedFile::State::Intact;
    checkOnDevice(plan, found, identity, verify);
    if (found.state == SyncedFile::State::Missing) return;
    if (ctx.options.dryRun)
        exportNote(ctx, "Would move " + shownIn(plan, aside) + " to " + shownIn(plan, s.file.path));
    else if (platform::moveFile(absoluteIn(plan, aside), absoluteIn(plan, s.file.path)) != platform::MoveResult::Done)
        return;
    moveSaves(ctx, plan, aside, s.file.path);
    found.file.path = s.file.path;
    s = std::move(found);
}

// The placements that waited for their place, each as soon as it is free;
// where moves wait for each other, one is set aside first. Those whose place
// stays taken are then tried as they are (and named).
void placePending(RunContext& ctx, ExportPlan& plan) {
    std::vector<PendingPlacement> pending = std::move(plan.sync.pending);
    plan.sync.pending.clear();
    auto place = [&](PendingPlacement& p) {
        const std::string sha1 = sha1OfWanted(p.wanted);
        if (p.file == kNoFile)
            writeNew(ctx, plan, std::move(p.wanted), sha1, false);
        else
            relocate(ctx, plan, p.file, std::move(p.wanted), sha1, p.newBytes, false);
    };
    std::vector<std::size_t> setAsideFiles;
    for (;;) {
        for (bool progress = true; progress && !pending.empty();) {
            progress = false;
            for (auto it = pending.begin(); it != pending.end();) {
                if (heldByAnother(plan.sync, it->wanted.path, it->file)) {
                    ++it;
                    continue;
                }
                place(*it);
                it = pending.erase(it);
                progress = true;
            }
        }
        const auto move = std::find_if(pending.begin(), pending.end(), [&](const PendingPlacement& p) {
            return p.file != kNoFile &&
                   std::find(setAsideFiles.begin(), setAsideFiles.end(), p.file) == setAsideFiles.end();
        });
        if (move == pending.end()) break;
        setAsideFiles.push_back(move->file);
        if (!setAside(ctx, plan, move->file)) break;
    }
    for (PendingPlacement& p : pending) place(p);
}

// The folders files of the record left, when left empty, up to DEST.
void removeEmptyFolders(const ExportPlan& plan, std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (std::string folder : folders) {
        while (!folder.empty()) {
            bool notEmpty = false;
            if (!platform::removeEmptyFolder(absoluteIn(plan, platform::withoutSeparator(folder)), notEmpty)) break;
            folder = platform::folderPart(platform::withoutSeparator(folder));
        }
    }
}

// Whether a file of the sync goes into the new record.
bool staysInRecord(const SyncedFile& s) { return !s.dropped && s.state != SyncedFile::State::Missing; }

// Hands each line of the new record to `put`, in order, straight from the
// sync (a copy of every line at once would be the export's largest
// allocation), until `put` returns false. An unproven source stays in the record while it is a source
// of one image; a copy while it is one and its image has its file from
// another source, or is named by an unproven source.
template <typename Put>
bool eachRecordLine(const ExportPlan& plan, Put&& put) {
    std::unordered_set<std::uint32_t> filed;
    std::unordered_set<std::string_view> filing;
    for (const SyncedFile& s : plan.sync.files) {
        if (!staysInRecord(s)) continue;
        filed.insert(s.file.crc);
        filing.insert(s.file.source);
    }
    if (!put(std::string(kExportRecordFormat) + "\n")) return false;
    for (const SyncedFile& s : plan.sync.files) {
        if (!staysInRecord(s)) continue;
        const auto read = plan.sync.imagesFrom.find(s.file.source);
        if (read == plan.sync.imagesFrom.end() || read->second == s.file.sourceImages) {
            if (!put(exportRecordLine(s.file))) return false;
            continue;
        }
        ExportedFile file = s.file;
        file.sourceImages = read->second;
        if (!put(exportRecordLine(file))) return false;
    }
    const auto ofOneImage = [&](const ExportedFile& line) {
        const auto read = plan.sync.imagesFrom.find(line.source);
        return (read == plan.sync.imagesFrom.end() || read->second == 1) && filing.count(line.source) == 0;
    };
    std::unordered_set<std::uint32_t> named;
    for (const ExportedFile& unproven : plan.sync.seenUnproven) {
        if (!ofOneImage(unproven) || filed.count(unproven.crc) != 0) continue;
        named.insert(unproven.crc);
        if (!put(exportRecordLine(unproven))) return false;
    }
    for (const ExportedFile& copy : plan.sync.seenCopies) {
        if (!ofOneImage(copy) || (filed.count(copy.crc) == 0 && named.count(copy.crc) == 0)) continue;
        if (!put(exportRecordLine(copy))) return false;
    }
    return true;
}

// The record there is left when it says all the new one would.
bool recordUnchanged(const ExportPlan& plan) {
    const std::string& was = plan.sync.recordText;
    if (was.empty()) return false;
    std::size_t at = 0;
    const bool same = eachRecordLine(plan, [&](const std::string& line) {
        if (was.compare(at, line.size(), line) != 0) return false;
        at += line.size();
        return true;
    });
    return same && at == was.size();
}

void writeRecord(RunContext& ctx, const ExportPlan& plan) {
    if (recordUnchanged(plan)) return;
    platform::ReplacedFile record;
    const bool written = record.open(absoluteIn(plan, kExportRecordFile)) &&
                         eachRecordLine(plan, [&](const std::string& line) {
                             return std::fwrite(line.data(), 1, line.size(), record.stream()) == line.size();
                         }) &&
                         record.commit();
    if (!written)
        exportFailure(ctx, "Cannot write the export record " + shownIn(plan, kExportRecordFile) + ": " +
                               platform::errorText(record.error() != 0 ? record.error() : errno));
}

}  // namespace

void exportNote(RunContext& ctx, const std::string& line) {
    if (!ctx.options.quiet) std::fprintf(ctx.out, "%s\n", line.c_str());
}

void exportFailure(RunContext& ctx, const std::string& line) {
    std::fprintf(ctx.err, "%s\n", line.c_str());
    noteFailure(ctx);
}

void startSync(RunContext& ctx, ExportPlan& plan, bool verify) {
    if (!ctx.options.dryRun) platform::removeLeftoverTemporaries(plan.destPath + platform::kSeparator);
    std::optional<std::vector<ExportedFile>> recorded = readRecord(ctx, plan);
    if (!recorded) return;
    ExportSync& sync = plan.sync;
    std::vector<std::string> paths;
    for (ExportedFile& file : *recorded) {
        if (file.path.empty()) {
            (file.unproven ? sync.unproven : sync.copies).push_back(std::move(file));
            continue;
        }
        paths.push_back(absoluteIn(plan, file.path));
        SyncedFile s;
        s.file = std::move(file);
        sync.files.push_back(std::move(s));
    }
    // Every file of the record is looked at once, all before any is judged.
    const std::vector<std::optional<platform::FileIdentity>> now = identifyEach(paths, readAheadThreads());
    std::string cleared;  // the folder last cleared of leftover temporaries
    for (std::size_t i = 0; i < sync.files.size(); ++i) {
        SyncedFile& s = sync.files[i];
        checkOnDevice(plan, s, now[i], verify);
        if (s.state == SyncedFile::State::Missing) bringBackSetAside(ctx, plan, s, verify);
        const std::string folder = platform::folderPart(paths[i]);
        if (!ctx.options.dryRun && folder != cleared) platform::removeLeftoverTemporaries(folder);
        cleared = folder;
        sync.byCrc.try_emplace(s.file.crc, i);
        if (s.state != SyncedFile::State::Missing) sync.byPlace[placeKey(s.file.path)] = i;
    }
    plan.recorded = sync.files.size();
    if (!verify) choosePassable(ctx, plan);
}

bool passOverRecordedSource(RunContext& ctx, const std::string& path) {
    if (!ctx.exportPlan) return false;
    ExportPlan& plan = *ctx.exportPlan;
    if (const auto unproven = plan.sync.passableUnproven.find(path); unproven != plan.sync.passableUnproven.end()) {
        ++ctx.counts.identified;
        ExportedFile line = std::move(unproven->second);
        plan.sync.passableUnproven.erase(unproven);
        const std::string name(ctx.table.entries[static_cast<std::size_t>(lookupCrc(ctx, line.crc))].name());
        const std::string shown =
            nativePath(line.source) + (line.member.empty() ? "" : platform::kSeparator + line.member);
        noteUnproven(ctx, plan, shown, name, std::move(line));
        return true;
    }
    if (const auto copy = plan.sync.passableCopies.find(path); copy != plan.sync.passableCopies.end()) {
        ++ctx.counts.identified;
        plan.sync.seenCopies.push_back(std::move(copy->second));
        plan.sync.passableCopies.erase(copy);
        return true;
    }
    const auto found = plan.sync.passable.find(path);
    if (found == plan.sync.passable.end()) return false;
    const std::vector<std::size_t> files = std::move(found->second);
    plan.sync.passable.erase(found);
    for (std::size_t i : files) {
        SyncedFile& s = plan.sync.files[i];
        s.claimed = true;
        ++ctx.counts.identified;
        const auto slot = static_cast<std::size_t>(lookupCrc(ctx, s.file.crc));
        const std::string& wantedPath = plan.paths[slot];
        const DeviceHeader header = deviceHeader(plan.device, s.file.canonical);
        if (header.outcome == DeviceHeader::Outcome::FellBack) {
            ++ctx.exportTally.inNes2Form;
            exportNote(ctx, shownIn(plan, wantedPath) + ": in NES 2.0 form (" + header.why + ")");
        }
        if (s.state == SyncedFile::State::Edited) {
            noteEdited(ctx, plan, s, true);
        } else if (samePlace(s.file.path, wantedPath)) {
            ++ctx.exportTally.unchanged;
        } else {
            WantedFile wanted;
            wanted.path = wantedPath;
            wanted.shown = shownIn(plan, wantedPath);
            wanted.name = std::string(ctx.table.entries[slot].name());
            wanted.facts = s.file;
            relocate(ctx, plan, i, std::move(wanted), s.file.sha1, false, true);
        }
    }
    return true;
}

void keepFilesOfUnreadableSource(RunContext& ctx, const std::string& path) {
    if (!ctx.exportPlan) return;
    ExportPlan& plan = *ctx.exportPlan;
    for (std::size_t i = 0; i < plan.recorded; ++i) {
        SyncedFile& s = plan.sync.files[i];
        if (s.claimed || s.dropped || s.state == SyncedFile::State::Missing || s.file.source != path) continue;
        s.claimed = true;
        exportNote(ctx, shownIn(plan, s.file.path) + ": its source " + nativePath(path) +
                            " cannot be read now (it is left as it is)");
    }
}

void noteUnproven(RunContext& ctx, ExportPlan& plan, const std::string& shownSource, const std::string& name,
                  ExportedFile line) {
    ++ctx.exportTally.unproven;
    exportNote(ctx, "No proven header for " + shownSource + " (" + name + "): not exported");
    if (line.sourceSize == 0 && line.sourceTime.seconds == 0) return;  // its source could not be looked at
    line.path.clear();
    line.unproven = true;
    line.headerData = headerDataState(ctx, line.crc);
    plan.sync.seenUnproven.push_back(std::move(line));
}

void noteCopy(ExportPlan& plan, ExportedFile copy) {
    copy.path.clear();
    plan.sync.seenCopies.push_back(std::move(copy));
}

void syncImage(RunContext& ctx, ExportPlan& plan, WantedFile wanted) {
    ExportSync& sync = plan.sync;
    const std::string sha1 =
        wanted.facts.sha1.empty() ? sha1OfWanted(wanted) : wanted.facts.sha1;
    const auto found = sync.byCrc.find(wanted.facts.crc);
    const bool recorded = found != sync.byCrc.end() && found->second < plan.recorded;
    const std::size_t i = recorded ? found->second : kNoFile;
    if (recorded && !sync.files[i].claimed && !sync.files[i].dropped) {
        SyncedFile& s = sync.files[i];
        const bool same = samePlace(s.file.path, wanted.path);
        switch (s.state) {
            case SyncedFile::State::Missing: dropFile(sync, i); break;
            case SyncedFile::State::Edited:
                if (same && s.nowSha1 == sha1) {  // what a killed export had put there
                    s.claimed = true;
                    s.file = wanted.facts;
                    s.file.path = recordedPath(wanted.path);
                    s.file.sha1 = sha1;
                    s.state = SyncedFile::State::Intact;
                    takeFacts(plan, s.file);
                    ++ctx.exportTally.unchanged;
                    return;
                }
                if (same) {
                    s.claimed = true;
                    noteEdited(ctx, plan, s, true);
                    return;
                }
                noteEdited(ctx, plan, s, false);
                dropFile(sync, i);
                break;
            case SyncedFile::State::Intact:
                s.claimed = true;
                if (same && s.file.sha1 == sha1) {
                    const ExportedFile was = s.file;
                    s.file = wanted.facts;
                    s.file.path = was.path;
                    s.file.size = was.size;
                    s.file.time = was.time;
                    s.file.sha1 = sha1;
                    ++ctx.exportTally.unchanged;
                } else if (same) {
                    replaceOwn(ctx, plan, i, wanted, sha1);
                } else {
                    const bool newBytes = s.file.sha1 != sha1;
                    relocate(ctx, plan, i, std::move(wanted), sha1, newBytes, true);
                }
                return;
        }
    }
    writeNew(ctx, plan, std::move(wanted), sha1, true);
}

void finishSync(RunContext& ctx, ExportPlan& plan) {
    flushWrites(ctx, plan);
    // An interrupted export removes nothing: the sources it did not reach
    // may still want their files.
    if (platform::interruptSignal() == 0) {
        settleUnclaimed(ctx, plan, plan.recorded);
        placePending(ctx, plan);
        flushWrites(ctx, plan);
        if (!ctx.options.dryRun) removeEmptyFolders(plan, plan.sync.leftFolders);
    }
    if (!ctx.options.dryRun) writeRecord(ctx, plan);
}
