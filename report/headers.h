// The header check mode: one verdict per image, repairs where asked, and the
// NESHeaders.txt report with its summary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RunContext;

// The header handler the run wires into identification: classifies the
// image, repairs it when `fix` asks for it, and notes its line.
void checkHeader(RunContext& ctx, const std::string& fileName, const std::uint8_t* image, std::size_t length,
                 std::uint32_t identityCrc, bool headerless);

// After the walk: the summary line on the console, and NESHeaders.txt (the
// lines of the run and the summary) written whole in the start folder.
void writeHeaderReport(RunContext& ctx);
