// Console services on a POSIX system with the GNU C library.
#include "platform/console.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

struct Forwarding {
    WriteForward forward;
    void* state;
};

ssize_t writeForwarded(void* cookie, const char* data, size_t length) {
    const Forwarding* f = static_cast<const Forwarding*>(cookie);
    f->forward(f->state, data, length);
    return static_cast<ssize_t>(length);
}

int closeForwarded(void* cookie) {
    delete static_cast<Forwarding*>(cookie);
    return 0;
}

}  // namespace

bool isTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (!stream || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::FILE* openForwardingStream(WriteForward forward, void* state, bool lineBuffered) {
    Forwarding* cookie = new Forwarding{forward, state};
    cookie_io_functions_t io{};
    io.write = writeForwarded;
    io.close = closeForwarded;
    std::FILE* stream = fopencookie(cookie, "w", io);
    if (!stream) {
        delete cookie;
        return nullptr;
    }
    std::setvbuf(stream, nullptr, lineBuffered ? _IOLBF : _IONBF, lineBuffered ? BUFSIZ : 0);
    return stream;
}

}  // namespace platform
