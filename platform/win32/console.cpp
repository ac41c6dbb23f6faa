// Console services on Windows: the console's own calls, UTF-8 output and
// words, and the control sequences of a console that knows them.
#include "platform/console.h"

#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/internal.h"

namespace platform {

namespace {

// The three stream queries below go through this handle. A null stream or one without a descriptor
// gives INVALID_HANDLE_VALUE, on which the console calls fail, so the callers need no checks of
// their own.
HANDLE consoleOf(std::FILE* stream) {
    if (!stream) return INVALID_HANDLE_VALUE;
    const int fd = _fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool isTerminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(consoleOf(stream), &mode) != 0;
}

int terminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(consoleOf(stream), &info)) return 0;
    // Both window edges are inclusive: Left 0 and Right 119 give 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool enableTerminalSequences(std::FILE* stream) {
    const HANDLE console = consoleOf(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // The bit is added to the mode just read, so the other settings stay; a console that doesn't
    // know it refuses, giving false.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::FILE* openDiscardingStream() { return std::fopen("NUL", "w"); }

bool asksForHelp(const std::string& arg) { return arg == "/?"; }

// The parameters are ignored: words come from the UTF-16 command line, so characters outside the
// ANSI code page survive.
std::vector<std::string> commandLineWords(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return words;
    // Word 0 is the program name.
    for (int i = 1; i < count; ++i) words.push_back(win32::narrow(argv[i], wcslen(argv[i])));
    LocalFree(argv);
    return words;
}

void prepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

}  // namespace platform
