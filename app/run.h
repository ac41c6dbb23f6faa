// The program's spine: usage text, banner and the run sequence.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct RunContext;

// Exit statuses; a run that an interrupting signal cut short ends with 128
// and the signal's number.
inline constexpr int kStatusDone = 0;     // the run did its work
inline constexpr int kStatusFailed = 1;   // it finished, but could not do all of it
inline constexpr int kStatusRefused = 2;  // words or options that select no run

void printBanner(std::FILE* stream);
// The usage text of a run without words, on standard error.
void printUsage(RunContext& ctx);
// The usage text and what this version adds, on standard output, without
// waiting for anything.
void printHelp(RunContext& ctx);

// Runs the program on the arguments (program name excluded) and returns
// its exit status.
int runProgram(RunContext& ctx, const std::vector<std::string>& args);

// The scan run (steps after loading): walk, second pass, closing, reports.
void runScan(RunContext& ctx);
