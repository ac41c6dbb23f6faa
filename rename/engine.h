// The rename and move engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct RunContext;
struct Candidate;

// Handles one identified image of the current directory: the file it was
// read from is what moves.
void renameImage(RunContext& ctx, const Candidate& image);

// A catalogue name as the renaming words shape it for a file name: force63
// shortens it, then nosep or sepX treats its spaces.
std::string shapedName(const RunContext& ctx, std::string_view name);

// Next temporary variant of `path` (its last two characters count on),
// or nothing when they are "99".
std::optional<std::string> nextTempName(RunContext& ctx, const std::string& path);
