// Canonical headers rebuilt from the header database's facts, each proven
// by the CRC of the image's headered twin.
#pragma once

#include <cstdint>

#include "db/import.h"
#include "db/ines.h"

namespace importer {

// The header facts the database states for an image, as NES 2.0 header
// fields; false when they cannot make a header (no mapper or one above 4095,
// no PRG size or one that is neither whole 16 KiB units nor has an exponent
// form, a CHR size likewise). An empty controller type gives the standard
// controllers (1), an empty submapper 0.
bool statedHeaderFacts(const HeaderFacts& facts, InesFacts& header);

// A header rebuilt for an image and proven by its headered twin's CRC.
struct RebuiltHeader {
    bool verified = false;
    InesHeader header{};
    HeaderVariation how = kVariedNone;
    HeaderField varied[2] = {kVariableFieldCount, kVariableFieldCount};  // fields other than the timing that differ
    bool timingVaried = false;
};

// Rebuilds the canonical header of an image of `dataLength` bytes whose
// data has CRC `identityCrc` and which, with its header, has CRC
// `headeredCrc`. Tries the stated facts, then each field of HeaderField
// varied alone over the values it can take, then every two of them, each
// with every timing (the stated one first); the first header that verifies
// wins (crc32_combine(crc32(header), identityCrc,
// dataLength) == headeredCrc). Not verified when none does.
RebuiltHeader rebuildHeader(const HeaderFacts& facts, std::uint32_t identityCrc, std::uint64_t dataLength,
                            std::uint32_t headeredCrc);

}  // namespace importer
