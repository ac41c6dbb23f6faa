// The 7z archive reader, over libarchive's 7-Zip format reader.
#pragma once

#include <memory>

#include "archive/archive.h"

// The format table's opening of a 7z archive: its header read; nullptr with
// `failure` filled (or, out of memory, not).
std::unique_ptr<ArchiveReader> openSevenZipReader(ArchiveFile file, ArchiveFailure& failure);
