// libFuzzer harness for the ZIP reader: arbitrary bytes as an archive, every
// entry's first bytes read for the CRC behind its header, and every entry
// unpacked into a buffer of exactly its claimed size (up to a cap), so
// AddressSanitizer sees any byte written or read outside it. The seed
// corpus comes from zip_fuzz_seeds (seeds.cpp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive/zip_archive.h"
#include "harness.h"
#include "scan/archive_report.h"

namespace {

// Entries claiming more are only walked, not unpacked. Deflate expands at
// most about 1032:1, so no deflated input of the fuzzer's lengths (a few KiB)
// can fill more; a Zstandard frame can claim far more in a few bytes, and
// is then cut off by the buffer's end, which is what the reader must meet
// safely. A larger cap only costs time (ASan maps and poisons every big
// buffer).
constexpr std::uint32_t kBufferCap = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzHarness h("input.zip");
    h.write(data, size);

    // Each failure is told as the program tells it, so that the report's
    // formatting of what the reader returns is run too.
    ArchiveFailure failure;
    auto tell = [&] {
        reportArchiveFailure(h.ctx, h.path, failure);
        failure = {};
    };
    ArchiveFile file;
    if (!openArchiveFile(h.ctx, h.path, file, failure)) return 0;
    std::unique_ptr<ZipArchive> archive = openZipArchive(std::move(file), failure);
    tell();
    if (!archive) return 0;
    while (const ZipEntry* entry = nextZipEntry(*archive, failure)) {
        zipCrcBehindHeader(*archive, *entry);
        if (entry->uncompressedSize > kBufferCap) continue;
        // Exactly the claimed size (one byte for an empty entry), uninitialised.
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[entry->uncompressedSize ? entry->uncompressedSize : 1]);
        readZipEntry(*archive, *entry, buffer.get(), failure);
        tell();
    }
    tell();
    closeZip(std::move(archive));
    return 0;
}
