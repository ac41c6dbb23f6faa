// Undoing a run: the changes the undo journal records for the last run not
// yet undone are taken back in reverse order, each only when what is on
// disk is still what that run left.
#include "rename/undo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "rename/recorded.h"
#include "scan/image.h"

namespace {

constexpr std::size_t kHeaderSize = profile::kHeaderSize;

struct JournalLine {
    int number = 0;  // from 1
    std::vector<std::string> fields;
};

// The run to undo: its number and its change lines, those that failed left out.
struct RunToUndo {
    int run = 0;
    std::string told;  // its time and words, for the first line
    std::vector<JournalLine> changes;
};

std::vector<JournalLine> journalLines(const std::string& text) {
    std::vector<JournalLine> lines;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back({number, splitJournalLine(text.substr(at, end - at))});
        at = end + 1;
    }
    return lines;
}

// The last run whose undoing is not recorded; run 0 when there is none.
RunToUndo lastRunNotUndone(const std::vector<JournalLine>& lines) {
    std::set<int> undone;
    for (const JournalLine& l : lines)
        if (l.fields.size() >= 2 && l.fields[0] == "undone") undone.insert(std::atoi(l.fields[1].c_str()));
    std::size_t start = lines.size();
    RunToUndo r;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string>& f = lines[i].fields;
        if (f.size() < 2 || f[0] != "run" || undone.count(std::atoi(f[1].c_str()))) continue;
        start = i;
        r.run = std::atoi(f[1].c_str());
    }
    if (r.run == 0) return r;
    const std::vector<std::string>& head = lines[start].fields;
    for (std::size_t k = 2; k < head.size(); ++k) r.told += (k == 2 ? "" : k == 3 ? ": " : " ") + head[k];
    std::set<int> failed;
    std::size_t end = start + 1;
    for (; end < lines.size() && !(lines[end].fields[0] == "run"); ++end)
        if (lines[end].fields[0] == "failed" && lines[end].fields.size() >= 2)
            failed.insert(std::atoi(lines[end].fields[1].c_str()));
    for (std::size_t i = start + 1; i < end; ++i) {
        const std::string& kind = lines[i].fields[0];
        const bool change = kind == "move" || kind == "made" || kind == "file" || kind == "header";
        if (change && !failed.count(lines[i].number)) r.changes.push_back(lines[i]);
    }
    return r;
}

// Says that a change could not be undone; the run then ends not with success.
void cannotUndo(RunContext& ctx, const std::string& what) {
    std::fprintf(ctx.err, "Cannot undo: %s\n", what.c_str());
    ctx.failed = true;
}

bool sameContent(const std::string& path, const std::string& size, const std::string& crc) {
    std::uint64_t actualSize = 0;
    std::uint32_t actualCrc = 0;
    if (!wholeFileCrc(path, actualSize, actualCrc)) return false;
    return std::to_string(actualSize) == size && std::strtoul(crc.c_str(), nullptr, 16) == actualCrc;
}

// move <from> <to> <size> <crc>: the file goes back to exactly its old
// name, never replacing what is there now.
void undoMove(RunContext& ctx, const std::vector<std::string>& f) {
    const std::string &from = f[1], &to = f[2];
    // A move across file systems that a killed run (or a killed undo) left
    // half done is finished first, so that the file is in one place.
    platform::removeLeftoverTemporaries(platform::folderPart(to));
    platform::removeLeftoverTemporaries(platform::folderPart(from));
    if (!platform::fileExists(to)) {
        // Never moved (the run ended before), or moved back already.
        if (!platform::fileExists(from)) cannotUndo(ctx, to + " is gone, so it cannot go back to " + from);
        return;
    }
    if (!sameContent(to, f[3], f[4])) {
        cannotUndo(ctx, to + " has changed since, so it stays where it is (it was " + from + ")");
        return;
    }
    int error = 0;
    switch (platform::moveFile(to, from, &error)) {
        case platform::MoveResult::Done: return;
        case platform::MoveResult::TargetExists:
            cannotUndo(ctx, from + " is taken, so " + to + " stays where it is");
            return;
        default: cannotUndo(ctx, "cannot move " + to + " back to " + from + ": " + platform::errorText(error));
    }
}

// made <folder>: removed when it is empty.
void undoMadeFolder(RunContext& ctx, const std::vector<std::string>& f) {
    const std::string& folder = f[1];
    if (!platform::fileExists(folder)) return;
    bool notEmpty = false;
    if (platform::removeEmptyFolder(folder, notEmpty)) return;
    cannotUndo(ctx, notEmpty ? "folder " + folder + " is not empty, so it stays"
                             : "cannot remove folder " + folder + ": " + platform::errorText(errno));
}

// file <path> <size> <crc>: a file the run made is removed when it is as made.
void undoNewFile(RunContext& ctx, const std::vector<std::string>& f) {
    const std::string& path = f[1];
    if (!platform::fileExists(path)) return;
    if (!sameContent(path, f[2], f[3]))
        cannotUndo(ctx, path + " has changed since, so it stays");
    else if (!platform::removeFile(path))
        cannotUndo(ctx, "cannot remove " + path + ": " + platform::errorText(errno));
}

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

