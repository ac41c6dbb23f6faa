// Console services on a POSIX system.
#include "platform/console.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool isTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (!stream || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// A terminal acts on them as it is.
bool enableTerminalSequences(std::FILE*) { return true; }

std::FILE* openDiscardingStream() { return std::fopen("/dev/null", "w"); }

bool asksForHelp(const std::string&) { return false; }

std::vector<std::string> commandLineWords(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

// The terminal takes the bytes as they are.
void prepareConsole() {}

}  // namespace platform
