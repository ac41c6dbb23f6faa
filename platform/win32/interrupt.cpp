// Interrupting console events: Ctrl-C, Ctrl-Break and the console window
// closed. The handler runs on a thread of its own: the first event sets a
// flag (and an event a waiting run can wait on), the second ends the
// process at once after removing the temporaries being written.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/win32/internal.h"

namespace platform {

namespace {

// A batch, and the three temporaries any other writer holds at most besides.
constexpr int kTemporarySlots = kBatchTemporaries + 4;
// A process ended by Ctrl-C, as Windows itself reports it.
constexpr DWORD kControlCExit = 0xC000013AUL;
// The events, numbered from 1 so that 0 stays "none".
constexpr int kControlC = CTRL_C_EVENT + 1;
constexpr int kControlBreak = CTRL_BREAK_EVENT + 1;
constexpr int kConsoleClosed = CTRL_CLOSE_EVENT + 1;

std::atomic<int> caughtEvent{0};
std::atomic<bool> endAtOnce{false};
std::mutex slotsLock;
std::wstring temporaries[kTemporarySlots];
bool used[kTemporarySlots] = {};
HANDLE interruptedEvent = nullptr;

void removeTemporaries() {
    std::lock_guard<std::mutex> hold(slotsLock);
    for (int i = 0; i < kTemporarySlots; ++i)
        if (used[i]) DeleteFileW(temporaries[i].c_str());
}

}  // namespace

namespace win32 {
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    int none = 0;
    if (!endAtOnce && caughtEvent.compare_exchange_strong(none, static_cast<int>(event) + 1)) {
        SetEvent(interruptedEvent);
        // Windows ends the process when this returns after a close; the
        // run has a few seconds to finish its file and write its reports.
        if (event == CTRL_CLOSE_EVENT) Sleep(4500);
        return TRUE;
    }
    removeTemporaries();
    TerminateProcess(GetCurrentProcess(), kControlCExit);
    return TRUE;
}

HANDLE interruptEvent() {
    static std::once_flag made;
    std::call_once(made, [] { interruptedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); });
    return interruptedEvent;
}
}  // namespace win32

void catchInterrupts() {
    win32::interruptEvent();
    SetConsoleCtrlHandler(win32::onConsoleEvent, TRUE);
}

int interruptSignal() { return caughtEvent; }

const char* signalName(int signal) {
    switch (signal) {
        case kControlC: return "Ctrl-C";
        case kControlBreak: return "Ctrl-Break";
        case kConsoleClosed: return "the console closing";
        default: return "a console event";
    }
}

int interruptedExitStatus(int) { return static_cast<int>(kControlCExit); }

int holdTemporary(const std::string& path) {
    std::wstring name = win32::wide(path);
    std::lock_guard<std::mutex> hold(slotsLock);
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (used[i]) continue;
        temporaries[i] = std::move(name);
        used[i] = true;
        return i;
    }
    return -1;
}

void releaseTemporary(int slot) {
    std::lock_guard<std::mutex> hold(slotsLock);
    if (slot >= 0 && slot < kTemporarySlots) used[slot] = false;
}

void releaseTemporary(const std::string& path) {
    const std::wstring name = win32::wide(path);
    std::lock_guard<std::mutex> hold(slotsLock);
    for (int i = 0; i < kTemporarySlots; ++i)
        if (used[i] && temporaries[i] == name) used[i] = false;
}

void setEndAtOnce(bool atOnce) { endAtOnce = atOnce; }

// Console control events come on a thread of their own, whatever threads
// the program starts: nothing to hold back.
unsigned long long holdInterruptsBack() { return 0; }
void letInterruptsThrough(unsigned long long) {}

// The tests that stop a run at a named step use POSIX signals, which
// Windows has not: there the run never pauses.
void pauseForTest(const char*, const std::string&) {}

}  // namespace platform
