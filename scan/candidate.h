// Candidate files: which files of a folder are read as images, and the
// value each image read is handed on as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/sha1.h"

struct RunContext;
struct RunOptions;

// One image the walk has read, as identification hands it to the handler
// of the mode (the rename engine, the header check, the scan listing), one
// call for each. A plain file yields one candidate; an archive one for each
// image member it is read for (the first, where the archive policy unpacks
// one).
struct Candidate {
    // Where it came from: `fileName` names the file of the current folder,
    // the plain image or the archive holding it, and `memberName` the
    // archive's member (its name up to the first NUL).
    std::string fileName;
    bool fromArchive = false;
    std::string memberName;

    // Its bytes, header included unless `headerless`; null while a plain
    // file is still to be read. They live in the run's image buffer or the
    // read-ahead's, and are valid while the candidate is handled. Where the
    // mode hands on no more of an image than its header and CRC, only the
    // header may be there (see keepsWholeImages).
    const std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    bool headerless = false;

    // Which file the bytes were read from, taken on the descriptor they were
    // read through: a move or a repair changes only that file.
    std::optional<platform::FileIdentity> readIdentity;
    // Whether `fileName` itself is a symbolic link, where that was looked at
    // already (as a file read ahead was found still the one read).
    std::optional<bool> isLink;

    // The identity CRC: of the data behind the header, or of the whole image
    // when headerless. Set before the candidate is handed on; `crcTaken`
    // when it was taken while reading (an archive member checked against
    // its directory CRC, or the read-ahead), so identification need not
    // take it again.
    std::uint32_t identityCrc = 0;
    bool crcTaken = false;

    // Where a read-ahead worker took it for the export: the SHA-1 of the
    // header data's canonical header for the identity CRC followed by the
    // data behind the image's header (db/header_data.h canonicalSha1).
    std::optional<platform::Sha1Digest> canonicalSha1;

    // A plain image read whole, as handed to the rename engine: the CRC-32
    // of its header, from which and the identity CRC the undo journal takes
    // the whole-file CRC of its move without reading it again.
    std::optional<std::uint32_t> headerCrc;
    // An archive read whole, in a run that records the CRC-32 of each file
    // it moves: that CRC, of the file its readIdentity names.
    std::optional<std::uint32_t> fileCrc;
};

// Whether a run of these options may move or rewrite files of the
// collection (the moving modes and the header repair).
bool changesCollection(const RunOptions& options);
// Whether a run of these options moves the files it reads, each recorded in
// the undo journal with the size and CRC-32 of the whole file (not where the
// header check or its repair may rewrite an image's file first).
bool recordsWholeFileCrcs(const RunOptions& options);

// Reads one file of the current directory (`length` from the listing) up to
// identification: the candidate of its image, or nothing when the file is
// no candidate or its archive was reported or passed over.
std::optional<Candidate> readCandidate(RunContext& ctx, const std::string& name, std::uint64_t length);

// Handles one file of the current directory: reads it, and identifies and
// hands on the image it yields.
void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length);
