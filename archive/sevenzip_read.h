// The 7z archive reader, over libarchive's 7-Zip format reader.
#pragma once

#include <memory>
#include <string>

#include "archive/archive.h"

// Opens a 7z archive and reads its header; nullptr after reporting why.
std::unique_ptr<ArchiveReader> openSevenZip(RunContext& ctx, const std::string& path);
