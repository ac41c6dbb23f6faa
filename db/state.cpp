// The collection state file YorbNES.db and the have-list fallback.
#include "db/state.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/output.h"
#include "db/catalogue.h"
#include "platform/fs.h"

namespace {

constexpr std::int8_t kCounterLimit = 127;  // 8-bit counters stop here instead of wrapping
constexpr int kHaveLineLimit = 199;         // have-list lines are read in pieces this long

// Marks entries from the state file; false when it is absent or unusable.
bool loadStateFile(RunContext& ctx) {
    FilePtr f(openOutputFile(ctx, profile::kStateFile, "rb"));
    if (!f) {
        std::fprintf(ctx.out, "Unable to open %s\n", profile::kStateFile);
        return false;
    }
    unsigned char head[8];
    if (std::fread(head, 1, 4, f.get()) != 4 || std::memcmp(head, "YORB", 4) != 0) return false;
    if (std::fread(head + 4, 1, 4, f.get()) != 4 || head[7] != profile::kSystemType) return false;
    unsigned char word[4];
    while (std::fread(word, 1, 4, f.get()) == 4) {
        std::uint32_t crc = (std::uint32_t(word[0]) << 24) | (std::uint32_t(word[1]) << 16) |
                            (std::uint32_t(word[2]) << 8) | word[3];
        int index = lookupCrc(ctx, crc);
        if (index >= 0) ctx.haveFlags[static_cast<std::size_t>(index)] = 1;
    }
    return true;
}

// Marks entries from the have list, names in table order.
void loadHaveList(RunContext& ctx) {
    FilePtr f(openOutputFile(ctx, "NESHave", "r"));
    if (!f) return;
    char buf[kHaveLineLimit + 1];
    int resume = 0;
    const int n = ctx.table.size();
    while (std::fgets(buf, sizeof buf, f.get())) {
        std::size_t len = std::strlen(buf);
        // A list written on Windows: "\r\n" reads as "\n" before the rules
        // below count the line's characters.
        if (len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n') {
            buf[len - 2] = '\n';
            buf[--len] = '\0';
        }
        if (static_cast<unsigned char>(buf[0]) <= ' ') continue;
        if (len <= 2) continue;
        if (buf[len - 1] == '\n') buf[--len] = '\0';
        if (buf[len - 1] == '\r') buf[--len] = '\0';  // its "\n" is the next piece
        const std::string_view name(buf, len);
        for (int i = resume; i < n; ++i) {
            if (ctx.table.entries[static_cast<std::size_t>(i)].name() == name) {
                ctx.haveFlags[static_cast<std::size_t>(i)] = 1;
                resume = i;
                break;
            }
        }
    }
}

}  // namespace

void loadCollectionState(RunContext& ctx) {
    if (ctx.options.nodb) {
        if (!ctx.options.quiet) std::fprintf(ctx.out, "NODB specified, ignoring %s\n", profile::kStateFile);
    } else if (loadStateFile(ctx)) {
        if (!ctx.options.quiet && !ctx.options.messExport)
            std::fprintf(ctx.out, "Found %s.db, Ignoring %s\n", profile::kProgramName, "NESHave");
        return;
    }
    loadHaveList(ctx);
}

void recordCopy(RunContext& ctx, int index) {
    if (index < 0 || index >= ctx.table.size()) return;
    auto& have = ctx.haveFlags[static_cast<std::size_t>(index)];
    auto& copies = ctx.copyCounts[static_cast<std::size_t>(index)];
    if (have < kCounterLimit) ++have;
    if (copies < kCounterLimit) ++copies;
}

void saveCollectionState(RunContext& ctx) {
    if (ctx.options.nodb || ctx.options.dryRun) return;
    // Written beside the old file and renamed over it when complete, so
    // that a run ended half-way or a full disk leaves the old state whole.
    // A state file that cannot be written at all (a read-only file, say)
    // is left as it is; the user is told, as the have report has already
    // said what they have.
    platform::ReplacedFile file;
    if (!openReplacedFile(ctx, profile::kStateFile, file)) {
        const int error = errno;
        if (outputPath(ctx, profile::kStateFile).empty())
            reportWriteFailure(ctx, profile::kStateFile, ENAMETOOLONG, false);
        else
            reportWriteFailure(ctx, file.target(), error, file.hadOldFile());
        return;
    }
    const unsigned char head[8] = {'Y', 'O', 'R', 'B', 0, 0, 0, profile::kSystemType};
    std::fwrite(head, 1, sizeof head, file.stream());
    for (std::size_t i = 0; i < ctx.haveFlags.size(); ++i) {
        if (ctx.haveFlags[i] == 0) continue;
        const std::uint32_t crc = ctx.table.entries[i].crc;
        const unsigned char word[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                       static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        std::fwrite(word, 1, sizeof word, file.stream());
    }
    closeReplacedFile(ctx, file);
}
