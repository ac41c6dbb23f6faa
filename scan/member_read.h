// Reading the image members of an archive: which members are images, what
// one walk through the directory finds, and the read of the first image
// member. The main thread's candidate handling and the read-ahead workers
// share these steps; only the main thread prints, logs, counts and moves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct RunContext;
struct ImageBuffer;
class ArchiveReader;
struct ArchiveMember;

// An archive member that is an image member: a name ending in a listed
// extension, and not the metadata macOS adds.
bool isImageMember(const RunContext& ctx, const ArchiveMember& member);

// What one walk through an archive's directory finds.
struct ArchiveSurvey {
    int imageMembers = 0;
    bool emulatorDistribution = false;   // holds an ".exe" entry
    std::vector<std::uint32_t> imageCrcs;  // in list mode: the CRCs its image members are counted by, in order
};

// Walks the archive's members from the one the walk is at to the end.
void surveyArchive(RunContext& ctx, ArchiveReader& archive, ArchiveSurvey& survey);

// For list mode, on an archive passed over: walks its members again from the
// first and reads each image member whole, noting the CRCs of those that
// read back whole in survey.imageCrcs.
void countImageMembers(RunContext& ctx, ArchiveReader& archive, ArchiveSurvey& survey);

// One image member of an archive, read whole into a buffer and checked.
struct MemberImage {
    std::string name;  // the member's name up to the first NUL
    std::uint64_t length = 0;
    // The CRC of the data behind the header, as the reader took it while
    // checking the member (nothing for a member shorter than the header).
    std::optional<std::uint32_t> crcBehindHeader;
};

// For the export, on an archive passed over: walks its members again from
// the first and reads each image member whole into `buffer`, checked
// against its CRC, handing each one that reads back whole to `take` while
// its bytes are in the buffer. A damaged member is left out and, as list
// mode's counting tells it, only the archive's first damaged member is told.
void readEachImageMember(RunContext& ctx, ArchiveReader& archive, ImageBuffer& buffer,
                         const std::function<void(const MemberImage&)>& take);

// True when the candidate policy unpacks the archive's first image member
// (rather than passing over the archive).
bool unpacksFirstImage(const RunContext& ctx, const ArchiveSurvey& survey);

// The first image member of an archive, as read into a buffer.
struct FirstImage {
    enum class Outcome {
        Read,     // unpacked and checked
        None,     // the archive holds no image member
        NotRead,  // unpacking failed (reported), the member claims more than a buffer may hold, or
                  // a worker met a report on the way
    };
    Outcome outcome = Outcome::None;
    std::string memberName;
    std::uint64_t length = 0;
    // The CRC of the data behind the header, when the reader took it while
    // checking the member against its directory CRC.
    std::optional<std::uint32_t> crcBehindHeader;
};

// Walks the archive again from its first member and unpacks the first image
// member into `buffer`, grown to its size. Nothing is printed here beyond
// the reader's own reports.
FirstImage readFirstImage(RunContext& ctx, ArchiveReader& archive, ImageBuffer& buffer);
