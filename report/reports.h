// Have, missing and duplicate reports.
#pragma once

struct RunContext;

void writeMissingReport(RunContext& ctx);
void writeHaveReport(RunContext& ctx);
