// The header check mode: one verdict per image, repairs where asked, and the
// NESHeaders.txt report with its summary line.
#pragma once

struct RunContext;
struct Candidate;

// The header handler the run wires into identification: classifies the
// image, repairs it when `fix` asks for it, and notes its line.
void checkHeader(RunContext& ctx, const Candidate& image);

// After the walk: the summary line on the console, and NESHeaders.txt (the
// lines of the run and the summary) written whole in the start folder.
void writeHeaderReport(RunContext& ctx);
