// The progress line: a run over a large collection would otherwise print
// nothing for many seconds. When standard error is a terminal and quiet is
// not given, a run that has gone on for a second shows one line there (files
// handled, elapsed time, the folder being walked), redrawn in place a few
// times a second and erased before anything else is printed and at the end.
// When standard error is not a terminal nothing at all changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RunContext;

// When the line first appears and how often it is redrawn, in milliseconds.
struct ProgressTiming {
    std::uint64_t delayMs = 1000;
    std::uint64_t intervalMs = 250;
};

// The timing of a run: the defaults above. For the tests only, the
// environment variable YORBNES_TEST_PROGRESS_MS=N makes both N (0: the
// line appears at the first file and is redrawn at every file), so that a
// test under a pseudo-terminal sees the line without a long run.
ProgressTiming progressTiming();

// Starts the line when standard error is a terminal and quiet is not given:
// the line watches ctx.err, and ctx.out when standard output is a terminal
// too, and erases itself before anything is written to them. Otherwise does
// nothing.
void startProgress(RunContext& ctx, ProgressTiming timing = progressTiming());

// Erases the line and gives the run its own streams back.
void stopProgress(RunContext& ctx);

// What the walk reports: one more file handled (the line is redrawn when
// due), and entering and leaving a subfolder. Each costs one clock reading
// at most, and nothing without a line.
void progressFileHandled(RunContext& ctx);
void progressEnterFolder(RunContext& ctx, const std::string& name);
void progressLeaveFolder(RunContext& ctx);

// The text of the line, at most `columns` - 1 bytes wide (a line that fills
// the last column wraps on some terminals and could not be erased): the
// folder is cut at its start when it does not fit, and control characters
// in it are shown as '?'.
std::string formatProgressLine(std::uint64_t files, std::uint64_t elapsedMs, const std::string& folder,
                               std::size_t columns);
