// The run context: everything one run of the program owns, passed explicitly
// to every operation so that each can be exercised on its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/header_table.h"
#include "core/journal.h"
#include "core/options.h"
#include "core/sink.h"
#include "core/catalogue_table.h"
#include "core/view.h"
#include "platform/fs.h"

// Owning handle for a C stream; closes it on destruction.
struct FileCloser {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One destination rule of the rules file.
struct DirRule {
    std::string pattern;    // parts separated by '*', each must occur in the name
    std::string directory;  // below NESRen, always ends in the separator
    std::string extension;  // without its dot; may be empty
    int countMissing = 1;   // 0: matching entries are left out of the missing report
};
constexpr int kMaxDirRules = 64;
using DirRuleTable = std::array<DirRule, kMaxDirRules>;

// The image buffer never grows beyond this, far above any accepted image:
// a larger claim (an archive member's stated size, a huge file) is refused.
inline constexpr std::size_t kImageBufferLimit = 64u * 1024 * 1024;

// The one buffer that holds the image being identified.
struct ImageBuffer {
    std::unique_ptr<std::uint8_t[]> data;  // absent after a failed growth
    std::size_t capacity = 0;              // recorded capacity (the slack is above it)
    std::size_t allocated = 0;             // bytes really allocated
};

struct RunContext;
struct Progress;
struct Candidate;

// The four files of a data set, in the order an import's seal names them.
enum class DataFile : std::size_t { Source, Sizes, Headers, Catalogue };
inline constexpr std::size_t kDataFiles = 4;

// The data this run reads, resolved once (db/dataset.h): for each of the
// four, the path of its file, or "" where the built-in data serves. The
// files of a sealed set are read when it is resolved and checked against
// the seal; their bytes are kept here, so that what was checked is what is
// used. Without a seal, the plain files serve where they exist.
struct DataSet {
    bool resolved = false;
    bool sealed = false;
    bool plain = false;  // no seal: the plain files, looked for at each use
    std::array<std::string, kDataFiles> paths;
    std::array<std::string, kDataFiles> texts;  // a sealed set's
    const std::string& path(DataFile file) const { return paths[static_cast<std::size_t>(file)]; }
};

// What the run has done so far, for the line that closes it. Counted on the
// main thread alone: a read-ahead worker's context counts nothing anyone sees.
struct RunCounts {
    bool closesWithSummary = false;  // the run walks the collection
    std::uint64_t startMs = 0;       // the platform clock when the run began
    int identified = 0;              // images the catalogue knows
    int unknown = 0;                 // images it does not
    int unreadable = 0;              // archives that got "Error in zipfile"
    bool candidateUnreadable = false;  // the candidate in hand is counted there
    bool candidateNotRead = false;     // the candidate in hand could not be read (opened, unpacked)
    int failed = 0;                  // lines that set the status to 1
    int renamed = 0;                 // files given their catalogue name (rename, inplace, dirs)
    int moved = 0;                   // files moved under their own name (move, moveit)
    int setAside = 0;                // files set aside in NESDupes
    int listed = 0;                  // lines of the scan listing
    int have = 0, missing = 0;       // the have and missing reports' counts
};

// What an export did, for its closing line.
struct ExportTally {
    int written = 0;      // files written into the export folder
    int replaced = 0;     // its own files rewritten, their wanted bytes changed
    int moved = 0;        // its own files moved to a new place
    int unchanged = 0;    // files already there with exactly the wanted bytes
    int unproven = 0;     // identified images without a proven header
    int inNes2Form = 0;   // written in the NES 2.0 form, the device's form unable to state them
    int skipped = 0;      // left out, the device's form unable to state them
    int edited = 0;       // its own files changed on the device since: left as they are
    int removed = 0;      // its own files no longer wanted
};

// Where identification hands each image it identified (scan/candidate.h),
// wired in by the run sequence so that the scan code never calls up into
// the modes above it: the rename engine in the renaming modes, and the
// header check, which also gets the images without a header.
using CandidateHandler = void (*)(RunContext& ctx, const Candidate& candidate);

// Whether the walk passes over a file before reading it: `path` is the
// file's path from the start folder, with '/' between folders. Asked once
// for each file of a folder as it is listed, before any of them is read
// (ahead or not).
using PassOverTest = bool (*)(RunContext& ctx, const std::string& path);

// Told of a file the walk handed on that could not be read (one that does
// not open, a damaged archive): `path` as for PassOverTest.
using UnreadableNote = void (*)(RunContext& ctx, const std::string& path);

struct RunContext {
    RunOptions options;
    CandidateHandler renameHandler = nullptr;
    CandidateHandler headerHandler = nullptr;
    CandidateHandler exportHandler = nullptr;
    PassOverTest passOver = nullptr;  // nullptr: every candidate is read
    UnreadableNote unreadable = nullptr;

