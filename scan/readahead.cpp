// The read-ahead over one folder listing: a few workers claim items in
// listing order, never more than a small window ahead of the main thread,
// so that memory stays bounded by a few images per worker. The read hints
// go further ahead, bounded in files and in bytes, so that they cannot fill
// the system's cache either.
#include "scan/readahead.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "archive/zip_read.h"
#include "core/context.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "scan/archive_report.h"

namespace {

constexpr std::size_t kItemsPerWorker = 2;  // read ahead at most this many per worker
constexpr int kMostThreads = 64;
constexpr int kDefaultHints = 16;  // files hinted ahead (bench/README.md, cold runs)
constexpr int kMostHints = 1024;
// The most bytes hinted and not yet taken by the main thread, at least the
// largest file ever hinted (an archive read whole).
constexpr std::uint64_t kMostHintedBytes = std::uint64_t{32} << 20;
static_assert(kMostHintedBytes >= static_cast<std::uint64_t>(kWholeFileLimit));
// Files not looked at after one found in the cache.
constexpr std::size_t kSkippedWhileCached = 7;

// A number from `least` on in the environment variable `name`, at most `most`.
bool numberFromEnvironment(const char* name, long least, long most, int& number) {
    const char* text = std::getenv(name);
    if (!text) return false;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < least) return false;
    number = static_cast<int>(std::min(n, most));
    return true;
}

}  // namespace

// A worker's own context: the run's settings, its own image buffer, and no
// logs or counters. Its console keeps nothing but notes that it was written
// to: a candidate whose reading wrote anything is left to the main thread.
struct ReadAhead::Reader {
    RunContext ctx;
    std::FILE* console = nullptr;  // takes what reading writes, which nobody sees
    bool wrote = false;

    explicit Reader(const RunContext& run) {
        ctx.options = run.options;
        ctx.extensionList = run.extensionList;
        ctx.crcKey = run.crcKey;
        ctx.speculative = true;
        ctx.in = nullptr;
        openConsole();
    }
    ~Reader() { closeConsole(); }

    static void noteWrite(void* state) { static_cast<Reader*>(state)->wrote = true; }
    void openConsole() {
        console = platform::openDiscardingStream();
        ctx.out = ctx.err = console ? console : stderr;  // never written in practice
        ctx.out.watch(noteWrite, this);
        ctx.err.watch(noteWrite, this);
    }
    void closeConsole() {
        if (console) std::fclose(console);
        console = nullptr;
    }
    // True when reading the last candidate wrote nothing.
    bool silent() {
        const bool quiet = !wrote && !ctx.reported;
        wrote = false;
        return quiet;
    }
};


ReadAhead::ReadAhead(const RunContext& ctx, std::string folder, std::vector<Item> items, int workers, int hints)
    : ctx_(ctx), folder_(std::move(folder)), items_(std::move(items)), slots_(items_.size()) {
    if (folder_.empty()) return;
    bool anyWanted = false;
    for (const Item& item : items_) anyWanted = anyWanted || item.wanted;
    if (!anyWanted) return;
    hintDepth_ = hints > 0 ? static_cast<std::size_t>(hints) : 0;
    if (hintDepth_ > 0) hintedLengths_.assign(items_.size(), 0);
    if (workers < 1) return;
    // The main thread reads ahead too while it waits for a worker.
    window_ = kItemsPerWorker * static_cast<std::size_t>(workers + 1);
    for (int i = 0; i < workers; ++i) threads_.emplace_back(&ReadAhead::work, this);
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// Marks a slot as being read, giving it a spare buffer where it keeps the
// whole image: the buffer released last, the one most likely still in the
// processor's caches.
void ReadAhead::startWorking(Slot& slot) {
    slot.state = State::Working;
    if (keepsWholeImages(ctx_) && !slot.result.image.data && !spare_.empty()) {
        slot.result.image = std::move(spare_.back());
        spare_.pop_back();
    }
}

// Claims the next item a reader may read ahead; false when there is none
// within the window now.
bool ReadAhead::claim(std::size_t& index) {
    while (!paused_ && next_ < items_.size() && next_ < taken_ + window_) {
        index = next_++;
        Slot& slot = slots_[index];
        if (slot.state != State::Open || !items_[index].wanted) continue;
        startWorking(slot);
        return true;
    }
    return false;
}

// Reads the claimed item outside the lock, then marks it done.
void ReadAhead::readClaimed(Reader& reader, std::size_t index, std::unique_lock<std::mutex>& lock) {
    Slot& slot = slots_[index];
    lock.unlock();
    readAheadCandidate(reader.ctx, folder_, items_[index].name, slot.result);
    if (!reader.silent()) slot.result.usable = false;
    lock.lock();
    slot.state = State::Done;
    changed_.notify_all();
}

void ReadAhead::work() {
    {
        Reader reader(ctx_);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            std::size_t index = 0;
            bool claimed = false;
            changed_.wait(lock, [&] { return stopping_ || next_ >= items_.size() || (claimed = claim(index)); });
            if (!claimed) break;  // stopping, or every item claimed
            readClaimed(reader, index, lock);
        }
    }
    releaseArchiveScratch();
}

