// What the Windows files of the platform layer share among themselves.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// UTF-8 to UTF-16 and back.
std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text, std::size_t length);
std::string narrow(const std::wstring& text);

// Sets errno from a Win32 error code, for callers that tell failures by errno.
void setErrno(DWORD error);
int errnoOf(DWORD error);

// An event set by the first interrupting console event.
HANDLE interruptEvent();

// The console event handler catchInterrupts installs: the first Ctrl-C,
// Ctrl-Break or console close is noted, a second ends the process at once
// (STATUS_CONTROL_C_EXIT) after removing the temporaries being written.
BOOL WINAPI onConsoleEvent(DWORD event);

}  // namespace platform::win32
