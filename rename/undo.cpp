// Undoing a run: the changes the undo journal records for the last run not
// yet undone are taken back in reverse order, each only when what is on
// disk is still what that run left, and each only where the journal may
// reach: inside the folder that holds it, or the collect folder the user
// collects into now when the run's own line names it. Only a journal that
// is the user's own, and nobody else's to write, is undone at all.
#include "rename/undo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "rename/journaled_change.h"
#include "rename/resolved_path.h"
#include "rename/rewrite.h"
#include "rename/rules.h"
#include "scan/archive_report.h"
#include "scan/image.h"

namespace {

constexpr std::size_t kHeaderSize = profile::kHeaderSize;

struct JournalLine {
    int number = 0;  // from 1
    ReadRecord read;
    // For a change line of the run to undo: its first path outside the
    // journal's reach, as the journal writes it ("" when none is).
    std::string outside;

    template <class Record>
    const Record* as() const {
        return read.as<Record>();
    }
};

// The run to undo: its number and its change lines still to take back
// (those that failed, and those a former undo took back, left out).
struct RunToUndo {
    int run = 0;
    std::string told;  // its time and words, for the first line
    std::vector<JournalLine> changes;
    std::optional<std::string> collect;  // its collect line's folder; none in older journals
};

std::vector<JournalLine> journalLines(const std::string& text) {
    std::vector<JournalLine> lines;
    int number = 0;
    for (ReadRecord& read : parseJournal(text)) lines.push_back({++number, std::move(read), {}});
    return lines;
}

// The line numbers of run `run` a former undo took back.
std::set<int> takenBack(const std::vector<JournalLine>& lines, int run) {
    std::set<int> back;
    for (const JournalLine& l : lines)
        if (const BackRecord* b = l.as<BackRecord>(); b && b->run == run) back.insert(b->line);
    return back;
}

// Its time, and its words after a colon.
std::string toldRun(const RunRecord& run) {
    std::string told = run.time;
    for (std::size_t k = 0; k < run.words.size(); ++k) told += (k == 0 ? ": " : " ") + run.words[k];
    return told;
}

// The last run whose undoing is not recorded; run 0 when there is none.
RunToUndo lastRunNotUndone(const std::vector<JournalLine>& lines) {
    std::set<int> undone;
    for (const JournalLine& l : lines)
        if (const UndoneRecord* u = l.as<UndoneRecord>()) undone.insert(u->run);
    std::size_t start = lines.size();
    RunToUndo r;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RunRecord* run = lines[i].as<RunRecord>();
        if (!run || undone.count(run->run)) continue;
        start = i;
        r.run = run->run;
    }
    if (r.run == 0) return r;
    r.told = toldRun(*lines[start].as<RunRecord>());
    if (start + 1 < lines.size())
        if (const CollectRecord* c = lines[start + 1].as<CollectRecord>()) r.collect = c->folder;
    std::set<int> skipped = takenBack(lines, r.run);
    // The run's lines end at the next line of the run kind, well-formed or not.
    std::size_t end = start + 1;
    for (; end < lines.size() && lines[end].read.kind != RecordKind::Run; ++end)
        if (const FailedRecord* f = lines[end].as<FailedRecord>()) skipped.insert(f->line);
    for (std::size_t i = start + 1; i < end; ++i)
        if (isChangeKind(lines[i].read.kind) && !skipped.count(lines[i].number)) r.changes.push_back(lines[i]);
    return r;
}

// ----- where a journal may reach ------------------------------------------------

// The folders an undo of one run may act in, resolved.
struct Reach {
    std::string collection;  // the folder that holds the journal
    std::string keptCopies;  // its NESUndo/<run>: the only place kept copies come from
    std::optional<std::string> recorded;  // the collect folder the run's collect line names
    std::optional<std::string> collect;   // the collect folder in reach ("" for none), once judged
    std::string doubt;  // why the run's collect folder is not in reach, for every refusal it causes
};

Reach reachOf(const RunContext& ctx, const RunToUndo& r) {
    Reach reach;
    reach.collection = resolvedName(ctx.startDir);
    reach.keptCopies = platform::joinPath(platform::joinPath(reach.collection, kKeptCopiesFolder), std::to_string(r.run));
    reach.recorded = r.collect;
    return reach;
}

