// The header check of one image: which class its header is in, and how it
// differs from what it should be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/header_table.h"
#include "db/ines.h"

struct RunContext;
struct RomEntry;

// What the check knows of one image.
struct HeaderSubject {
    const std::uint8_t* image = nullptr;  // the file's bytes, header included unless headerless
    std::size_t length = 0;
    std::uint32_t identityCrc = 0;        // CRC of the data behind the header (the whole file when headerless)
    bool headerless = false;
    const RomEntry* entry = nullptr;      // its catalogue line, or nullptr when unknown
    const HeaderRecord* record = nullptr; // its header data line, or nullptr
};

struct HeaderVerdict {
    HeaderClass headerClass = HeaderClass::Unknown;
    std::string details;  // the differences, or the stray bytes of a junk header
    bool searchedMeasure = false;  // measured against a searched canonical header
};

// Decides the class of one image's header. Without a verified canonical
// header the facts of the catalogue line are the measure.
HeaderVerdict classifyHeader(const HeaderSubject& subject);

// Looks the image up in the catalogue and the header data, then classifies it.
HeaderVerdict checkImageHeader(const RunContext& ctx, HeaderSubject& subject);

// The class as the report names it ("canonical", "wrong", ...).
const char* headerClassName(HeaderClass c);

// The verified canonical header the image can be given, or nothing.
std::optional<InesHeader> canonicalHeader(const HeaderSubject& subject);

// Whether a header check with `fix` (and `nes2`) repairs an image of this class.
bool repairIsDue(const RunContext& ctx, const HeaderSubject& subject, HeaderClass c);