    // Console streams; the tests point them at temporary files. While a
    // progress line is shown it watches them, to erase itself before each
    // write (core/progress.h). Standard output is flushed before each
    // write to standard error, so that lines sharing one file never splice.
    OutputSink out{stdout};
    OutputSink err{stderr, &out};
    std::FILE* in = stdin;
    Progress* progress = nullptr;  // the progress line on a terminal, while the scan run lasts

    std::string startDir;    // current directory at start; output files go here
    // While the walk knows it: the folder it is in, from startDir ("" for
    // startDir itself), so that a path from the start folder is made without
    // asking the system where the walk is (core/output.h pathFromStart).
    std::optional<std::string> walkFolder;
    std::string programDir;  // executable's folder, ending in the separator
    // Where the program's own files live, each ending in the separator: the state
    // file (and the run lock), and the files the user writes (rules file,
    // catalogue and header data overrides). Both are programDir for a
    // portable copy, or the user's own folders.
    std::string stateDir;
    std::string configDir;

    // The data set in use, and its catalogue and the per-entry counters of
    // the collection.
    DataSet dataSet;
    KnownRomTable table;
    std::vector<std::int8_t> haveFlags;
    std::vector<std::int8_t> copyCounts;

    // Settings from the rules file.
    DirRuleTable rules;
    bool rulesLoaded = false;
    std::string extensionList = ".nes";
    std::uint32_t crcKey = 0;
    std::string collectDir;  // moveit destination, ends in the separator

    // Scan state: the buffer each candidate's image is read into.
    ImageBuffer image;
    // Read-ahead: threads that identify images (1: the main thread alone).
    int threads = 1;
    // Candidates after the one in hand read ahead, those the threads do not
    // reach by asking the system to read them (0: none).
    int readAheadDepth = 0;
    // The read-ahead result for the candidate in hand, set by the walk.
    const struct ReadAheadResult* readAhead = nullptr;
    // A worker's context: nothing is printed or logged; a report only
    // notes that the candidate must be read again the usual way.
    bool speculative = false;
    bool reported = false;

    // The files this run has opened for appending (its logs): the only files
    // a run that moves and rewrites nothing changes while it walks.
    std::vector<platform::FileIdentity> appendedFiles;

    // Lazily opened logs, closed by the run sequence after the walk.
    FilePtr zipLog;     // Yorb_ZIP
    FilePtr changeLog;  // NESLog
    FilePtr scanLog;    // NESScan
    std::vector<std::string> failedWrites;  // logs whose failed write was already told

    // The header check: its data (loaded only in that mode), its tally, and
    // the repair log, opened at the first repair.
    HeaderTable headerTable;
    HeaderTally headerTally;
    // The export: where each image goes (owned by the export run), and its tally.
    struct ExportPlan* exportPlan = nullptr;
    ExportTally exportTally;

    FilePtr headerLog;  // NESHeaderLog
    bool headerLogFailed = false;  // it cannot be written: no further repair is made

    // The undo journal of the changes this run makes, and what the
    // collection holds as the run has changed it (in a dry run, as it
    // would have).
    ChangeJournal journal;
    CollectionView view;

    // The run could not do all of its own work (a file not opened or moved,
    // a repair refused, a report or the state not written): it still ends
    // normally, but not with success.
    bool failed = false;
    RunCounts counts;

    // Pass flags linking the rename engine, the run sequence and the walk.
    bool setupDone = false;
    bool needSecondPass = false;
    bool secondPass = false;
};

// A line that tells what the run could not do has been printed: the run
// ends with status 1, and its closing line counts the failure.
inline void noteFailure(RunContext& ctx) {
    ctx.failed = true;
    ++ctx.counts.failed;
}

// Fixed facts of the one system this program handles.
namespace profile {
inline constexpr const char* kProgramName = "YorbNES";
// The version: the build's project version (CMakeLists.txt), the one the
// Debian package and the Windows zip are named by.
inline constexpr const char* kVersion = YORBNES_VERSION;
inline constexpr const char* kDisplayName = "Nintendo Famicom/NES";
inline constexpr std::uint32_t kSystemType = 15;
inline constexpr const char* kDefaultExtensions = ".nes";
inline constexpr const char* kRulesSection = "[NES]";
inline constexpr const char* kMessSection = "[nes]";
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr const char* kRomsWord = "ROMS";
inline constexpr const char* kStateFile = "YorbNES.db";
inline constexpr const char* kRulesFile = "YorbInfo.cfg";
inline constexpr const char* kCatalogueFile = "YorbNES.dat";
inline constexpr const char* kHeaderFile = "YorbNES.hdr";
inline constexpr const char* kSizeFile = "YorbNES.size";
inline constexpr const char* kSourceFile = "YorbNES.source";
inline constexpr const char* kSealFile = "YorbNES.seal";
inline constexpr const char* kDevicesFile = "YorbDevices.txt";
}  // namespace profile