// The collect folder an undo may reach: the one this run would collect
// into (MOVEIT= of the rules file, else the user's moveit folder), and
// only when the run's collect line names that same folder, or the run was
// recorded before collect lines were. A journal may say anything: its
// collect line is believed only where the user's own settings agree.
const std::string& collectFolder(RunContext& ctx, Reach& reach) {
    if (reach.collect) return *reach.collect;
    if (platform::fileExists(ctx.configDir + profile::kRulesFile)) loadDirRules(ctx);
    const std::string current = resolvedName(ctx.collectDir);
    if (!reach.recorded ||
        platform::comparableName(resolvedName(*reach.recorded)) == platform::comparableName(current)) {
        reach.collect = current;
    } else {
        reach.collect = std::string();
        reach.doubt = " (the run collected into " + *reach.recorded + ", this run collects into " +
                      absoluteName(ctx.collectDir) + ")";
    }
    return *reach.collect;
}

bool withinReach(RunContext& ctx, Reach& reach, const std::string& path, bool followLast = true) {
    const std::string real = resolvedName(path, followLast);
    return liesIn(real, reach.collection) || liesIn(real, collectFolder(ctx, reach));
}

// The archive of "<path>:<member>": the longest such path that names a
// file (a name may hold a colon itself).
std::string archiveOf(const std::string& subject) {
    for (std::size_t colon = subject.rfind(':'); colon != std::string::npos && colon > 0;
         colon = subject.rfind(':', colon - 1))
        if (platform::fileExists(subject.substr(0, colon))) return subject.substr(0, colon);
    return subject.substr(0, subject.rfind(':'));
}

// The file a header line repaired: its archive, or the plain file.
std::string repairedFile(const HeaderRepairRecord& h) { return h.kept ? archiveOf(h.subject) : h.subject; }

// The path a change line names first: what a move moved, the folder made,
// the file written, the file repaired.
std::string firstPath(const JournalLine& l) {
    if (const MoveRecord* m = l.as<MoveRecord>()) return m->from;
    if (const MadeRecord* m = l.as<MadeRecord>()) return m->folder;
    if (const FileRecord* f = l.as<FileRecord>()) return f->path;
    return repairedFile(*l.as<HeaderRepairRecord>());
}

// The first path of a change line that lies outside the journal's reach,
// as the journal writes it; "" when every one lies within.
std::string pathOutsideReach(RunContext& ctx, Reach& reach, const JournalLine& l) {
    if (const MoveRecord* m = l.as<MoveRecord>()) {
        for (const std::string& path : {m->from, m->to})
            if (!withinReach(ctx, reach, path, false)) return path;
        return {};
    }
    const std::string path = firstPath(l);
    if (!withinReach(ctx, reach, path)) return path;
    const HeaderRepairRecord* h = l.as<HeaderRepairRecord>();
    if (h && h->kept && !liesIn(resolvedName(*h->kept), reach.keptCopies)) return *h->kept;
    return {};
}

// The folders a change line names, each once: what killed runs left in
// them is cleared before anything is taken back.
void addNamedFolders(const JournalLine& l, std::set<std::string>& folders) {
    const auto folderOf = [](const std::string& path) {
        const std::string folder = platform::folderPart(path);
        return resolvedName(folder.empty() ? "." : folder);
    };
    const std::string path = firstPath(l);
    folders.insert(folderOf(path));
    if (const MoveRecord* m = l.as<MoveRecord>()) folders.insert(folderOf(m->to));
    if (l.as<MadeRecord>()) folders.insert(resolvedName(path));
}

// ----- taking changes back ------------------------------------------------------

// What became of one change line.
enum class Outcome {
    TakenBack,    // undone now
    NothingToDo,  // as it was already: never made, or undone before
    Refused,      // told; it stays as it is
};

// An undo in progress: the run, where it may reach, and the journal its
// progress is appended to.
struct Undoing {
    RunContext& ctx;
    RunToUndo run;
    Reach reach;
    platform::AppendOnlyFile& journal;
    int refusals = 0;
};

