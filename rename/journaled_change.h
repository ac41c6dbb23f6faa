// Changes to the collection made through the undo journal: each one is
// recorded before it is made, and in a dry run it is only recorded.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

struct RunContext;
struct Candidate;

// Moves the file the image in hand was read from (its fileName) to `to`, as
// platform::moveFile does, never replacing a taken name (taken on disk, or
// in a dry run as the run would have left it). Refused without a word of
// its own, as OtherError with `error` 0, when the journal cannot be
// written. The file must still be the one whose bytes were read (its
// readIdentity), before the move and, under its new name, right after it:
// else it stays or goes back to its old name, the user is told, the run
// fails, and the result is Changed. A file open for writing (Linux) stays
// as well, told of, and gives Changed.
platform::MoveResult moveRecorded(RunContext& ctx, const Candidate& image, const std::string& to, int* error);

// Creates one folder as platform::makeDirectory does; one that did not
// exist before is recorded.
bool makeFolderRecorded(RunContext& ctx, const std::string& path);

// The size and CRC-32 of a whole file; false when it cannot be read.
bool wholeFileCrc(const std::string& path, std::uint64_t& size, std::uint32_t& crc);
