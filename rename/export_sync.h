// The export's re-sync: what the record of the last export says, what of it
// the export folder still holds, and what becomes of each file. A source
// whose record still matches is passed over unread; a file of the record is
// left, moved, rewritten or removed as this export wants it, unless it was
// changed on the device since (then it is left and named); a file the
// record does not list is never touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/bytes.h"
#include "platform/fs.h"
#include "rename/export_record.h"

struct RunContext;
struct ExportPlan;

// One file of the record (or one this export adds), as the export finds it
// and leaves it.
struct SyncedFile {
    enum class State { Missing, Intact, Edited };
    ExportedFile file;
    State state = State::Intact;
    std::string nowSha1;      // Edited: the SHA-1 of what it holds now
    bool claimed = false;     // an image of this export accounts for it
    bool passedOver = false;  // its source is passed over unread
    bool dropped = false;     // no longer in the record
};

// What an image of this export wants written below the export folder.
struct WantedFile {
    std::string path;   // below the export folder, the system's separators
    std::string shown;  // as lines show it
    std::string name;   // the catalogue name
    // Its bytes: `headerLength` bytes of `header`, then the image's data. The
    // data lies in the image in hand; a file that waits for its place beyond
    // it keeps a copy of its own (keepBytes).
    InesHeader header{};
    std::size_t headerLength = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataLength = 0;
    std::vector<std::uint8_t> keptData;
    ExportedFile facts;  // crc, form, canonical header and source (and the content's SHA-1 where known); the rest is filled in

    std::size_t size() const { return headerLength + dataLength; }
    std::array<platform::ByteSpan, 2> pieces() const {
        return {{{header.data(), headerLength}, {dataBytes(), dataLength}}};
    }
    const std::uint8_t* dataBytes() const { return keptData.empty() ? data : keptData.data(); }
    void keepBytes() {
        if (!keptData.empty() || dataLength == 0) return;
        keptData.assign(data, data + dataLength);
        data = nullptr;
    }
    // Once written: no bytes held any more (their memory goes too).
    void dropBytes() {
        keptData = std::vector<std::uint8_t>();
        data = nullptr;
        headerLength = dataLength = 0;
    }
};

inline constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);

// A file written to its temporary, waiting for the rest of its batch: the
// batch is made durable whole, and only then each file put in place.
struct QueuedWrite {
    std::size_t file = kNoFile;  // the record's file it rewrites, or kNoFile for a new one
    std::string place;           // below the export folder, the system's separators
    std::string shown;           // as lines show it
    WantedFile wanted;           // its content no longer held
    std::string sha1;            // of the content
    std::string temporary;
    platform::FileIdentity was;  // a rewrite: the file it replaces, as it was checked
};

// A placement that waits until the file of the record holding its place
// has been moved or removed.
struct PendingPlacement {
    std::size_t file = 0;  // the record's file to move, or kNoFile for a new one
    WantedFile wanted;
    bool newBytes = false;  // the content differs from the file's
};

struct ExportSync {
    std::string recordText;  // the record as read ("" for none): one the export leaves as it was is not written again
    std::vector<SyncedFile> files;
    std::unordered_map<std::uint32_t, std::size_t> byCrc;    // the recorded file of each catalogue CRC
    std::unordered_map<std::string, std::size_t> byPlace;    // the recorded file each place holds now
    std::unordered_map<std::string, std::vector<std::size_t>> passable;  // sources passed over, and their files
    std::vector<PendingPlacement> pending;
    std::vector<std::string> leftFolders;  // folders below DEST a file of the record left
    std::unordered_map<std::string, std::uint32_t> imagesFrom;  // images each source read yielded
    std::vector<ExportedFile> copies;  // the record's copies (sources whose image has its file from another)
    std::unordered_map<std::string, ExportedFile> passableCopies;  // of them, those passed over unread
    std::vector<ExportedFile> seenCopies;  // copies for the new record: passed over again, or read as copies
    std::vector<ExportedFile> unproven;    // the record's unproven sources (their images without a proven header)
    std::unordered_map<std::string, ExportedFile> passableUnproven;  // of them, those passed over unread
    std::vector<ExportedFile> seenUnproven;  // unproven sources for the new record: passed over again, or read
    std::vector<QueuedWrite> queued;  // the batch written so far, not yet durable or in place
    std::size_t queuedBytes = 0;
    std::size_t batchFiles = 1;  // where the batch being written ends
    std::unordered_set<std::string> readyFolders;  // folders for files below DEST, made or found in this run
};

// Reads the record in the plan's folder, checks each file it lists against
// the folder (with `verify`, every file by its SHA-1) and chooses the
// sources to pass over (none with `verify`).
void startSync(RunContext& ctx, ExportPlan& plan, bool verify);

// The walk's pass-over test (ctx.passOver) for an export: a source chosen
// by startSync is passed over, its files left or moved as they are wanted.
bool passOverRecordedSource(RunContext& ctx, const std::string& path);

// The walk's note (ctx.unreadable) of a source it could not read (a damaged
// archive): the files of the record that came from it are left as they are,
// not removed as no longer wanted.
void keepFilesOfUnreadableSource(RunContext& ctx, const std::string& path);

// An image read in this export that another source already gave its file:
// a copy, which the record keeps so that the next export need not read it.
void noteCopy(ExportPlan& plan, ExportedFile copy);

// An image without a proven header: counted, named on its line
// (`shownSource` and the catalogue `name`), and its source (`line`: crc,
// source with size and time, member) kept for the record, so that the next
// export need not read it while the header data says the same of it.
void noteUnproven(RunContext& ctx, ExportPlan& plan, const std::string& shownSource, const std::string& name,
                  ExportedFile line);

// Writes, leaves, moves or rewrites the file an image read in this export
// wants.
void syncImage(RunContext& ctx, ExportPlan& plan, WantedFile wanted);

// After the walk: removes the files of the record no longer wanted (not
// after an interruption), makes the placements that waited, removes the
// folders left empty and writes the new record (not in a dry run).
void finishSync(RunContext& ctx, ExportPlan& plan);

// A line on standard output (not with quiet), and one that tells a failure.
void exportNote(RunContext& ctx, const std::string& line);
void exportFailure(RunContext& ctx, const std::string& line);
