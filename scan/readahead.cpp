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
#include "platform/memory.h"
#include "scan/archive_report.h"

namespace {

constexpr std::size_t kItemsPerWorker = 2;  // read ahead at most this many per worker
constexpr int kMostThreads = 64;
// The whole images' buffers take turns at images of every size: kept as they
// are, each soon holds the pages of the largest image. An export's main
// thread writes every image and lags behind the readers, so that its window
// stays full of whole images: there, past a budget of this many bytes for
// each reader, a released buffer keeps the pages of its first few bytes and
// gives the rest back to the system (bench/README.md, "Export"). Scan and
// headers keep theirs whole: they take the images about as fast as they
// come, and pages given back cost page faults when they are used again.
constexpr std::size_t kExportBytesPerReader = std::size_t{1} << 20;
constexpr std::size_t kTrimmedBufferBytes = std::size_t{256} << 10;
constexpr int kDefaultHints = 64;  // files hinted ahead (bench/README.md, cold runs)
constexpr int kMostHints = 1024;
// The most bytes hinted and not yet taken by the main thread, at least the
// largest file ever hinted (an archive read whole).
constexpr std::uint64_t kMostHintedBytes = std::uint64_t{32} << 20;
static_assert(kMostHintedBytes >= static_cast<std::uint64_t>(kWholeFileLimit));
// Files not looked at after two in a row found in the cache. A single one
// is no sign of a collection in the cache: on a cold run a worker may have
// just read the file hinted.
constexpr std::size_t kCachedBeforeSkipping = 2;
constexpr std::size_t kSkippedWhileCached = 7;
// Hints handed on together: the hint thread wakes for a batch (fewer
// wake-ups on a run over a collection in the cache).
constexpr std::size_t kHintBatch = 32;
// The hints the hint thread leaves to the readers beyond their window: when
// it lags that far behind, it goes on further ahead, where a hint still
// helps, and a reader coming to a hint not yet made reads the file at once.
constexpr std::size_t kHintsLeftToReaders = 2;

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
        if (run.options.exportRun) ctx.sharedHeaderTable = &run.headerTable;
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
    // The main thread reads ahead too while it waits for a worker.
    if (workers > 0) window_ = kItemsPerWorker * static_cast<std::size_t>(workers + 1);
    if (ctx.options.exportRun) residentBudget_ = static_cast<std::size_t>(workers + 1) * kExportBytesPerReader;
    hintDepth_ = hints > 0 ? static_cast<std::size_t>(hints) : 0;
    if (hintDepth_ > 0) hintedLengths_.assign(items_.size(), 0);
    // Only the main thread takes an interrupting signal (a second one ends the run at once).
    platform::startThreadsWithoutInterrupts([&] {
        for (int i = 0; i < workers; ++i) threads_.emplace_back(&ReadAhead::work, this);
        if (hintDepth_ > 0) hintThread_ = std::thread(&ReadAhead::hintWork, this);
    });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workToClaim_.notify_all();
    hintsWanted_.notify_all();
    for (std::thread& t : threads_) t.join();
    if (hintThread_.joinable()) hintThread_.join();
}

// Marks a slot as being read, giving it a spare buffer where it keeps the
// whole image: the buffer released last, the one most likely still in the
// processor's caches.
void ReadAhead::startWorking(Slot& slot) {
    slot.state = State::Working;
    if (keepsWholeImages(ctx_) && !slot.result.image.data && !spare_.empty()) {
        slot.result.image = std::move(spare_.back().buffer);
        slot.resident = spare_.back().resident;
        slot.trim = spare_.back().trim;
        spare_.pop_back();
    }
}

// After a whole image was read into the slot's buffer: the bytes of the
// buffer used so far.
void ReadAhead::noteResident(Slot& slot) {
    const ImageBuffer& image = slot.result.image;
    if (!slot.result.wholeImage || !image.data) return;
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(slot.result.length, image.allocated));
    if (used <= slot.resident) return;
    residentBytes_ += used - slot.resident;
    slot.resident = used;
}

