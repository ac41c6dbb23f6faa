// libFuzzer harness for the 7z reader: arbitrary bytes as a .7z archive,
// walked through the archive interface as the candidate rules walk it (a
// survey that counts every image member, then each member unpacked into a
// buffer of exactly its claimed size, up to a cap), so AddressSanitizer sees
// any byte written or read outside it. Seed it with archives made by
// tests/make-archives.sh.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "scan/archive.h"

namespace {

constexpr std::uint64_t kBufferCap = 8u << 20;  // members claiming more are only walked

struct Harness {
    std::string path;
    RunContext ctx;

    Harness() {
        char folder[] = "/tmp/yorbnes-7z-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        path = std::string(folder) + "/input.7z";
        ctx.startDir = folder;
        ctx.programDir = std::string(folder) + "/";
        ctx.out = std::fopen("/dev/null", "w");
        ctx.zipLog.reset(std::fopen("/dev/null", "w"));
        if (!ctx.out || !ctx.zipLog) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    std::FILE* f = std::fopen(h.path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    std::unique_ptr<ArchiveReader> archive = openArchive(h.ctx, h.path);
    if (!archive) return 0;
    while (archive->next(h.ctx)) archive->countedCrc(h.ctx);
    archive->rewind(h.ctx);
    while (const ArchiveMember* member = archive->next(h.ctx)) {
        if (member->size > kBufferCap) continue;
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[member->size ? member->size : 1]);
        std::optional<std::uint32_t> crc;
        archive->read(h.ctx, buffer.get(), &crc);
    }
    return 0;
}
