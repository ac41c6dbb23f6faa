// Placement of every report, log and state file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

struct RunContext;

// Opens a report, log (in startDir, ".txt" added) or the state file (a name
// holding ".db", in programDir). Falls back to the root folder for text files.
std::FILE* openOutputFile(RunContext& ctx, std::string_view name, const char* mode);

// The path openOutputFile would use first for `name` ("" when too long).
std::string outputPath(const RunContext& ctx, std::string_view name);
