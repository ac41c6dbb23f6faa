// The scan listing (NESScan.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RunContext;
struct Candidate;

// Lists one identified image, unless scannew leaves it out.
void listScannedImage(RunContext& ctx, const Candidate& image);

// The listing line (without newline) for an already stripped name.
std::string formatScanLine(const RunContext& ctx, const std::uint8_t* image,
                           const std::string& name, std::uint32_t crc, std::size_t length);