// The main thread is past item `index`: its buffer goes back for reuse.
void ReadAhead::release(std::size_t index) {
    Slot& slot = slots_[index];
    if (slot.state == State::Done && slot.result.image.data) spare_.push_back(std::move(slot.result.image));
    slot.result.image = ImageBuffer{};
}

// What a hint asks for: a candidate the read-ahead would read, whole; an
// archive only when the reader reads it whole (a larger one is read in
// pieces, its directory first).
std::uint64_t ReadAhead::hintLength(std::size_t index) const {
    const Item& item = items_[index];
    if (!item.wanted) return 0;
    if (isArchiveName(item.name) && item.length > static_cast<std::uint64_t>(kWholeFileLimit)) return 0;
    return item.length;
}

// Hints one item, unless the files looked at last were in the cache
// already: then only every few files is looked at, so that a run over a
// collection in the cache spends next to nothing on hints.
void ReadAhead::hintOne(std::size_t index, std::uint64_t length) {
    if (hintsSkipped_ > 0) {
        --hintsSkipped_;
        return;
    }
    switch (platform::hintRead(platform::joinPath(folder_, items_[index].name), length)) {
        case platform::ReadHint::Started:
            hintedLengths_[index] = length;
            hintedBytes_ += length;
            break;
        case platform::ReadHint::Cached: hintsSkipped_ = kSkippedWhileCached; break;
        case platform::ReadHint::None: break;
    }
}

// The main thread is at item `index`: the hints of the items up to it are
// spent, and the candidates after it are read ahead as far as the depth and
// the byte cap allow, those within the workers' window by the workers, the
// rest by hints.
void ReadAhead::hintAhead(std::size_t index) {
    if (hintDepth_ == 0) return;
    for (; hintsSpent_ <= index && hintsSpent_ < hinted_; ++hintsSpent_) {
        if (hintLength(hintsSpent_) > 0) --filesAhead_;
        hintedBytes_ -= hintedLengths_[hintsSpent_];
    }
    hintsSpent_ = std::max(hintsSpent_, index + 1);
    hinted_ = std::max(hinted_, index + 1);
    const std::size_t workersReach = index + 1 + window_;
    while (hinted_ < items_.size() && filesAhead_ < hintDepth_) {
        const std::uint64_t length = hintLength(hinted_);
        const bool hint = length > 0 && hinted_ >= workersReach;
        if (hint && hintedBytes_ + length > kMostHintedBytes) break;
        if (length > 0) ++filesAhead_;
        if (hint) {
            hintOne(hinted_, length);
            platform::pauseForTest("hinted", items_[hinted_].name);
        }
        ++hinted_;
    }
}

const ReadAheadResult* ReadAhead::take(std::size_t index) {
    if (index >= slots_.size()) return nullptr;
    hintAhead(index);
    if (threads_.empty()) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (index > 0) release(index - 1);
    taken_ = index + 1;
    Slot& slot = slots_[index];
    changed_.notify_all();
    if (slot.state == State::Open) {
        // No worker has come to it: the main thread reads it ahead itself,
        // the same way, or (not worth reading ahead) the usual way.
        if (!items_[index].wanted) {
            slot.state = State::Main;
            return nullptr;
        }
        startWorking(slot);
        readClaimed(mainReader(), index, lock);
    }
    // While a worker reads this item, the main thread reads ahead a later one.
    while (slot.state != State::Done) {
        std::size_t other = 0;
        if (claim(other))
            readClaimed(mainReader(), other, lock);
        else
            changed_.wait(lock);
    }
    return &slot.result;
}

ReadAhead::Reader& ReadAhead::mainReader() {
    if (!mainReader_) mainReader_ = std::make_unique<Reader>(ctx_);
    return *mainReader_;
}

void ReadAhead::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        if (threads_.empty()) return true;
        if (!paused_ && next_ < items_.size() && next_ < taken_ + window_) return false;
        for (const Slot& slot : slots_)
            if (slot.state == State::Working) return false;
        return true;
    });
}

void ReadAhead::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
}

void ReadAhead::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

int readAheadThreads() {
    int threads = 0;
    if (numberFromEnvironment("YORBNES_THREADS", 1, kMostThreads, threads)) return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores < kMostThreads ? cores : kMostThreads);
}

int readAheadDepth() {
    int depth = kDefaultHints;
    numberFromEnvironment("YORBNES_READ_AHEAD", 0, kMostHints, depth);
    return depth;
}
