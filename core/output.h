// Placement of every report, log and state file.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/fs.h"

// Opens a report, log (in startDir, ".txt" added) or the state file (a name
// holding ".db", in stateDir). Falls back to the root folder for text files.
std::FILE* openOutputFile(RunContext& ctx, std::string_view name, const char* mode);

// Opens a log that belongs beside the collection (".txt" added) for
// appending, in startDir only: it never falls back to the root folder.
std::FILE* openCollectionLog(RunContext& ctx, std::string_view name);

// The path openOutputFile would use first for `name` ("" when too long).
std::string outputPath(const RunContext& ctx, std::string_view name);

// Opens a file that each run replaces (the reports opened with "w", the
// state file) for safe writing, placed as openOutputFile places it, root
// folder fallback included. False when it cannot be written anywhere. In a
// dry run the content goes nowhere.
bool openReplacedFile(RunContext& ctx, std::string_view name, platform::ReplacedFile& file);

// Puts a replaced file in place; when that fails, says so on standard error
// (the old file is kept unless it had to be written in place). False then.
bool closeReplacedFile(RunContext& ctx, platform::ReplacedFile& file);

// Tells, on standard error, that `path` could not be written, and why.
void reportWriteFailure(RunContext& ctx, const std::string& path, int error, bool oldFileKept);

// Appends to a log opened with "a" (NESLog, NESScan, Yorb_ZIP, NESDupesL) and
// checks the write; the first failed write of each log is told on standard
// error, naming the log by `name`.
__attribute__((format(printf, 4, 5))) void writeLog(RunContext& ctx, std::FILE* log, std::string_view name,
                                                    const char* format, ...);
void writeLogV(RunContext& ctx, std::FILE* log, std::string_view name, const char* format, va_list args);

// Closes a log, telling a failure of its last writes as writeLog does.
void closeLog(RunContext& ctx, FilePtr& log, std::string_view name);

// The current folder: the one the walk is in while it lasts (it keeps it),
// else the system's answer.
std::string currentFolder(const RunContext& ctx);

// The path of `fileName`, a name in the current folder of the walk, from
// the start folder, as the lines of a run show it.
std::string pathFromStart(const RunContext& ctx, const std::string& fileName);

// The same with '/' between folders on every system, as records keep it.
std::string slashedPathFromStart(const RunContext& ctx, const std::string& fileName);
