// Archives as a run reads them: the archive floor's readers, with each
// failure they return told on the console ("Error in zipfile", and a line
// of its kind) and in Yorb_ZIP.txt (the library's detail line, then the
// reason). On a worker reading ahead nothing is said: the main thread reads
// the archive again and tells it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/zip_read.h"

struct RunContext;

// The console's second line for an archive that cannot be read, by kind.
inline constexpr const char* kArchiveFilesystemCorrupt = "Your filesystem seems to be corrupt, please check it";
inline constexpr const char* kArchiveCorrupt = "The zipfile seems to be corrupt, please check it";
inline constexpr const char* kArchiveNotSupported = "The format of this zipfile is not supported, please recompress it";

// Tells `failure` of the archive `path`, when there is one. The log is
// opened by the first failure told in a run; the detail line, when there
// is one, goes right above the failure's own line. The candidate is
// counted as unreadable once, however many failures it has.
void reportArchiveFailure(RunContext& ctx, const std::string& path, const ArchiveFailure& failure);

// The archive floor's calls, each failure told as it comes back.
std::unique_ptr<ArchiveReader> openArchive(RunContext& ctx, const std::string& path);
const ArchiveMember* nextMember(RunContext& ctx, ArchiveReader& archive);
int readMember(RunContext& ctx, ArchiveReader& archive, std::uint8_t* destination,
               std::optional<std::uint32_t>* crcBehindHeader);
// Read into the worker's image buffer on a worker; on the main thread into
// a buffer of its own, so that its image buffer grows as without counting.
std::optional<std::uint32_t> countedMemberCrc(RunContext& ctx, ArchiveReader& archive);

// Frees what the calling thread keeps between archives. A reading thread
// calls it before it ends.
void releaseArchiveScratch();

// A ZIP archive's reader with its records, for the writer's side, its
// failure told.
std::unique_ptr<ZipReader> openZip(RunContext& ctx, const std::string& path);
