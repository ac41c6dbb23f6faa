// The progress line on a terminal, drawn on standard error.
#include "core/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "platform/console.h"
#include "platform/fs.h"

using Clock = std::chrono::steady_clock;

struct Progress {
    std::FILE* realOut = nullptr;
    std::FILE* realErr = nullptr;
    ProgressTiming timing;
    Clock::time_point start;
    Clock::time_point nextDraw;
    std::uint64_t files = 0;
    std::vector<std::string> folders;  // below the start folder
    bool shown = false;
};

namespace {

constexpr const char* kEraseLine = "\r\033[K";  // to the line's start, then clear to its end
constexpr std::size_t kDefaultColumns = 80;

std::uint64_t elapsedMs(const Progress& p, Clock::time_point now) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - p.start).count());
}

void erase(Progress& p) {
    if (!p.shown) return;
    std::fputs(kEraseLine, p.realErr);
    std::fflush(p.realErr);
    p.shown = false;
}

std::string currentFolder(const Progress& p) {
    std::string path = ".";
    for (const std::string& name : p.folders) path = platform::joinPath(path, name);
    return path;
}

void draw(Progress& p, Clock::time_point now) {
    // What the run wrote before is on the screen before the line.
    std::fflush(p.realOut);
    const int columns = platform::terminalColumns(p.realErr);
    const std::string line = formatProgressLine(p.files, elapsedMs(p, now), currentFolder(p),
                                                columns > 0 ? static_cast<std::size_t>(columns) : kDefaultColumns);
    // Written over the old line, then the rest of the old line cleared:
    // no blank moment, so no flicker.
    std::fprintf(p.realErr, "\r%s\033[K", line.c_str());
    std::fflush(p.realErr);
    p.shown = true;
    p.nextDraw = now + std::chrono::milliseconds(p.timing.intervalMs);
}

// Before everything the run writes while the line may be shown.
void beforeWrite(void* state) { erase(*static_cast<Progress*>(state)); }

// Keeps the last `room` bytes of `text`, not starting inside a UTF-8 sequence.
std::string tail(const std::string& text, std::size_t room) {
    std::size_t from = text.size() - room;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return text.substr(from);
}

}  // namespace

ProgressTiming progressTiming() {
    ProgressTiming timing;
    if (const char* ms = std::getenv("YORBNES_TEST_PROGRESS_MS")) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(ms, &end, 10);
        if (*ms && !*end) timing.delayMs = timing.intervalMs = value;
    }
    return timing;
}

std::string formatProgressLine(std::uint64_t files, std::uint64_t elapsedMs, const std::string& folder,
                               std::size_t columns) {
    const std::uint64_t seconds = elapsedMs / 1000;
    char head[96];
    std::snprintf(head, sizeof head, "%llu file%s handled, %llu:%02llu, in ", static_cast<unsigned long long>(files),
                  files == 1 ? "" : "s", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    std::string shown = folder;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';

    const std::size_t width = columns > 0 ? columns - 1 : 0;
    std::string line = head;
    if (line.size() + shown.size() <= width) return line + shown;
    const std::string ellipsis = "...";
    if (line.size() + ellipsis.size() < width) return line + ellipsis + tail(shown, width - line.size() - ellipsis.size());
    line.resize(std::min(line.size(), width));
    return line;
}

void startProgress(RunContext& ctx, ProgressTiming timing) {
    if (ctx.progress || ctx.options.quiet || !platform::isTerminal(ctx.err.stream())) return;
    // Without the sequences that erase it the line would not go away: the
    // run goes on as without a terminal.
    if (!platform::enableTerminalSequences(ctx.err.stream())) return;
    Progress* p = new Progress;
    p->realOut = ctx.out.stream();
    p->realErr = ctx.err.stream();
    p->timing = timing;
    p->start = Clock::now();
    p->nextDraw = p->start + std::chrono::milliseconds(timing.delayMs);
    // Standard output needs the erasing only when its lines reach the screen.
    if (platform::isTerminal(ctx.out.stream())) ctx.out.watch(beforeWrite, p);
    ctx.err.watch(beforeWrite, p);
    ctx.progress = p;
}

void stopProgress(RunContext& ctx) {
    Progress* p = ctx.progress;
    if (!p) return;
    ctx.out.watch(nullptr, nullptr);
    ctx.err.watch(nullptr, nullptr);
    std::fflush(p->realOut);
    erase(*p);
    delete p;
    ctx.progress = nullptr;
}

void progressFileHandled(RunContext& ctx) {
    Progress* p = ctx.progress;
    if (!p) return;
    ++p->files;
    const Clock::time_point now = Clock::now();
    if (now >= p->nextDraw) draw(*p, now);
}

void progressEnterFolder(RunContext& ctx, const std::string& name) {
    if (ctx.progress) ctx.progress->folders.push_back(name);
}

void progressLeaveFolder(RunContext& ctx) {
    if (ctx.progress && !ctx.progress->folders.empty()) ctx.progress->folders.pop_back();
}
