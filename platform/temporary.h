// Names of the program's temporary files and move notes, the same on every
// system; used only inside the platform layer.
//
// Every temporary file the program makes is named ".yorbnes-<pid>-XXXXXX.tmp"
// (six letters or digits for XXXXXX) and lies in the folder of the file it
// is to become. The process id tells a later run whether the writer is still
// alive; when it is not, the file is a leftover of a run that was killed, and
// a later run that writes in the same folder removes it. A move across file
// systems also leaves a note ".yorbnes-<pid>-XXXXXX.move" there while its
// copy is placed and its source removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::temporary {

inline constexpr char kPrefix[] = ".yorbnes-";
inline constexpr char kSuffix[] = ".tmp";
inline constexpr char kNoteSuffix[] = ".move";

// A new name of the form above for process `pid`, ending in `suffix`.
std::string newName(std::uint64_t pid, const char* suffix);

// The process id in the name of a temporary or a move note, or 0 when the
// name is neither; `note` tells which.
std::uint64_t owner(std::string_view name, bool& note);

// Notes that `folder` (absolute, ending in the separator) is cleared of
// leftovers in this run; false when it already was.
bool firstClearing(const std::string& folder);

}  // namespace platform::temporary
