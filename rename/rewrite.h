// Giving a file new content without risking it: the new version is written
// beside the file under a temporary name, read back, and only then put in
// the file's place, and only while the file is still the one the new
// version was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs.h"

// A check of the new version written at `temporary`; false with `why` set
// when it may not go on.
using TemporaryCheck = std::function<bool(const std::string& temporary, std::string& why)>;

// Writes the `length` bytes at `data` beside `path`, lets `readsBack` read
// the temporary back, then `beforeReplace` (when given, the last step
// before the file changes), and puts the temporary in the place of `path`
// while `path` still holds the file `read` identifies. On anything but Done,
// `why` says why, `path` is as it was and no temporary is left.
platform::ReplaceResult rewriteFile(const std::string& path, const platform::FileIdentity& read, const void* data,
                                    std::size_t length, const TemporaryCheck& readsBack,
                                    const TemporaryCheck& beforeReplace, std::string& why);

// The check that the temporary reads back whole as `length` bytes whose
// CRC-32 is `crc`; `failure` is why not.
TemporaryCheck readsBackAs(std::size_t length, std::uint32_t crc, std::string failure);
