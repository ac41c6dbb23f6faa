// The ZIP writer: the compressors members are packed with, the fields
// records are written in, and the rebuild of an archive with one member's
// new content, in the archive's own form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_read.h"

namespace zip {

// ----- compressors ----------------------------------------------------------------

// Raw deflate of `data` (no zlib header or trailer) at zlib's `level`, as
// method 8 stores it.
bool deflateRaw(const std::vector<std::uint8_t>& data, int level, std::vector<std::uint8_t>& out);

// One Zstandard frame of `data` at `level` that states its content size, as
// method 93 stores it.
bool zstandardFrame(const std::vector<std::uint8_t>& data, int level, std::vector<std::uint8_t>& out);

// ----- fields appended at the end of a record being written -------------------------

inline void push16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.resize(out.size() + 2);
    put16(out.data() + out.size() - 2, v);
}

inline void push32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    put32(out.data() + out.size() - 4, v);
}

// ----- the rebuild --------------------------------------------------------------------

// A member as the archive's directory lists it: its decoded record (the
// stored name left empty, as the directory it pointed into is not kept) and
// whether it is the image; after a rebuild, the same as the new archive
// lists it.
struct ListedMember : ZipEntry {
    bool image = false;  // the member that gets the new content
};

// An archive's directory as read: its members in their order, and where
// its end record says the directory lies.
struct Listing {
    std::vector<ListedMember> members;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t totalEntries = 0;
    bool zip64 = false;  // its end record is a ZIP64 one (the members need not be listed)
};

// Takes the unpacked data of the member at `index` (in the listing's
// order); false with `why` set when it cannot.
using TakeMember = std::function<bool(std::size_t index, std::vector<std::uint8_t>& data, std::string& why)>;

// Unpacks the members `wanted` marks (in the listing's order) and hands each
// to `take`, in that order; false with `why` set when the archive or one of
// them cannot be read, or `take` refused one.
using UnpackMembers =
    std::function<bool(const std::vector<bool>& wanted, const TakeMember& take, std::string& why)>;

// A rebuilt archive, or why it could not be rebuilt.
struct Rebuilt {
    std::vector<std::uint8_t> bytes;    // empty when it could not be
    std::string why;
    std::vector<ListedMember> members;  // as the new archive's directory lists them
};

// The archive whose bytes are `raw` and whose directory is `listing`,
// rebuilt with its image member holding `content`. A TorrentZip archive
// (its comment states its directory's CRC) is rebuilt in that form: members
// sorted by their lower-cased names, each deflated at zlib's best
// compression with the form's fixed records (a member already in the form
// keeps its bytes; any other is unpacked through `unpack`), and the comment
// stating the new directory's CRC. Any other archive keeps every other
// member, the directory's records and the comment as they were, and its
// image member's name, time stamp and extra fields; the image is compressed
// anew with Zstandard when it was so, else deflated. Nothing when the
// archive is of a form that cannot be rebuilt faithfully (a ZIP64 archive
// among them: it is only read).
Rebuilt rebuildWithImage(const std::string& raw, const Listing& listing, const std::vector<std::uint8_t>& content,
                         const UnpackMembers& unpack);

}  // namespace zip
