// libFuzzer harness for the 7z reader: arbitrary bytes as a .7z archive,
// walked through the archive interface as the candidate rules walk it (a
// survey that counts every image member, then each member unpacked into a
// buffer of exactly its claimed size, up to a cap), so AddressSanitizer sees
// any byte written or read outside it. Seed it with archives made by
// tests/make-archives.sh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "harness.h"
#include "scan/archive_report.h"

namespace {

constexpr std::uint64_t kBufferCap = 8u << 20;  // members claiming more are only walked

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzHarness h("input.7z");
    h.write(data, size);

    std::unique_ptr<ArchiveReader> archive = openArchive(h.ctx, h.path);
    if (!archive) return 0;
    while (nextMember(h.ctx, *archive)) countedMemberCrc(h.ctx, *archive);
    archive->rewind();
    while (const ArchiveMember* member = nextMember(h.ctx, *archive)) {
        if (member->size > kBufferCap) continue;
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[member->size ? member->size : 1]);
        std::optional<std::uint32_t> crc;
        readMember(h.ctx, *archive, buffer.get(), &crc);
    }
    return 0;
}
