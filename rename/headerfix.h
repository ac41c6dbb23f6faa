// Header repair: gives an image its canonical header, proving the new file
// right before it replaces the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/ines.h"
#include "platform/fs.h"
#include "platform/sha1.h"

struct RunContext;

// One repair to make.
struct HeaderRepair {
    std::string fileName;         // in the current folder: the image file, or the archive holding it
    std::string path;             // the same from the start folder, for the log
    bool zipped = false;          // the image is the one image member of the archive `fileName`
    const std::uint8_t* image = nullptr;  // the image as read, header included unless headerless
    std::size_t length = 0;
    bool headerless = false;
    std::uint32_t identityCrc = 0;  // of the data behind the header (the whole image when headerless)
    InesHeader header{};            // the canonical header
    std::uint32_t headeredCrc = 0;  // the CRC the repaired image must have
    // The file the image was read from, as the descriptor it was read
    // through showed it: only that file is replaced.
    std::optional<platform::FileIdentity> readIdentity;
    // The SHA-1 the repaired image must have, where the header data gives it.
    std::optional<platform::Sha1Digest> sha1;
};

// Makes the repair, once the new image is proven: by its CRC, and by its
// SHA-1 where the header data gives one. A plain file gets its new content through a temporary
// file beside it, read back and checked; an archive is rebuilt the same way,
// in its own form (see rebuildArchive). The repair is recorded in NESHeaderLog.txt (beside the collection)
// before it is put in place, and put in place only while the file is still
// the one that was read. On success returns true; on any failure the
// original stays as it was, and `why` says what went wrong. When the log
// cannot be written this is said once on standard error and no repair is
// made from then on.
bool repairHeader(RunContext& ctx, const HeaderRepair& repair, std::string& why);

// The new image: the header, then the data behind the old header (the whole
// old image when it had none).
std::vector<std::uint8_t> repairedImage(const HeaderRepair& repair);

// The archive `archivePath`, whose bytes are `raw`, rebuilt with its first
// image member holding `content`, in the archive's own form (see
// zip::rebuildWithImage): its directory as our own reader lists it, the image
// member the one the scan takes. Empty with `why` set when the archive is of
// a form that cannot be rebuilt faithfully.
std::vector<std::uint8_t> rebuildArchive(RunContext& ctx, const std::string& archivePath, const std::string& raw,
                                         const std::vector<std::uint8_t>& content, std::string& why);
