// Placement of output files: logs and reports in the start folder, the state
// file beside the executable, the root folder as the last resort.
#include "core/output.h"

#include "core/context.h"
#include "platform/fs.h"

namespace {

constexpr std::size_t kPathLimit = 512;  // longer paths are refused, never cut

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// folder + name (+ ".txt" unless the name already holds it).
std::string textPath(std::string folder, std::string_view name) {
    if (folder.empty() || folder.back() != platform::kSeparator) folder += platform::kSeparator;
    folder += name;
    if (!contains(name, ".txt")) folder += ".txt";
    return folder;
}

std::FILE* openChecked(const std::string& path, const char* mode) {
    if (path.empty() || path.size() >= kPathLimit) return nullptr;
    return platform::openFile(path, mode);
}

}  // namespace

std::string outputPath(const RunContext& ctx, std::string_view name) {
    std::string path = contains(name, ".db") ? ctx.programDir + std::string(name) : textPath(ctx.startDir, name);
    return path.size() < kPathLimit ? path : std::string();
}

std::FILE* openOutputFile(RunContext& ctx, std::string_view name, const char* mode) {
    if (contains(name, ".db")) return openChecked(outputPath(ctx, name), mode);
    if (std::FILE* f = openChecked(outputPath(ctx, name), mode)) return f;
    const std::string fallback = textPath(std::string(1, platform::kSeparator), name);
    std::FILE* f = openChecked(fallback, mode);
    if (f) std::fprintf(ctx.err, "Using default log: %s\n", fallback.c_str());
    return f;
}
