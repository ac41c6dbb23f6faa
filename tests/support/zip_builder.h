// The tests build their ZIP archives with the project's own ZIP writer.
#pragma once

#include "support/support.h"
#include "tools/zipwriter/zip_builder.h"

namespace test {
using zipw::bytesOf;
using zipw::deflateRaw;
using zipw::joined;
using zipw::skippableFrame;
using zipw::zstandardFrame;
using zipw::zstandardFrameWithWindow;
using zipw::storedDeflateStream;
using zipw::truncated;
using zipw::ZipBuilder;
using zipw::ZipEndFields;
using zipw::ZipMember;
using zipw::zip64Extra;
using zipw::Zip64EndFields;
using zipw::zip64LikeInfoZip;
using zipw::zip64LikePython;
using zipw::zip64LikeStreamingWriter;
}  // namespace test
