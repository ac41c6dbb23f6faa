// Catalogue lines: what the catalogue line of an image of the DAT holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/import.h"
#include "db/ines.h"

namespace importer {

// The catalogue name of a rom: its file name without ".unh" (or ".nes" or
// ".bin").
std::string catalogueName(std::string_view romName);

// What makes a catalogue name unusable as a file name, or nullptr.
const char* nameFault(std::string_view name);

// The header database's facts for an image when they describe it: a mapper
// from 0 to 255, and PRG and CHR sizes in whole units that add up to the
// image size. Otherwise nullptr, with the reason in `whyNot`.
const HeaderFacts* usableFacts(const HeaderDatabase& headers, std::uint32_t crc, std::uint64_t size,
                               NoFactsReason& whyNot);

// The catalogue line of an image: its CRC, the header letters, mapper and
// sizes from `facts` (or "H..." and zeros when there are none), two unknown
// sample CRCs and the name.
std::string catalogueLine(std::uint32_t crc, const HeaderFacts* facts, const std::string& name);

// The same with the letters, mapper and sizes of header facts.
std::string catalogueLineOf(std::uint32_t crc, const InesFacts& header, const std::string& name);

}  // namespace importer
