// The program's spine: usage text, banner and the run sequence.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct RunContext;

void printBanner(std::FILE* stream);
void printUsage(RunContext& ctx);

// Runs the program on the argument words (program name excluded). 0, or
// the status of a run that an interrupting signal cut short (128 and the
// signal number on Linux).
int runProgram(RunContext& ctx, const std::vector<std::string>& words);

// The scan run (steps after loading): walk, second pass, closing, reports.
void runScan(RunContext& ctx);