std::uint32_t crcOf(const std::string& bytes) {
    return crc32(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Puts `content` in place of `path` through a checked temporary beside it,
// only while `path` is still the file `read` identifies.
bool putBack(const std::string& path, const platform::FileIdentity& read, const std::string& content,
             std::string& why) {
    const std::string temp = platform::writeTemporaryBeside(path, content.data(), content.size(), why);
    if (temp.empty()) return false;
    std::string back;
    if (!platform::readWholeFile(temp, back) || back.size() != content.size() || crcOf(back) != crcOf(content)) {
        why = "the old version did not read back right";
        platform::discardTemporary(temp);
        return false;
    }
    switch (platform::replaceWithTemporary(temp, path, read, why)) {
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

// The archive of "<path>:<member>": the longest such path that names a
// file (a name may hold a colon itself).
std::string archiveOf(const std::string& subject) {
    for (std::size_t colon = subject.rfind(':'); colon != std::string::npos && colon > 0;
         colon = subject.rfind(':', colon - 1))
        if (platform::fileExists(subject.substr(0, colon))) return subject.substr(0, colon);
    return subject.substr(0, subject.rfind(':'));
}

// header <path>[:<member>] <old|none> <new> <kept copy or ->: an archive gets
// its kept copy back; a plain file its old header (none: no header).
void undoHeader(RunContext& ctx, const std::vector<std::string>& f) {
    const std::string &oldHeader = f[2], &newHeader = f[3], &kept = f[4];
    std::string path = f[1], now, why;
    if (kept != "-") {
        path = archiveOf(path);
        std::string old;
        if (!platform::readWholeFile(kept, old)) {
            cannotUndo(ctx, "the kept copy " + kept + " of " + path + " cannot be read");
            return;
        }
        platform::FileIdentity identity;
        if (!readIdentified(path, identity, now)) {
            cannotUndo(ctx, path + " cannot be read, so it cannot be put back");
            return;
        }
        if (now == old) return;  // put back already
        if (!putBack(path, identity, old, why)) cannotUndo(ctx, "cannot put back " + path + ": " + why);
        return;
    }
    platform::FileIdentity identity;
    if (!readIdentified(path, identity, now)) {
        cannotUndo(ctx, path + " cannot be read, so its old header cannot be put back");
        return;
    }
    if (now.size() < kHeaderSize || hexOf(now.substr(0, kHeaderSize)) != newHeader) {
        // Put back already, or changed since.
        if (oldHeader != "none" && hexOf(now.substr(0, kHeaderSize)) != oldHeader)
            cannotUndo(ctx, path + " has changed since, so its header stays");
        return;
    }
    const std::string restored = (oldHeader == "none" ? std::string() : bytesOf(oldHeader)) + now.substr(kHeaderSize);
    if (!putBack(path, identity, restored, why)) cannotUndo(ctx, "cannot put back the old header of " + path + ": " + why);
}

bool wellFormed(const JournalLine& l) {
    const std::string& kind = l.fields[0];
    const std::size_t n = l.fields.size();
    return (kind == "move" && n >= 5) || (kind == "made" && n >= 2) || (kind == "file" && n >= 4) ||
           (kind == "header" && n >= 5);
}

void undoChange(RunContext& ctx, const JournalLine& l) {
    if (!wellFormed(l)) {
        cannotUndo(ctx, "line " + std::to_string(l.number) + " of " + kJournalFile + " cannot be read");
        return;
    }
    const std::string& kind = l.fields[0];
    if (kind == "move") undoMove(ctx, l.fields);
    else if (kind == "made") undoMadeFolder(ctx, l.fields);
    else if (kind == "file") undoNewFile(ctx, l.fields);
    else undoHeader(ctx, l.fields);
}

}  // namespace

void undoLastRun(RunContext& ctx) {
    const std::string path = journalFilePath(ctx);
    std::string text;
    if (!platform::fileExists(path)) {
        std::fprintf(ctx.out, "Nothing to undo: there is no %s here\n", kJournalFile);
        return;
    }
    if (!platform::readWholeFile(path, text)) {
        std::fprintf(ctx.err, "Cannot read %s: %s\n", path.c_str(), platform::errorText(errno).c_str());
        ctx.failed = true;
        return;
    }
    const RunToUndo r = lastRunNotUndone(journalLines(text));
    if (r.run == 0) {
        std::fprintf(ctx.out, "Nothing to undo: every run in %s is undone\n", kJournalFile);
        return;
    }
    std::fprintf(ctx.out, "Undoing run %d (%s)\n", r.run, r.told.c_str());
    for (auto it = r.changes.rbegin(); it != r.changes.rend(); ++it) {
        // An interrupted undo stops between two changes; run again, it
        // passes over what it already took back.
        if (platform::interruptSignal() != 0) return;
        undoChange(ctx, *it);
    }
    platform::AppendOnlyFile journal;
    const std::string undone = std::string(!text.empty() && text.back() != '\n' ? "\n" : "") + "undone\t" +
                               std::to_string(r.run) + "\n";
    if (!journal.open(path) || !journal.append(undone) || !journal.sync()) {
        reportWriteFailure(ctx, path, journal.error(), false);
        ctx.failed = true;
    }
}
