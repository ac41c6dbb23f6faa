// The header data: for each known image that has a canonical headered form,
// the CRC of that form and, where one was rebuilt and verified, the header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/header_table.h"
#include "db/ines.h"
#include "platform/sha1.h"

struct RunContext;

// Parses header data into `table`. The form is fixed: one line per image,
// "<identity crc> <headered crc> <header> <sha-1> [s]", the CRCs as 8, the
// header as 32 and the SHA-1 of the canonical headered image as 40
// lower-case hexadecimal digits, the header "-" for no verified header, "s"
// after the SHA-1 for a searched header, one space between the fields. A
// line that ends after the header is of the older form and still read
// (without a SHA-1). On a line that is not of this form, writes
// "<source>: line <n>: <what>" to `err` and returns false.
bool parseHeaderData(std::string_view text, const std::string& source, HeaderTable& table, std::FILE* err);

// Loads the header data of the data set in use (db/dataset.h), else the built-in data
// (db/builtin.h). False (after the line above) when the data cannot be read
// or parsed. An override whose lines are not those of the catalogue loaded
// in ctx.table is named on standard error and not used: the table is then
// empty.
bool loadHeaderTable(RunContext& ctx);

// The record of the image with this identity CRC, or nullptr.
const HeaderRecord* findHeaderRecord(const HeaderTable& table, std::uint32_t identityCrc);

// The SHA-1 of the record's canonical header followed by the image's data
// (behind whatever header it carries): equal to the record's SHA-1 when the
// data is the canonical image's.
platform::Sha1Digest canonicalSha1(const HeaderRecord& record, const std::uint8_t* data, std::size_t length);

// The record's line in the header data's form (without its line feed), the
// one parseHeaderData reads back as the same record.
std::string headerDataLine(const HeaderRecord& record);

// The facts a catalogue line states: mirroring, battery, trainer and
// four-screen from its letters, the mapper and the PRG and CHR counts.
// Nothing when it states none (a PRG count of 000, or fields not of the form).
std::optional<InesFacts> catalogueFacts(std::string_view line);
