// Work on many small, independent items at once: each item's call waits on
// the system alone (a look at one file), so several threads keep the
// system busy where one would wait out each call in turn.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/interrupt.h"

namespace platform {

// Calls `work(i)` once for each i below `count`, on up to `threads` threads
// (the calling one among them), each taking the next `share` items at a
// time; returns when every call has. The threads started hold the
// interrupting signals back, as every thread but the main one does. Each
// call must touch only what is its item's own.
template <typename Work>
void forEachAtOnce(std::size_t count, int threads, Work&& work, std::size_t share = 64) {
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t first; (first = next.fetch_add(share)) < count;)
            for (std::size_t i = first; i < std::min(first + share, count); ++i) work(i);
    };
    const std::size_t helpers = std::min(static_cast<std::size_t>(std::max(threads, 1) - 1), count / share);
    std::vector<std::thread> pool;
    if (helpers > 0)
        startThreadsWithoutInterrupts([&] {
            for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(take);
        });
    take();
    for (std::thread& t : pool) t.join();
}

}  // namespace platform
