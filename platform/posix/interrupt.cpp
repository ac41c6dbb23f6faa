// Interrupting signals: a flag for the first, a quick and clean end for the
// second. Everything the handler touches is a plain static, so that it only
// does what is safe inside a signal handler (unlink and _exit).
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace platform {

namespace {

// A batch, and the three temporaries any other writer holds at most besides.
constexpr int kTemporarySlots = kBatchTemporaries + 4;

struct TemporarySlot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};

volatile sig_atomic_t caughtSignal = 0;
volatile sig_atomic_t endAtOnce = 0;
TemporarySlot temporaries[kTemporarySlots];

extern "C" void onInterrupt(int signal) {
    if (caughtSignal == 0 && !endAtOnce) {
        caughtSignal = signal;
        return;
    }
    for (TemporarySlot& slot : temporaries)
        if (slot.used) unlink(slot.path);
    _exit(128 + signal);
}

}  // namespace

void catchInterrupts() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes carry on: the run goes on to its end.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);  // one handler at a time
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int interruptSignal() { return caughtSignal; }

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

int interruptedExitStatus(int signal) { return 128 + signal; }

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

// Threads started while the signals are blocked keep them blocked: the
// kernel then gives a signal sent to the process to the main thread alone.
unsigned long long holdInterruptsBack() {
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int signal : kInterrupts) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    unsigned long long held = 0;
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
        if (sigismember(&before, kInterrupts[i]) == 1) held |= 1ull << i;
    return held;
}

void letInterruptsThrough(unsigned long long held) {
    sigset_t through;
    sigemptyset(&through);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
        if ((held & (1ull << i)) == 0) sigaddset(&through, kInterrupts[i]);
    pthread_sigmask(SIG_UNBLOCK, &through, nullptr);
}

int holdTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        TemporarySlot& slot = temporaries[i];
        if (slot.used) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;  // only now may the handler read the path
        return i;
    }
    return -1;
}

void releaseTemporary(int slot) {
    if (slot >= 0 && slot < kTemporarySlots) temporaries[slot].used = 0;
}

void releaseTemporary(const std::string& path) {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (temporaries[i].used && path == temporaries[i].path) releaseTemporary(i);
}

void setEndAtOnce(bool atOnce) { endAtOnce = atOnce ? 1 : 0; }

void pauseForTest(const char* step, const std::string& name) {
    const char* wanted = std::getenv("YORBNES_TEST_PAUSE");
    if (!wanted) return;
    const std::string here = name.empty() ? std::string(step) : std::string(step) + ":" + name;
    if (here == wanted || std::strcmp(step, wanted) == 0) raise(SIGSTOP);
}

}  // namespace platform
