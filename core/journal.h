// The undo journal: every change a run makes to the collection is recorded
// in NESUndo.txt before it is made, so that `yorbnes --undo` can take it
// back. Its lines are written and read as records (core/journal_record.h).
// A dry run writes nothing: its changes go to the run's view of the
// collection, which tells them as "Would ..." lines (core/view.h).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/journal_record.h"
#include "platform/fs.h"

struct RunContext;

inline constexpr const char* kJournalFile = "NESUndo.txt";
inline constexpr const char* kKeptCopiesFolder = "NESUndo";
// Where a rename sets aside the copies of images it already has.
inline constexpr const char* kDupesFolder = "NESDupes";
// Why a journal is neither undone nor written to (after its name).
inline constexpr const char* kForeignJournal =
    "belongs to another user or others can write it (undo only your own runs)";

struct ChangeJournal {
    std::vector<std::string> words;  // the run's command words, for its run line
    std::unique_ptr<platform::AppendOnlyFile> file;
    int run = 0;         // this run's number, once its run line is written
    int lines = 0;       // lines the journal holds
    int lastChange = 0;  // line number of the last change recorded
    bool unusable = false;  // it cannot be written: no change is made
    std::set<std::string> syncedFolders;  // folders this run changes: the journal was made durable before the first change in each
};

// What the caller of a record function does next.
enum class Recorded {
    Go,       // the line is in the journal: make the change
    DryRun,   // the change was only told: make nothing
    Refused,  // the journal cannot be written: make nothing
};

// The journal file: NESUndo.txt in the start folder.
std::string journalFilePath(const RunContext& ctx);

// `name` (in the current folder, or absolute) as the journal writes it:
// relative to the start folder when inside it, else absolute.
std::string journalPath(const RunContext& ctx, const std::string& name);

// Records a change before it is made (in a dry run: tells it and notes it
// in the view). Names are in the current folder or absolute.
Recorded recordMove(RunContext& ctx, const std::string& from, const std::string& to, std::uint64_t size,
                    std::uint32_t crc);
Recorded recordMadeFolder(RunContext& ctx, const std::string& folder);
Recorded recordNewFile(RunContext& ctx, const std::string& path, std::uint64_t size, std::uint32_t crc);
// A header repair of `path` (an archive's `member`, or "" for a plain
// file): the headers in hex ("none" for no old header), the kept copy of
// the replaced file ("" for none), and the size and CRC-32 of the file as
// the repair leaves it.
struct RepairRecord {
    std::string member, oldHeader, newHeader, kept;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};
Recorded recordHeaderRepair(RunContext& ctx, const std::string& path, const RepairRecord& repair);
// The change recorded last was not made.
void recordFailure(RunContext& ctx);

// This run's number in the journal, its run line written when not yet
// (for the folder of its kept copies); 0 when the journal cannot be written.
int journalRun(RunContext& ctx);

// Makes the journal durable at the end of the run.
void finishJournal(RunContext& ctx);

// Records that the change on line `line` of run `run` is taken back, once
// it is: a repeated undo passes over it. One write of its own, as a run's
// lines are written.
bool recordTakenBack(RunContext& ctx, platform::AppendOnlyFile& journal, int run, int line);
