// Pure reading: what can be learnt about a candidate file without changing
// anything a user sees. The main thread's candidate handling and the
// read-ahead workers share these steps; only the main thread prints, logs,
// counts and moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"

struct ZipArchive;
struct ZipEntry;

// An archive entry that is an image member: a name ending in a listed extension.
bool isImageMember(const RunContext& ctx, const ZipEntry& entry);

// What one walk through an archive's directory finds.
struct ArchiveSurvey {
    int imageMembers = 0;
    bool emulatorDistribution = false;   // holds an ".exe" entry
    std::vector<std::uint32_t> imageCrcs;  // directory CRCs of the image members, in order
};

// Walks the archive's directory from its current entry to the end.
void surveyArchive(RunContext& ctx, ZipArchive& archive, ArchiveSurvey& survey);

// True when the candidate policy unpacks the archive's first image member
// (rather than passing over the archive).
bool unpacksFirstImage(const RunContext& ctx, const ArchiveSurvey& survey);

// The first image member from the archive's current entry on, or nullptr.
const ZipEntry* findFirstImageMember(RunContext& ctx, ZipArchive& archive);

// Grows `image` to hold `length` bytes (old contents are lost); see growImageBuffer.
bool growBuffer(ImageBuffer& image, std::size_t length);

// Which file was read: a file renamed, replaced or changed since is not it.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names now (links followed); false when it
// cannot be taken.
bool identifyFile(const std::string& path, FileIdentity& identity);

// A candidate read ahead by a worker. `usable` only when reading it the usual
// way would print, log and count nothing before identification: then the
// main thread takes the image from here instead of reading it again.
struct ReadAheadResult {
    bool usable = false;
    bool fromArchive = false;     // the image is an archive's member
    std::uint64_t length = 0;     // image length
    ImageBuffer image;            // holds the image when usable
    bool crcKnown = false;        // crc holds the identity CRC (image has the magic)
    std::uint32_t crc = 0;
    FileIdentity identity;        // of the file read
};

// Reads the candidate `name` in folder `folder` (an absolute path) the way the
// candidate handler would, on a worker's context (`worker.speculative` set).
void readAheadCandidate(RunContext& worker, const std::string& folder, const std::string& name,
                        std::uint64_t listedLength, ReadAheadResult& result);

// True when the candidate is worth reading ahead at all: a plain image or an
// archive that the usual handling reads in one piece.
bool worthReadingAhead(const RunContext& ctx, const std::string& name, std::uint64_t listedLength);
