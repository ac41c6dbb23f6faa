// The run's console streams. What the run writes goes straight to the C
// stream; taking the stream for a write first tells whoever watches the
// sink, so that the progress line can be erased before the text reaches the
// screen (and a read-ahead worker can tell that reading wrote something).
#pragma once

#include <cstdio>

class OutputSink {
public:
    using Watcher = void (*)(void* state);

    OutputSink(std::FILE* stream = nullptr) : stream_(stream) {}
    OutputSink& operator=(std::FILE* stream) {
        stream_ = stream;
        return *this;
    }

    // The stream to write to, after the watcher was told.
    operator std::FILE*() const {
        if (watcher_) watcher_(state_);
        return stream_;
    }
    // The stream itself, for looking at it (is it a terminal?) without writing.
    std::FILE* stream() const { return stream_; }

    // Calls `watcher` with `state` before every write from now on; null stops it.
    void watch(Watcher watcher, void* state) {
        watcher_ = watcher;
        state_ = state;
    }

private:
    std::FILE* stream_ = nullptr;
    Watcher watcher_ = nullptr;
    void* state_ = nullptr;
};
