// Changes to the collection made through the undo journal: each one is
// recorded before it is made, and in a dry run it is only recorded.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

struct RunContext;

// Moves a file as platform::moveFile does, never replacing a taken name
// (taken on disk, or in a dry run as the run would have left it). Refused
// without a word of its own, as OtherError with `error` 0, when the journal
// cannot be written.
platform::MoveResult moveRecorded(RunContext& ctx, const std::string& from, const std::string& to, int* error);

// Creates one folder as platform::makeDirectory does; one that did not
// exist before is recorded.
bool makeFolderRecorded(RunContext& ctx, const std::string& path);

// The size and CRC-32 of a whole file; false when it cannot be read.
bool wholeFileCrc(const std::string& path, std::uint64_t& size, std::uint32_t& crc);
