// The read-ahead: worker threads read and identify the next candidates of a
// folder listing while the main thread handles the one in hand. Workers only
// read (scan/speculative_read.h); the main thread takes their results in walk
// order and does everything a user sees. Further ahead, a thread of its own
// asks the system to start reading the next candidates (read hints), so that
// a collection not yet in the cache has many reads under way with few workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "scan/speculative_read.h"

struct RunContext;

class ReadAhead {
public:
    struct Item {
        std::string name;
        std::uint64_t length = 0;
        bool wanted = false;  // a candidate worth reading ahead
    };

    // Starts `workers` threads over the items of the folder `folder` (an
    // absolute path). Of the next `hints` candidates after the main thread's,
    // those beyond the workers' reach are hinted, by a thread of its own.
    // With no folder nothing is read ahead.
    ReadAhead(const RunContext& ctx, std::string folder, std::vector<Item> items, int workers, int hints);
    ~ReadAhead();  // stops and joins the workers and the hint thread

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The main thread's turn at item `index` (taken in increasing order): the
    // result of reading it ahead (by a worker, or now by the main thread when
    // no worker came to it), or nullptr for an item not worth reading ahead
    // (the main thread then reads it the usual way). A result stays valid
    // until the next call.
    const ReadAheadResult* take(std::size_t index);

    // Waits until the workers have read every item they may claim now (the
    // tests use it to see the workers' results rather than the main thread's).
    void settle();

    // While the main thread walks a subfolder, the workers of this listing
    // claim nothing more and it chooses no more hints (so that nested
    // listings do not add up in memory or in the cache; the hints chosen
    // before may still be made).
    void pause();
    void resume();

private:
    enum class State { Open, Working, Done, Main };
    // A hint decided on waits in the queue, or is being made. A reader that
    // comes to a queued hint takes it over (the hint thread lags: the reader
    // reads the file at once); one being made it waits for.
    enum class HintState { None, Queued, Making };
    struct Slot {
        State state = State::Open;
        HintState hint = HintState::None;
        ReadAheadResult result;
        std::size_t resident = 0;  // bytes of the result's buffer used since its pages were last given back
        bool trim = false;         // the buffer's pages beyond the first few to be given back before reading
    };
    struct Spare {
        ImageBuffer buffer;
        std::size_t resident = 0;
        bool trim = false;
    };

    struct Reader;  // a reading thread's own context

    void work();
    bool claim(std::size_t& index);
    void startWorking(Slot& slot);
    void readClaimed(Reader& reader, std::size_t index, std::unique_lock<std::mutex>& lock);
    void noteResident(Slot& slot);
    void release(std::size_t index);
    void wakeWorkers();
    Reader& mainReader();
    void hintAhead(std::size_t index);
    bool hintsDue() const;
    bool hintSettled(std::size_t index);
    void noteHint(std::size_t index, platform::ReadHint hint);
    void hintWork();
    std::uint64_t hintLength(std::size_t index) const;

    const RunContext& ctx_;
    std::string folder_;
    std::vector<Item> items_;
    std::vector<Slot> slots_;
    std::vector<Spare> spare_;        // buffers of released results, for reuse
    std::size_t residentBytes_ = 0;   // of the whole images' buffers, the bytes used (Slot::resident)
    std::size_t residentBudget_ = SIZE_MAX;  // beyond which released buffers give pages back
    std::size_t next_ = 0;            // next item a worker may claim
    std::size_t taken_ = 0;           // items below this are the main thread's past
    std::size_t window_ = 0;          // how far beyond `taken_` workers may read
    bool paused_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;      // the main thread waits: a result done, a hint made
    std::condition_variable workToClaim_;  // the workers wait: an item they may claim
    std::vector<std::thread> threads_;
    std::unique_ptr<Reader> mainReader_;  // the main thread's, made when first needed

    // The read hints: the main thread decides on them, the hint thread makes
    // them, in the order of `hintQueue_`. Items from `hintsSpent_` to
    // `hinted_` have been looked at (hinted, left to the workers, or not
    // candidates) and not yet taken; `filesAhead_` candidates among them.
    // The first four only the main thread changes (`hinted_` under the lock:
    // the hint thread looks at it to tell the last hints of the listing);
    // the rest is shared, under the lock.
    std::size_t hintDepth_ = 0;
    std::size_t hinted_ = 0;
    std::size_t hintsSpent_ = 0;
    std::size_t filesAhead_ = 0;
    std::thread hintThread_;
    std::condition_variable hintsWanted_;
    bool hintsWaiting_ = false;
    std::deque<std::size_t> hintQueue_;
    std::uint64_t hintedBytes_ = 0;
    std::vector<std::uint64_t> hintedLengths_;  // by item: the bytes hinted, 0 for none
    std::size_t cachedInARow_ = 0;              // files looked at last and found in the cache
    std::size_t hintsSkipped_ = 0;              // files still passed over: those looked at last were cached
};

// Threads for a run: YORBNES_THREADS when set to a number from 1 on, else
// the machine's cores.
int readAheadThreads();
// Files hinted ahead of the main thread: YORBNES_READ_AHEAD when set to a
// number from 0 on, else the default; none where the system takes no hints.
int readAheadDepth();
