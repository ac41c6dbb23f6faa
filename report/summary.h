// The line that closes every run that walks the collection: how long it
// took and what it found and did.
#pragma once

#include <cstdint>
#include <string>

struct RunContext;

// The run's time as m:ss, or h:mm:ss from an hour on.
std::string formatRunTime(std::uint64_t elapsedMs);

// "Done in 0:03: 1204 identified, 30 unknown (yorbnes scannew lists them),
// 2 archives unreadable, 1150 renamed, 12 set aside in NESDupes, 1 failed";
// "Stopped after ..." when a signal ended the run early. The mode's own
// counts appear only when not zero; a dry run says what it would have done.
std::string summaryLine(const RunContext& ctx, std::uint64_t elapsedMs, bool stopped);
