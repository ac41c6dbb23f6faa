// A synthetic collection: images that identify as catalogue entries, mixed
// with the things a real collection holds (odd names, archives, copies,
// unknown images, other files, a damaged archive, subfolders, a folder the
// walk must skip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/generator/catalogue_lines.h"
#include "tools/generator/zipwriter.h"

namespace gen {

// Shares are percentages of the images; `damaged` and `noscan` are counts.
struct GenOptions {
    std::size_t count = 50;  // images, duplicates and unknown ones included
    std::uint64_t seed = 1;
    std::string folder;
    unsigned zipShare = 30;        // images packed in a ZIP archive
    unsigned readmeShare = 30;     // archives that also hold a readme member
    unsigned duplicateShare = 8;   // images that repeat an earlier image
    unsigned unknownShare = 6;     // images the catalogue does not hold
    unsigned subdirShare = 20;     // images placed in subfolders
    unsigned junkShare = 10;       // files that are not NES images (extra to `count`)
    std::size_t damaged = 2;       // damaged archives (extra to `count`)
    std::size_t noscan = 2;        // images in a folder with a "_noscan.YorbNES" marker
    int level = 6;                 // deflate level
    std::string manifest;          // when set: one line per file written
};

struct GenSummary {
    std::size_t plain = 0, zipped = 0, duplicates = 0, unknown = 0, other = 0, damaged = 0, skipped = 0;
};

// Sizes the program can identify: 16,400 to 3,672,064 bytes, header included.
constexpr std::size_t kMinImage = 16400;
constexpr std::size_t kMaxImage = 3672064;

// The image for a catalogue line: an iNES header from the line's letters,
// mapper and sizes, and pseudo-random data from `seed` whose CRC-32 is the
// line's. A line without sizes (PRG 000) gets a plausible size drawn from `seed`.
Bytes makeImage(const CatalogueLine& line, std::uint64_t seed);

// Writes the collection into options.folder, which must be missing or
// empty. False with `error` set when something cannot be written.
bool generateCollection(const GenOptions& options, const std::vector<CatalogueLine>& catalogue,
                        GenSummary& summary, std::string& error);

}  // namespace gen
