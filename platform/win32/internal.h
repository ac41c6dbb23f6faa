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

}  // namespace platform::win32
