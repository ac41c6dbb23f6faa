// Interrupting signals and the temporary files a signal must not leave.
//
// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break and the console
// window closed) do not end a run at once: the first only sets a
// flag, which the walk reads before it hands on the next file, so that the
// run finishes the file in hand and then writes its reports and state as
// usual. A second signal ends the process at once, after removing the
// temporary files that are being written at that moment.
#pragma once

#include <string>

namespace platform {

// Installs the handlers. Called once, by the runs that read images or write files.
void catchInterrupts();

// The first interrupting signal caught, or 0.
int interruptSignal();

// The signal's usual name ("SIGINT"), for messages.
const char* signalName(int signal);

// The exit status of a run the signal cut short, as the system's shells
// expect it (128 and the signal's number on Linux).
int interruptedExitStatus(int signal);

// Calls `start`, which starts threads, with the interrupting signals held
// back, so that the threads it starts never take one: only the thread that
// installed the handlers does, one signal after the other, and a second
// signal is never taken for a first on another thread at the same moment.
template <typename Start>
void startThreadsWithoutInterrupts(Start&& start);

// ---- For the platform's own files ----------------------------------------

// Holds the interrupting signals back from the calling thread, and lets
// them through again; the first returns what the second restores.
unsigned long long holdInterruptsBack();
void letInterruptsThrough(unsigned long long held);

// The most temporaries written in one batch, to be made durable together
// and then put in place; each is held as below until then.
inline constexpr int kBatchTemporaries = 256;

// Records the absolute path of a temporary file being written, so that a
// second signal can remove it; returns its slot, or -1 when all are taken
// (the file is then left to the clean-up of a later run).
int holdTemporary(const std::string& path);
void releaseTemporary(int slot);
// Releases the record of the temporary file `path` (if it has one).
void releaseTemporary(const std::string& path);

// While set, the first signal already ends the process (a run waiting for
// another one has nothing to finish).
void setEndAtOnce(bool atOnce);

// ---- For the tests ---------------------------------------------------------

// When the environment variable YORBNES_TEST_PAUSE names `step` (or holds
// "step:name" with the `name` of the file in hand), the process stops
// itself there (SIGSTOP), so that a test can change the collection at that
// very moment before it lets the run go on (SIGCONT). For the tests only.
void pauseForTest(const char* step, const std::string& name = {});

template <typename Start>
void startThreadsWithoutInterrupts(Start&& start) {
    const unsigned long long held = holdInterruptsBack();
    start();
    letInterruptsThrough(held);
}

}  // namespace platform
