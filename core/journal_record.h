// The undo journal's lines, one record type for each kind of line, each
// with one writer and one reader. A line is its kind's word and the
// record's fields, separated by tabs; a backslash, tab or line end in a
// field is escaped. Paths are the journal's own: relative to its folder
// (absolute outside it), with "/" between folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// run <n> <time> <words...>: a run begins.
struct RunRecord {
    int run = 0;
    std::string time;                // UTC, as the run began
    std::vector<std::string> words;  // its command words
    bool operator==(const RunRecord&) const = default;
};
// collect <folder>: right after a moveit run's line, its collect folder (absolute).
struct CollectRecord {
    std::string folder;
    bool operator==(const CollectRecord&) const = default;
};
// move <from> <to> <size> <crc>: a file is moved; the size and CRC-32 of the whole file.
struct MoveRecord {
    std::string from, to;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const MoveRecord&) const = default;
};
// made <folder>: a folder is made.
struct MadeRecord {
    std::string folder;
    bool operator==(const MadeRecord&) const = default;
};
// file <path> <size> <crc>: a new file is written.
struct FileRecord {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const FileRecord&) const = default;
};
// header <path>[:<member>] <old> <new> <kept> [<size> <crc>]: a header is
// repaired. The subject is a plain file, or an archive and its member after
// a colon (a name may hold a colon itself: only the disk tells where the
// archive's name ends). The headers are in hex, the old one kNoOldHeader when
// there was none. A repaired archive is kept whole under `kept` ("-" in the
// line when it is a plain file). Older journals lack the size and CRC-32 of
// the file as the repair left it.
struct HeaderRepairRecord {
    struct Left {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        bool operator==(const Left&) const = default;
    };
    std::string subject;
    std::string oldHeader, newHeader;
    std::optional<std::string> kept;
    std::optional<Left> left;
    bool operator==(const HeaderRepairRecord&) const = default;
};
// failed <line>: the change on that line was not made.
struct FailedRecord {
    int line = 0;
    bool operator==(const FailedRecord&) const = default;
};
// back <run> <line>: --undo took back the change on that line of that run.
struct BackRecord {
    int run = 0, line = 0;
    bool operator==(const BackRecord&) const = default;
};
// undone <run>: --undo took back that run.
struct UndoneRecord {
    int run = 0;
    bool operator==(const UndoneRecord&) const = default;
};

inline constexpr const char* kNoOldHeader = "none";

// In the order of the kinds below.
using JournalRecord = std::variant<RunRecord, CollectRecord, MoveRecord, MadeRecord, FileRecord, HeaderRepairRecord,
                                   FailedRecord, BackRecord, UndoneRecord>;

// A line's kind, named by its first field; Unknown for any other word.
enum class RecordKind { Run, Collect, Move, Made, File, Header, Failed, Back, Undone, Unknown };

// Whether lines of the kind record a change to the collection (the ones
// --undo takes back).
bool isChangeKind(RecordKind kind);

// The record's line, without its line end.
std::string formatRecord(const JournalRecord& record);

// One line read: its kind, and its record when the line is a well-formed one
// of that kind (fields after a kind's own are passed over, so that a later
// journal's additions still read).
struct ReadRecord {
    RecordKind kind = RecordKind::Unknown;
    std::optional<JournalRecord> record;

    template <class Record>
    const Record* as() const {
        return record ? std::get_if<Record>(&*record) : nullptr;
    }
};
ReadRecord parseRecord(const std::string& line);

// A whole journal read line by line (lines counted from 1 at index 0).
std::vector<ReadRecord> parseJournal(const std::string& text);

// The journal's fields: a backslash, tab or line end in a field is escaped.
// Reading takes a backslash before any other character as a folder
// separator (a journal written on Windows), and passes over a carriage
// return at the line's end.
std::string escapeField(const std::string& text);
std::vector<std::string> splitJournalLine(std::string line);
// One field as written (no tab in it) read back as splitJournalLine reads it.
std::string unescapeField(std::string_view field);

// Bytes as the journal and the repair log write them: lower-case hex.
std::string hexField(const std::uint8_t* bytes, std::size_t length);
inline std::string hexField(const std::string& bytes) {
    return hexField(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
