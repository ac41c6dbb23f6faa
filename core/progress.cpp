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
    std::FILE* out = nullptr;  // forwarding streams handed to the run; null where not used
    std::FILE* err = nullptr;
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
    for (const std::string& name : p.folders) path += platform::kSeparator + name;
    return path;
}

void draw(Progress& p, Clock::time_point now) {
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

// Everything the run writes while the line may be shown passes here.
void forward(Progress& p, std::FILE* real, const char* data, std::size_t length) {
    erase(p);
    std::fwrite(data, 1, length, real);
    std::fflush(real);
}
void forwardOut(void* state, const char* data, std::size_t length) {
    Progress& p = *static_cast<Progress*>(state);
    forward(p, p.realOut, data, length);
}
void forwardErr(void* state, const char* data, std::size_t length) {
    Progress& p = *static_cast<Progress*>(state);
    forward(p, p.realErr, data, length);
}

void closeStreams(Progress& p) {
    if (p.out) std::fclose(p.out);  // flushes what it still holds, through forward()
    if (p.err) std::fclose(p.err);
    p.out = p.err = nullptr;
}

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
    if (ctx.progress || ctx.options.quiet || !platform::isTerminal(ctx.err)) return;
    Progress* p = new Progress;
    p->realOut = ctx.out;
    p->realErr = ctx.err;
    p->timing = timing;
    p->start = Clock::now();
    p->nextDraw = p->start + std::chrono::milliseconds(timing.delayMs);
    // Standard output needs the erasing only when its lines reach the screen.
    const bool wrapOut = platform::isTerminal(ctx.out);
    p->err = platform::openForwardingStream(forwardErr, p, false);
    if (wrapOut) p->out = platform::openForwardingStream(forwardOut, p, true);
    if (!p->err || (wrapOut && !p->out)) {
        closeStreams(*p);
        delete p;
        return;  // no line, the run goes on as without a terminal
    }
    if (wrapOut) {
        std::fflush(ctx.out);
        ctx.out = p->out;
    }
    ctx.err = p->err;
    ctx.progress = p;
}

void stopProgress(RunContext& ctx) {
    Progress* p = ctx.progress;
    if (!p) return;
    ctx.out = p->realOut;
    ctx.err = p->realErr;
    closeStreams(*p);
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
