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
#include "rename/recorded.h"
#include "rename/rewrite.h"
#include "rename/rules.h"
#include "scan/image.h"
#include "scan/zip.h"

namespace {

constexpr std::size_t kHeaderSize = profile::kHeaderSize;

struct JournalLine {
    int number = 0;  // from 1
    std::vector<std::string> fields;
    // For a change line of the run to undo: its first path outside the
    // journal's reach, as the journal writes it ("" when none is).
    std::string outside;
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
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back({number, splitJournalLine(text.substr(at, end - at)), {}});
        at = end + 1;
    }
    return lines;
}

bool isLine(const JournalLine& l, const char* kind, std::size_t fields) {
    return l.fields.size() >= fields && l.fields[0] == kind;
}

int numberIn(const JournalLine& l, std::size_t field) { return std::atoi(l.fields[field].c_str()); }

// The line numbers of run `run` a former undo took back.
std::set<int> takenBack(const std::vector<JournalLine>& lines, int run) {
    std::set<int> back;
    for (const JournalLine& l : lines)
        if (isLine(l, "back", 3) && numberIn(l, 1) == run) back.insert(numberIn(l, 2));
    return back;
}

// The last run whose undoing is not recorded; run 0 when there is none.
RunToUndo lastRunNotUndone(const std::vector<JournalLine>& lines) {
    std::set<int> undone;
    for (const JournalLine& l : lines)
        if (isLine(l, "undone", 2)) undone.insert(numberIn(l, 1));
    std::size_t start = lines.size();
    RunToUndo r;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isLine(lines[i], "run", 2) || undone.count(numberIn(lines[i], 1))) continue;
        start = i;
        r.run = numberIn(lines[i], 1);
    }
    if (r.run == 0) return r;
    const std::vector<std::string>& head = lines[start].fields;
    for (std::size_t k = 2; k < head.size(); ++k) r.told += (k == 2 ? "" : k == 3 ? ": " : " ") + head[k];
    if (start + 1 < lines.size() && isLine(lines[start + 1], "collect", 2)) r.collect = lines[start + 1].fields[1];
    std::set<int> skipped = takenBack(lines, r.run);
    std::size_t end = start + 1;
    for (; end < lines.size() && !(lines[end].fields[0] == "run"); ++end)
        if (isLine(lines[end], "failed", 2)) skipped.insert(numberIn(lines[end], 1));
    for (std::size_t i = start + 1; i < end; ++i) {
        const std::string& kind = lines[i].fields[0];
        const bool change = kind == "move" || kind == "made" || kind == "file" || kind == "header";
        if (change && !skipped.count(lines[i].number)) r.changes.push_back(lines[i]);
    }
    return r;
}

// ----- where a journal may reach ------------------------------------------------

// Where `name` really leads: its existing part resolved (links, "..",
// and on Windows reparse points), the part that does not exist yet joined
// to it. With `followLast` false the last name itself is not followed: a
// move renames a link, never what it points to.
std::string resolvedName(const std::string& name, bool followLast = true) {
    const std::string path = platform::absolutePath(name);
    const std::size_t root = platform::rootLength(path), slash = platform::findLastSeparator(path);
    const std::string last = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    const bool plainName = !last.empty() && last != "." && last != "..";
    if (followLast || !plainName || path.size() <= root) {
        const std::string real = platform::finalPath(path);
        if (!real.empty() || path.size() <= root || slash == std::string::npos) return real.empty() ? path : real;
    }
    const std::string folder = resolvedName(path.substr(0, std::max(slash, root)));
    if (last == "..") return absoluteName(platform::joinPath(folder, ".."));
    return plainName ? platform::joinPath(folder, last) : folder;
}

