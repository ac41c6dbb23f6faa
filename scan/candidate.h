// Choice of candidate files and the policy for archives.
#pragma once

#include <cstdint>
#include <string>

struct RunContext;
struct RunOptions;

// Whether a run of these options may move or rewrite files of the
// collection (the moving modes and the header repair).
bool changesCollection(const RunOptions& options);

// Handles one file of the current directory (`length` from the listing).
void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length);