// Claims the next item a reader may read ahead; false when there is none
// within the window now.
bool ReadAhead::claim(std::size_t& index) {
    while (!paused_ && next_ < items_.size() && next_ < taken_ + window_) {
        if (!hintSettled(next_)) return false;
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
    if (slot.trim) {
        ImageBuffer& image = slot.result.image;
        platform::releasePages(image.data.get() + kTrimmedBufferBytes, image.allocated - kTrimmedBufferBytes);
        slot.trim = false;
    }
    readAheadCandidate(reader.ctx, folder_, items_[index].name, slot.result);
    if (!reader.silent()) slot.result.usable = false;
    lock.lock();
    slot.state = State::Done;
    noteResident(slot);
    changed_.notify_one();  // only the main thread waits for results
}

void ReadAhead::work() {
    {
        Reader reader(ctx_);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            std::size_t index = 0;
            bool claimed = false;
            workToClaim_.wait(lock, [&] { return stopping_ || next_ >= items_.size() || (claimed = claim(index)); });
            if (!claimed) break;  // stopping, or every item claimed
            readClaimed(reader, index, lock);
        }
    }
    releaseArchiveScratch();
}

// The main thread is past item `index`: its buffer goes back for reuse,
// past the budget marked to give most of its pages back (which the reader
// that takes it next does, outside the lock).
void ReadAhead::release(std::size_t index) {
    Slot& slot = slots_[index];
    Spare spare{std::move(slot.result.image), slot.resident, false};
    slot.result.image = ImageBuffer{};
    slot.resident = 0;
    if (slot.state != State::Done || !spare.buffer.data) {
        residentBytes_ -= spare.resident;
        return;
    }
    if (residentBytes_ > residentBudget_ && spare.resident > kTrimmedBufferBytes) {
        residentBytes_ -= spare.resident - kTrimmedBufferBytes;
        spare.resident = kTrimmedBufferBytes;
        spare.trim = true;
    }
    spare_.push_back(std::move(spare));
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

// The main thread is at item `index`: the hints of the items up to it are
// spent, and the candidates after it are read ahead as far as the depth and
// the byte cap allow, those within the workers' window by the workers, the
// rest by hints, handed to the hint thread.
void ReadAhead::hintAhead(std::size_t index) {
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
            hintedLengths_[hinted_] = length;
            hintedBytes_ += length;
            slots_[hinted_].hint = HintState::Queued;
            hintQueue_.push_back(hinted_);
        }
        ++hinted_;
    }
    if (hintsWaiting_ && hintsDue()) hintsWanted_.notify_one();
}

// Whether the hint thread has work: a batch of hints, the last hints of the
// listing (a folder of fewer files than a batch gets its hints too), or the
// end.
bool ReadAhead::hintsDue() const {
    return stopping_ || hintQueue_.size() >= kHintBatch || (hinted_ == items_.size() && !hintQueue_.empty());
}

// Before item `index` is read: true unless its hint is being made. A hint
// still queued is taken over: the file is about to be read anyway.
bool ReadAhead::hintSettled(std::size_t index) {
    Slot& slot = slots_[index];
    if (slot.hint == HintState::Queued) {
        slot.hint = HintState::None;
        noteHint(index, platform::ReadHint::None);
        platform::pauseForTest("hinted", items_[index].name);
    }
    return slot.hint == HintState::None;
}

// What the hint of item `index` found. One that started no reads keeps no
// bytes counted. After files found in the cache only every few files is
// looked at, so that a run over a collection in the cache spends next to
// nothing on hints.
void ReadAhead::noteHint(std::size_t index, platform::ReadHint hint) {
    if (hint == platform::ReadHint::Started) {
        cachedInARow_ = 0;
        return;
    }
    hintedBytes_ -= hintedLengths_[index];
    hintedLengths_[index] = 0;
    if (hint == platform::ReadHint::Cached && ++cachedInARow_ >= kCachedBeforeSkipping) hintsSkipped_ = kSkippedWhileCached;
}

