// Choice of candidate files and the policy for archives.
#pragma once

#include <cstdint>
#include <string>

struct RunContext;

// Handles one file of the current directory (`length` from the listing).
void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length);
