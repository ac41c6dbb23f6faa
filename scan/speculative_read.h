// The read-ahead of one candidate: what a worker learns about a candidate
// file without changing anything a user sees, read as the candidate handler
// would read it. Only the main thread prints, logs, counts and moves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/fs.h"
#include "platform/sha1.h"

// A candidate read ahead by a worker. `usable` only when reading it the usual
// way would print, log and count nothing before identification: then the
// main thread takes the image from here instead of reading it again.
//
// Where the mode hands on nothing of an image but its header and its CRC
// (all modes but scan and the header check), only the header is kept: the
// worker reads every image into its own buffer, which stays in the
// processor's caches, and the results hold no image memory.
struct ReadAheadResult {
    bool usable = false;
    bool fromArchive = false;     // the image is an archive's member
    bool wholeImage = false;      // `image` holds the whole image, else `header` its start
    bool passedOver = false;      // list mode passes the archive over: memberCrcs holds what it counts
    std::vector<std::uint32_t> memberCrcs;
    std::string memberName;       // the archive member read
    std::uint64_t length = 0;     // image length
    ImageBuffer image;
    std::array<std::uint8_t, 16> header{};
    bool crcKnown = false;        // crc holds the identity CRC (image has the magic)
    std::uint32_t crc = 0;
    platform::FileIdentity identity;  // of the file read
    // In an export, for an image with the magic whose CRC the header data
    // proves by a SHA-1: the SHA-1 the proof compares (Candidate::canonicalSha1).
    std::optional<platform::Sha1Digest> canonicalSha1;
    std::optional<std::uint32_t> fileCrc;  // of the whole archive, where a run recording it read it whole

    const std::uint8_t* bytes() const { return wholeImage ? image.data.get() : header.data(); }
};

// True when the mode hands more of an image on than its header and CRC.
bool keepsWholeImages(const RunContext& ctx);

// Reads the candidate `name` in folder `folder` (an absolute path) the way the
// candidate handler would, on a worker's context (`worker.speculative` set).
void readAheadCandidate(RunContext& worker, const std::string& folder, const std::string& name,
                        ReadAheadResult& result);

// True when the candidate is worth reading ahead at all: a plain image or an
// archive that the usual handling reads in one piece.
bool worthReadingAhead(const RunContext& ctx, const std::string& name, std::uint64_t listedLength);
