// The platform layer's console services: whether a stream is a terminal,
// its width, and the terminal's control sequences.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// True when the stream is open on a terminal.
bool isTerminal(std::FILE* stream);

// Width of the terminal the stream is open on, in columns; 0 when unknown.
int terminalColumns(std::FILE* stream);

// Makes the terminal of the stream act on the control sequences that move
// to a line's start and clear it; false when it cannot (nothing is drawn then).
bool enableTerminalSequences(std::FILE* stream);

// A stream that takes every write and keeps nothing. Null on failure.
std::FILE* openDiscardingStream();

// The program's argument words (its name left out), in UTF-8.
std::vector<std::string> commandLineWords(int argc, char** argv);

// True for the system's own way of asking a program for its help: "/?" on
// Windows; Linux has none (there "/?" is a word like any other).
bool asksForHelp(const std::string& arg);

// Readies the console for the program's UTF-8 text.
void prepareConsole();

}  // namespace platform