// Whether `path` (resolved) lies below `folder` (resolved).
bool liesIn(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string prefix = platform::comparableName(platform::withSeparator(folder));
    const std::string name = platform::comparableName(path);
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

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
std::string repairedFile(const std::vector<std::string>& f) { return f[4] == "-" ? f[1] : archiveOf(f[1]); }

// The first path of a change line that lies outside the journal's reach,
// as the journal writes it; "" when every one lies within.
std::string pathOutsideReach(RunContext& ctx, Reach& reach, const JournalLine& l) {
    const std::vector<std::string>& f = l.fields;
    const std::string& kind = f[0];
    if (kind == "move") {
        for (const std::string& path : {f[1], f[2]})
            if (!withinReach(ctx, reach, path, false)) return path;
        return {};
    }
    const std::string path = kind == "header" ? repairedFile(f) : f[1];
    if (!withinReach(ctx, reach, path)) return path;
    if (kind == "header" && f[4] != "-" && !liesIn(resolvedName(f[4]), reach.keptCopies)) return f[4];
    return {};
}

// The folders a change line names, each once: what killed runs left in
// them is cleared before anything is taken back.
void addNamedFolders(const JournalLine& l, std::set<std::string>& folders) {
    const std::vector<std::string>& f = l.fields;
    const auto folderOf = [](const std::string& path) {
        const std::string folder = platform::folderPart(path);
        return resolvedName(folder.empty() ? "." : folder);
    };
    const std::string path = f[0] == "header" ? repairedFile(f) : f[1];
    folders.insert(folderOf(path));
    if (f[0] == "move") folders.insert(folderOf(f[2]));
    if (f[0] == "made") folders.insert(resolvedName(path));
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

// Whether a size and CRC-32 are those a line's size and crc fields give.
bool fieldsSay(std::uint64_t size, std::uint32_t crc, const std::string& sizeField, const std::string& crcField) {
    return std::to_string(size) == sizeField && std::strtoul(crcField.c_str(), nullptr, 16) == crc;
}

bool sameContent(const std::string& path, const std::string& size, const std::string& crc) {
    std::uint64_t actualSize = 0;
    std::uint32_t actualCrc = 0;
    return wholeFileCrc(path, actualSize, actualCrc) && fieldsSay(actualSize, actualCrc, size, crc);
}

std::uint32_t crcOf(const std::string& bytes) {
    return crc32(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool sameBytes(const std::string& bytes, const std::string& size, const std::string& crc) {
    return fieldsSay(bytes.size(), crcOf(bytes), size, crc);
}

// move <from> <to> <size> <crc>: the file goes back to exactly its old
// name, never replacing what is there now.
Outcome undoMove(Undoing& u, const std::vector<std::string>& f) {
    const std::string &from = f[1], &to = f[2];
    if (!platform::fileExists(to)) {
        // Never moved (the run ended before), or moved back already.
        if (!platform::fileExists(from)) return cannotUndo(u, to + " is gone, so it cannot go back to " + from);
        return Outcome::NothingToDo;
    }
    if (!sameContent(to, f[3], f[4]))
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
Outcome undoMadeFolder(Undoing& u, const std::vector<std::string>& f) {
    const std::string& folder = f[1];
    if (!platform::fileExists(folder)) return Outcome::NothingToDo;
    bool notEmpty = false;
    if (platform::removeEmptyFolder(folder, notEmpty)) return Outcome::TakenBack;
    return cannotUndo(u, notEmpty ? "folder " + folder + " is not empty, so it stays"
                                  : "cannot remove folder " + folder + ": " + platform::errorText(errno));
}

// file <path> <size> <crc>: a file the run made is removed when it is as made.
Outcome undoNewFile(Undoing& u, const std::vector<std::string>& f) {
    const std::string& path = f[1];
    if (!platform::fileExists(path)) return Outcome::NothingToDo;
    if (!sameContent(path, f[2], f[3])) return cannotUndo(u, path + " has changed since, so it stays");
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
    std::unique_ptr<ZipArchive> archive = openZip(ctx, archivePath);
    if (!archive) return false;
    bool same = false;
    while (const ZipEntry* e = nextZipEntry(ctx, *archive)) {
        if (e->name != member) continue;
        // No image is larger: a member that claims more is not the repaired one.
        if (e->uncompressedSize > kMaxImageLength) break;
        std::vector<std::uint8_t> image(std::max<std::size_t>(e->uncompressedSize, 1));
        same = e->uncompressedSize >= kHeaderSize && readZipEntry(ctx, *archive, *e, image.data()) == 0 &&
               hexField(image.data(), kHeaderSize) == header;
        break;
    }
    closeZip(std::move(archive));
    return same;
}

// header <archive>:<member> <old> <new> <kept copy> [<size> <crc>]: the
// kept copy goes back only over exactly the archive the repair left (in
// older lines, without its size and CRC: over one whose member still has
// the repaired header).
Outcome undoArchiveRepair(Undoing& u, const std::vector<std::string>& f) {
    const std::string path = archiveOf(f[1]), &kept = f[4];
    std::string old, now, why;
    if (!platform::readWholeFile(kept, old))
        return cannotUndo(u, "the kept copy " + kept + " of " + path + " cannot be read");
    platform::FileIdentity identity;
    if (!readIdentified(path, identity, now))
        return cannotUndo(u, path + " cannot be read, so it cannot be put back");
    if (now == old) return Outcome::NothingToDo;  // put back already
    const bool asRepaired = f.size() >= 7 ? sameBytes(now, f[5], f[6])
                                          : memberHeaderIs(u.ctx, path, f[1].substr(path.size() + 1), f[3]);
    if (!asRepaired)
        return cannotUndo(u, path + " has changed since, so it stays (its old version is " + kept + ")");
    if (!putBack(path, identity, old, why)) return cannotUndo(u, "cannot put back " + path + ": " + why);
    return Outcome::TakenBack;
}

// header <path> <old|none> <new> -: a plain file gets its old header back
// (none: no header).
Outcome undoPlainRepair(Undoing& u, const std::vector<std::string>& f) {
    const std::string &path = f[1], &oldHeader = f[2], &newHeader = f[3];
    std::string now, why;
    platform::FileIdentity identity;
    if (!readIdentified(path, identity, now))
        return cannotUndo(u, path + " cannot be read, so its old header cannot be put back");
    if (now.size() < kHeaderSize || hexField(now.substr(0, kHeaderSize)) != newHeader) {
        // Put back already, or changed since.
        if (oldHeader != "none" && hexField(now.substr(0, kHeaderSize)) != oldHeader)
            return cannotUndo(u, path + " has changed since, so its header stays");
        return Outcome::NothingToDo;
    }
    const std::string restored = (oldHeader == "none" ? std::string() : bytesOf(oldHeader)) + now.substr(kHeaderSize);
    if (!putBack(path, identity, restored, why))
        return cannotUndo(u, "cannot put back the old header of " + path + ": " + why);
    return Outcome::TakenBack;
}

bool wellFormed(const JournalLine& l) {
    return isLine(l, "move", 5) || isLine(l, "made", 2) || isLine(l, "file", 4) || isLine(l, "header", 5);
}

Outcome undoChange(Undoing& u, const JournalLine& l) {
    if (!wellFormed(l))
        return cannotUndo(u, "line " + std::to_string(l.number) + " of " + kJournalFile + " cannot be read");
    if (!l.outside.empty()) return cannotUndo(u, l.outside + " lies outside the collection" + u.reach.doubt);
    const std::vector<std::string>& f = l.fields;
    if (f[0] == "move") return undoMove(u, f);
    if (f[0] == "made") return undoMadeFolder(u, f);
    if (f[0] == "file") return undoNewFile(u, f);
    return f[4] == "-" ? undoPlainRepair(u, f) : undoArchiveRepair(u, f);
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
    if (!u.journal.append("undone\t" + std::to_string(u.run.run) + "\n") || !u.journal.sync()) {
        reportWriteFailure(ctx, path, u.journal.error(), false);
        return;
    }
    if (u.refusals == 0) removeKeptCopies(u);
}
