// The directory walk.
#pragma once

#include <string>

struct RunContext;

// Walks `dir` (relative to the current directory), handing every file to
// handleCandidate and descending where the mode says so.
void walkDirectory(RunContext& ctx, const std::string& dir);