// The hint thread makes the hints the main thread decides on, in order.
// Each costs the system the work of starting its reads, which on the main
// thread would hold up everything else; here it runs beside the workers.
// Nobody reads an item while its hint is being made; a reader that comes
// to one still queued takes it over (the pause step "hinted" stops the run
// either way, once, before the item is read).
void ReadAhead::hintWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        hintsWaiting_ = true;
        hintsWanted_.wait(lock, [&] { return hintsDue(); });
        hintsWaiting_ = false;
        if (stopping_) break;
        while (!hintQueue_.empty() && !stopping_) {
            const std::size_t index = hintQueue_.front();
            hintQueue_.pop_front();
            Slot& slot = slots_[index];
            // Taken over by a reader, or so close to the readers that they
            // will come to it before the hint is made: left to them.
            if (slot.hint != HintState::Queued || index < taken_ + window_ + kHintsLeftToReaders) continue;
            slot.hint = HintState::Making;
            platform::ReadHint hint = platform::ReadHint::None;
            if (hintsSkipped_ > 0) {
                --hintsSkipped_;
                platform::pauseForTest("hinted", items_[index].name);
            } else {
                lock.unlock();
                hint = platform::hintRead(platform::joinPath(folder_, items_[index].name), hintedLengths_[index]);
                platform::pauseForTest("hinted", items_[index].name);
                lock.lock();
            }
            noteHint(index, hint);
            slot.hint = HintState::None;
            if (index < taken_ + window_) {  // a reader may wait for it
                changed_.notify_one();
                workToClaim_.notify_one();
            }
        }
    }
}

const ReadAheadResult* ReadAhead::take(std::size_t index) {
    if (index >= slots_.size()) return nullptr;
    if (threads_.empty() && !hintThread_.joinable()) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = std::max(taken_, index + 1);
    Slot& slot = slots_[index];
    if (hintThread_.joinable()) {
        changed_.wait(lock, [&] { return hintSettled(index); });
        hintAhead(index);
    }
    if (threads_.empty()) return nullptr;
    if (index > 0) release(index - 1);
    wakeWorkers();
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

// The window moved on with the main thread: a worker is woken once there is
// a worker's share of items to claim, so that a worker waiting for the
// window wakes for a few items rather than for each one (a wake-up costs
// the main thread a system call); an item no worker came to the main
// thread reads itself when it comes to it.
void ReadAhead::wakeWorkers() {
    const std::size_t to = std::min(taken_ + window_, items_.size());
    std::size_t claimable = 0;
    for (std::size_t i = next_; i < to; ++i)
        if (items_[i].wanted && slots_[i].state == State::Open) ++claimable;
    if (claimable >= 2 * kItemsPerWorker)
        workToClaim_.notify_all();
    else if (claimable >= kItemsPerWorker)
        workToClaim_.notify_one();
}

ReadAhead::Reader& ReadAhead::mainReader() {
    if (!mainReader_) mainReader_ = std::make_unique<Reader>(ctx_);
    return *mainReader_;
}

void ReadAhead::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    workToClaim_.notify_all();  // to claim what they were not woken for
    changed_.wait(lock, [&] {
        if (threads_.empty()) return true;
        if (!paused_ && next_ < items_.size() && next_ < taken_ + window_ && slots_[next_].hint != HintState::Making) return false;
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
    workToClaim_.notify_all();
}

int readAheadThreads() {
    int threads = 0;
    if (numberFromEnvironment("YORBNES_THREADS", 1, kMostThreads, threads)) return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores < kMostThreads ? cores : kMostThreads);
}

int readAheadDepth() {
    if (!platform::takesReadHints()) return 0;
    int depth = kDefaultHints;
    numberFromEnvironment("YORBNES_READ_AHEAD", 0, kMostHints, depth);
    return depth;
}