// Says that a change could not be undone; the run then ends not with success.
Outcome cannotUndo(Undoing& u, const std::string& what) {
    std::fprintf(u.ctx.err, "Cannot undo: %s\n", what.c_str());
    noteFailure(u.ctx);
    ++u.refusals;
    return Outcome::Refused;
}

// Whether the file is the one of `size` bytes and CRC-32 `crc` a line names.
bool sameContent(const std::string& path, std::uint64_t size, std::uint32_t crc) {
    std::uint64_t actualSize = 0;
    std::uint32_t actualCrc = 0;
    return wholeFileCrc(path, actualSize, actualCrc) && actualSize == size && actualCrc == crc;
}

std::uint32_t crcOf(const std::string& bytes) {
    return crc32(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool sameBytes(const std::string& bytes, std::uint64_t size, std::uint32_t crc) {
    return bytes.size() == size && crcOf(bytes) == crc;
}

// move <from> <to> <size> <crc>: the file goes back to exactly its old
// name, never replacing what is there now.
Outcome undoMove(Undoing& u, const MoveRecord& m) {
    const std::string &from = m.from, &to = m.to;
    if (!platform::fileExists(to)) {
        // Never moved (the run ended before), or moved back already.
        if (!platform::fileExists(from)) return cannotUndo(u, to + " is gone, so it cannot go back to " + from);
        return Outcome::NothingToDo;
    }
    if (!sameContent(to, m.size, m.crc))
        return cannotUndo(u, to + " has changed since, so it stays where it is (it was " + from + ")");
    int error = 0;
    switch (platform::moveFile(to, from, &error)) {
        case platform::MoveResult::Done: return Outcome::TakenBack;
        case platform::MoveResult::TargetExists:
            return cannotUndo(u, from + " is taken, so " + to + " stays where it is");
        default: return cannotUndo(u, "cannot move " + to + " back to " + from + ": " + platform::errorText(error));
    }
}

// made <folder>: removed when it is empty.
Outcome undoMadeFolder(Undoing& u, const MadeRecord& m) {
    const std::string& folder = m.folder;
    if (!platform::fileExists(folder)) return Outcome::NothingToDo;
    bool notEmpty = false;
    if (platform::removeEmptyFolder(folder, notEmpty)) return Outcome::TakenBack;
    return cannotUndo(u, notEmpty ? "folder " + folder + " is not empty, so it stays"
                                  : "cannot remove folder " + folder + ": " + platform::errorText(errno));
}

// file <path> <size> <crc>: a file the run made is removed when it is as made.
Outcome undoNewFile(Undoing& u, const FileRecord& f) {
    const std::string& path = f.path;
    if (!platform::fileExists(path)) return Outcome::NothingToDo;
    if (!sameContent(path, f.size, f.crc)) return cannotUndo(u, path + " has changed since, so it stays");
    if (!platform::removeFile(path)) return cannotUndo(u, "cannot remove " + path + ": " + platform::errorText(errno));
    return Outcome::TakenBack;
}

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

// Puts `content` in place of `path` through a checked temporary beside it,
// only while `path` is still the file `read` identifies.
bool putBack(const std::string& path, const platform::FileIdentity& read, const std::string& content,
             std::string& why) {
    const TemporaryCheck readsBack =
        readsBackAs(content.size(), crcOf(content), "the old version did not read back right");
    switch (rewriteFile(path, read, content.data(), content.size(), readsBack, nullptr, why)) {
        case platform::ReplaceResult::Done: return true;
        case platform::ReplaceResult::FileChanged: why = "it changed meanwhile"; return false;
        case platform::ReplaceResult::Failed: return false;
    }
    return false;
}

// The file at `path` read whole, with its identity taken first.
bool readIdentified(const std::string& path, platform::FileIdentity& identity, std::string& bytes) {
    return platform::identifyFile(path, identity) && platform::readWholeFile(path, bytes);
}

// Whether the archive's `member` begins with the header `header` (in hex).
bool memberHeaderIs(RunContext& ctx, const std::string& archivePath, const std::string& member,
                    const std::string& header) {
    std::unique_ptr<ZipReader> archive = openZip(ctx, archivePath);
    if (!archive) return false;
    bool same = false;
    while (const ArchiveMember* e = nextMember(ctx, *archive)) {
        if (e->name != member) continue;
        // No image is larger: a member that claims more is not the repaired one.
        if (e->size > kMaxImageLength) break;
        std::vector<std::uint8_t> image(std::max<std::size_t>(e->size, 1));
        same = e->size >= kHeaderSize && readMember(ctx, *archive, image.data(), nullptr) == 0 &&
               hexField(image.data(), kHeaderSize) == header;
        break;
    }
    return same;
}

// header <archive>:<member> <old> <new> <kept copy> [<size> <crc>]: the
// kept copy goes back only over exactly the archive the repair left (in
// older lines, without its size and CRC: over one whose member still has
// the repaired header).
Outcome undoArchiveRepair(Undoing& u, const HeaderRepairRecord& h) {
    const std::string path = archiveOf(h.subject), &kept = *h.kept;
    std::string old, now, why;
    if (!platform::readWholeFile(kept, old))
        return cannotUndo(u, "the kept copy " + kept + " of " + path + " cannot be read");
    platform::FileIdentity identity;
    if (!readIdentified(path, identity, now))
        return cannotUndo(u, path + " cannot be read, so it cannot be put back");
    if (now == old) return Outcome::NothingToDo;  // put back already
    const bool asRepaired = h.left ? sameBytes(now, h.left->size, h.left->crc)
                                   : memberHeaderIs(u.ctx, path, h.subject.substr(path.size() + 1), h.newHeader);
    if (!asRepaired)
        return cannotUndo(u, path + " has changed since, so it stays (its old version is " + kept + ")");
    if (!putBack(path, identity, old, why)) return cannotUndo(u, "cannot put back " + path + ": " + why);
    return Outcome::TakenBack;
}

// header <path> <old|none> <new> -: a plain file gets its old header back
// (none: no header).
Outcome undoPlainRepair(Undoing& u, const HeaderRepairRecord& h) {
    const std::string &path = h.subject, &oldHeader = h.oldHeader, &newHeader = h.newHeader;
    std::string now, why;
    platform::FileIdentity identity;
    if (!readIdentified(path, identity, now))
        return cannotUndo(u, path + " cannot be read, so its old header cannot be put back");
    if (now.size() < kHeaderSize || hexField(now.substr(0, kHeaderSize)) != newHeader) {
        // Put back already, or changed since.
        if (oldHeader != kNoOldHeader && hexField(now.substr(0, kHeaderSize)) != oldHeader)
            return cannotUndo(u, path + " has changed since, so its header stays");
        return Outcome::NothingToDo;
    }
    const std::string restored =
        (oldHeader == kNoOldHeader ? std::string() : bytesOf(oldHeader)) + now.substr(kHeaderSize);
    if (!putBack(path, identity, restored, why))
        return cannotUndo(u, "cannot put back the old header of " + path + ": " + why);
    return Outcome::TakenBack;
}

// A change line of its kind that reads (every other one is refused).
bool wellFormed(const JournalLine& l) { return l.read.record.has_value(); }

Outcome undoChange(Undoing& u, const JournalLine& l) {
    if (!wellFormed(l))
        return cannotUndo(u, "line " + std::to_string(l.number) + " of " + kJournalFile + " cannot be read");
    if (!l.outside.empty()) return cannotUndo(u, l.outside + " lies outside the collection" + u.reach.doubt);
    if (const MoveRecord* m = l.as<MoveRecord>()) return undoMove(u, *m);
    if (const MadeRecord* m = l.as<MadeRecord>()) return undoMadeFolder(u, *m);
    if (const FileRecord* f = l.as<FileRecord>()) return undoNewFile(u, *f);
    const HeaderRepairRecord& h = *l.as<HeaderRepairRecord>();
    return h.kept ? undoArchiveRepair(u, h) : undoPlainRepair(u, h);
}

// Judges once which of the run's lines reach outside the collection.
void judgeReach(Undoing& u) {
    for (JournalLine& l : u.run.changes)
        if (wellFormed(l)) l.outside = pathOutsideReach(u.ctx, u.reach, l);
}

// Clears, in every folder the run's lines name within reach and in the
// journal's own folder (where the run's reports go), what killed runs left
// there (a move across file systems half done is finished), so that each
// file is in one place before anything is taken back.
void clearLeftovers(Undoing& u) {
    std::set<std::string> folders = {u.reach.collection};
    for (const JournalLine& l : u.run.changes)
        if (wellFormed(l) && l.outside.empty()) addNamedFolders(l, folders);
    for (const std::string& folder : folders) platform::removeLeftoverTemporaries(folder);
}

// The kept copies of a run wholly undone: the files in NESUndo/<run>/, that
// folder, and NESUndo when nothing else is left in it. Only when the folder
// really is there (not a link elsewhere).
void removeKeptCopies(Undoing& u) {
    const std::string folder = platform::joinPath(kKeptCopiesFolder, std::to_string(u.run.run));
    if (!platform::fileExists(folder) || resolvedName(folder) != u.reach.keptCopies) return;
    std::vector<platform::DirEntry> entries;
    if (!platform::listDirectory(folder, entries)) return;
    for (const platform::DirEntry& e : entries)
        if (!e.isDirectory) platform::removeFile(platform::joinPath(folder, e.name));
    bool notEmpty = false;
    if (platform::removeEmptyFolder(folder, notEmpty)) platform::removeEmptyFolder(kKeptCopiesFolder, notEmpty);
}

// Takes the run's changes back, newest first, each recorded as taken back
// right after it is. False when the journal could not record one.
bool takeBack(Undoing& u) {
    for (auto it = u.run.changes.rbegin(); it != u.run.changes.rend(); ++it) {
        // An interrupted undo stops between two changes; run again, it
        // passes over what it already took back.
        if (platform::interruptSignal() != 0) return true;
        if (undoChange(u, *it) == Outcome::TakenBack && !recordTakenBack(u.ctx, u.journal, u.run.run, it->number))
            return false;
    }
    return true;
}

}  // namespace

void undoLastRun(RunContext& ctx) {
    const std::string path = journalFilePath(ctx);
    if (!platform::fileExists(path)) {
        std::fprintf(ctx.out, "Nothing to undo: there is no %s here\n", kJournalFile);
        return;
    }
    // The journal takes this undo's progress from the start; it is read
    // through the same open file whose owner is checked.
    platform::AppendOnlyFile journal;
    if (!journal.open(path)) {
        reportWriteFailure(ctx, path, journal.error(), false);
        return;
    }
    if (!journal.ownedByUser()) {
        std::fprintf(ctx.err, "Cannot undo: %s %s\n", kJournalFile, kForeignJournal);
        noteFailure(ctx);
        return;
    }
    std::string text;
    if (!journal.readAll(text)) {
        std::fprintf(ctx.err, "Cannot read %s: %s\n", path.c_str(), platform::errorText(journal.error()).c_str());
        noteFailure(ctx);
        return;
    }
    Undoing u{ctx, lastRunNotUndone(journalLines(text)), {}, journal, 0};
    if (u.run.run == 0) {
        std::fprintf(ctx.out, "Nothing to undo: every run in %s is undone\n", kJournalFile);
        return;
    }
    std::fprintf(ctx.out, "Undoing run %d (%s)\n", u.run.run, u.run.told.c_str());
    u.reach = reachOf(ctx, u.run);
    // A torn last line is finished first.
    const bool endsOpen = !text.empty() && text.back() != '\n';
    if (endsOpen && !u.journal.append("\n")) {
        reportWriteFailure(ctx, path, u.journal.error(), false);
        return;
    }
    judgeReach(u);
    clearLeftovers(u);
    if (!takeBack(u) || platform::interruptSignal() != 0) return;
    if (!u.journal.append(formatRecord(UndoneRecord{u.run.run}) + "\n") || !u.journal.sync()) {
        reportWriteFailure(ctx, path, u.journal.error(), false);
        return;
    }
    if (u.refusals == 0) removeKeptCopies(u);
}
