// The platform layer's console services: whether a stream is a terminal,
// its width, and a stream whose writes are handed to a function of the
// program (so that something can be done before each write reaches its
// real stream).
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// True when the stream is open on a terminal.
bool isTerminal(std::FILE* stream);

// Width of the terminal the stream is open on, in columns; 0 when unknown.
int terminalColumns(std::FILE* stream);

// Receives every write made to a forwarding stream.
using WriteForward = void (*)(void* state, const char* data, std::size_t length);

// A write-only stream that hands what is written to `forward`, with
// `state`: each line as it ends when `lineBuffered`, else each write at
// once. Closing it flushes it and closes nothing else. Null on failure.
std::FILE* openForwardingStream(WriteForward forward, void* state, bool lineBuffered);

}  // namespace platform
