// The header data and the tally of the header check, as the run context
// holds them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rows.h"
#include "platform/sha1.h"

// One line of the header data: a known image's identity CRC (of the data
// behind the header), the CRC of its canonical headered form (header and
// data), the canonical header itself when a rebuilt or searched one was
// verified against that CRC, and the SHA-1 of the canonical headered form
// (lines of the older form have none).
struct HeaderRecord {
    std::uint32_t identityCrc = 0;
    std::uint32_t headeredCrc = 0;
    bool verified = false;  // `header` holds the canonical header
    std::array<std::uint8_t, 16> header{};  // the same type as InesHeader (db/ines.h)
    bool hasSha1 = false;
    platform::Sha1Digest sha1{};
    // The header was found by searching the headers such images carry, not
    // rebuilt from facts: only its SHA-1 proves it.
    bool searched = false;
    friend bool operator==(const HeaderRecord&, const HeaderRecord&) = default;
};

// The header data, sorted by identity CRC.
struct HeaderTable {
    Rows<HeaderRecord> records;
    bool loaded = false;
};

// What the header check finds an image's header to be.
enum class HeaderClass {
    Canonical,     // header and data are the canonical headered image
    Consistent,    // an iNES 1.0 header that agrees with the canonical facts, nothing else set
    Wrong,         // a header whose facts disagree
    Junk,          // an iNES 1.0 header with stray bytes in 7 to 15
    Headerless,    // no header at all: the whole file is a known image's data
    Unverifiable,  // known, but neither a verified header nor facts to compare with
    Unknown,       // not in the catalogue
};
inline constexpr int kHeaderClassCount = 7;

// Counts and report lines of one header check run.
struct HeaderTally {
    std::array<int, kHeaderClassCount> counts{};
    int repaired = 0;     // images given their canonical header
    int notRepaired = 0;  // images of a repairable class that `fix` left without their canonical header
    std::string report;   // the NESHeaders.txt lines, written once at the end
};
