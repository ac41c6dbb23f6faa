// The read-ahead over one folder listing: a few workers claim items in
// listing order, never more than a small window ahead of the main thread,
// so that memory stays bounded by a few images per worker.
#include "scan/readahead.h"

#include <cstdio>
#include <cstdlib>

#include "core/context.h"
#include "platform/console.h"
#include "scan/archive_report.h"

namespace {

constexpr std::size_t kItemsPerWorker = 2;  // read ahead at most this many per worker
constexpr int kMostThreads = 64;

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


ReadAhead::ReadAhead(const RunContext& ctx, std::string folder, std::vector<Item> items, int workers)
    : ctx_(ctx), folder_(std::move(folder)), items_(std::move(items)), slots_(items_.size()) {
    if (folder_.empty() || workers < 1) return;
    // The main thread reads ahead too while it waits for a worker.
    window_ = kItemsPerWorker * static_cast<std::size_t>(workers + 1);
    bool anyWanted = false;
    for (const Item& item : items_) anyWanted = anyWanted || item.wanted;
    if (!anyWanted) return;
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

const ReadAheadResult* ReadAhead::take(std::size_t index) {
    if (threads_.empty() || index >= slots_.size()) return nullptr;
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
    if (const char* text = std::getenv("YORBNES_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1) return static_cast<int>(n < kMostThreads ? n : kMostThreads);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores < kMostThreads ? cores : kMostThreads);
}
