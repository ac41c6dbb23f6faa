// The rename and move engine.
#pragma once

#include <optional>
#include <string>

struct RunContext;
struct Candidate;

// Handles one identified image of the current directory: the file it was
// read from is what moves.
void renameImage(RunContext& ctx, const Candidate& image);

// Next temporary variant of `path` (its last two characters count on),
// or nothing when they are "99".
std::optional<std::string> nextTempName(RunContext& ctx, const std::string& path);
