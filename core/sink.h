// The run's console streams. What the run writes goes straight to the C
// stream; taking the stream for a write first tells whoever watches the
// sink, so that the progress line can be erased before the text reaches the
// screen (and a read-ahead worker can tell that reading wrote something).
//
// Standard output is fully buffered when it is not a terminal, standard
// error is not: with both going into one pipe or file (2>&1), an error line
// would land inside a half-written output line. So the error sink empties
// the output sink's buffer before every write of its own.
#pragma once

#include <cstdio>

class OutputSink {
public:
    using Watcher = void (*)(void* state);

    OutputSink(std::FILE* stream = nullptr, const OutputSink* flushedFirst = nullptr)
        : stream_(stream), flushedFirst_(flushedFirst) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(std::FILE* stream) {
        stream_ = stream;
        return *this;
    }
    // Takes the other sink's stream only: the watcher and the sink flushed
    // first belong to this sink's place in the run.
    OutputSink& operator=(const OutputSink& other) { return *this = other.stream_; }

    // The stream to write to, after the sink flushed first was emptied and
    // the watcher was told.
    operator std::FILE*() const {
        if (flushedFirst_ && flushedFirst_->stream_) std::fflush(flushedFirst_->stream_);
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
    const OutputSink* flushedFirst_ = nullptr;  // emptied before every write to this one
    Watcher watcher_ = nullptr;
    void* state_ = nullptr;
};
