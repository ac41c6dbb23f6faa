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
#include "tools/generator/header_lines.h"
#include "tools/generator/zipwriter.h"

namespace gen {

// The header an image of the catalogue is given.
enum class HeaderForm {
    Ines1,      // an iNES 1.0 header stating the line's facts (the default without header data)
    Canonical,  // the verified canonical header of the header data (the default with it)
    Wrong,      // an iNES 1.0 header with a wrong mapper, mirroring or battery
    Junk,       // the iNES 1.0 header with a ripper's signature in bytes 7 to 15
    None,       // no header at all
};
constexpr int kHeaderFormCount = 5;
const char* headerFormName(HeaderForm form);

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
    bool zstandard = false;        // archive members Zstandard-compressed instead of deflated
    unsigned multiShare = 0;       // of the zipped images, those packed two to four to an archive
    std::string manifest;          // when set: one line per file written
    bool caseTwins = false;        // names in a folder may differ only by letter case
    // Headers, as shares of the images of the catalogue (copies included):
    std::string headerData;         // a YorbNES.hdr whose canonical headers the images get by default
    // With headerData: the same header data with, for each line whose canonical header the
    // images get, the SHA-1 of the canonical image as generated (every image of a line then
    // holds the same data, as copies of one dump do).
    std::string headerOutput;
    unsigned wrongHeaderShare = 0;  // a header stating a wrong fact
    unsigned junkHeaderShare = 0;   // a signature in bytes 7 to 15
    unsigned ines1HeaderShare = 0;  // the iNES 1.0 header (without header data every image has one)
    unsigned headerlessShare = 0;   // no header
};

struct GenSummary {
    std::size_t plain = 0, zipped = 0, duplicates = 0, unknown = 0, other = 0, damaged = 0, skipped = 0;
    std::size_t headers[kHeaderFormCount] = {};  // images of the catalogue by the header they were given
};

// Sizes the program can identify: 16,400 to 3,672,064 bytes, header included.
constexpr std::size_t kMinImage = 16400;
constexpr std::size_t kMaxImage = 3672064;

// The image for a catalogue line: an iNES header from the line's letters,
// mapper and sizes, and pseudo-random data from `seed` whose CRC-32 is the
// line's. A line without sizes (PRG 000) gets a plausible size drawn from `seed`.
Bytes makeImage(const CatalogueLine& line, std::uint64_t seed);

// The same data with the header of `form`. `canonical`, when given, is the
// line's verified canonical header: the image is sized by it, and the
// iNES 1.0 forms state its facts.
Bytes makeImage(const CatalogueLine& line, std::uint64_t seed, HeaderForm form, const CanonicalHeader* canonical);

// The line's canonical header when the header data holds one and it proves
// out for an image of the size it states; nullptr otherwise.
const CanonicalHeader* provenCanonical(const CatalogueLine& line, const CanonicalHeaders& headers);

// Writes the collection into options.folder, which must be missing or
// empty. False with `error` set when something cannot be written.
bool generateCollection(const GenOptions& options, const std::vector<CatalogueLine>& catalogue,
                        GenSummary& summary, std::string& error);

}  // namespace gen
