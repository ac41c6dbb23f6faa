// Names of temporaries and move notes, the same on every system.
#include "platform/temporary.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace platform::temporary {

namespace {

constexpr std::size_t kLetters = 6;

bool isLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string randomLetters(std::uint64_t pid) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once, on the first call; later calls continue the sequence and their pid no longer
    // matters here.
    static std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (pid << 32);
    std::string letters;
    for (std::size_t i = 0; i < kLetters; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The high bits are used because the low bits of such a generator repeat quickly. The - 1
        // leaves out the string's terminating null.
        letters += kAlphabet[(state >> 33) % (sizeof kAlphabet - 1)];
    }
    return letters;
}

}  // namespace

std::string newName(std::uint64_t pid, const char* suffix) {
    return kPrefix + std::to_string(pid) + "-" + randomLetters(pid) + suffix;
}

// Accepts only a full match: ".yorbnes-4321-aB3dE9.tmp" gives 4321 with note false, and the same
// name ending in ".move" gives 4321 with note true.
std::uint64_t owner(std::string_view name, bool& note) {
    note = false;
    const std::string_view prefix(kPrefix);
    if (name.substr(0, prefix.size()) != prefix) return 0;
    std::size_t at = prefix.size();
    std::uint64_t pid = 0;
    std::size_t digits = 0;
    // Ten digits at most keep pid from overflowing; an eleventh digit stops the loop and then
    // fails the '-' test below.
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10; ++at, ++digits)
        pid = pid * 10 + static_cast<unsigned>(name[at] - '0');
    if (digits == 0 || at >= name.size() || name[at] != '-') return 0;
    ++at;
    for (std::size_t i = 0; i < kLetters; ++i, ++at)
        if (at >= name.size() || !isLetterOrDigit(name[at])) return 0;
    const std::string_view rest = name.substr(at);
    note = rest == kNoteSuffix;
    return note || rest == kSuffix ? pid : 0;
}

bool firstClearing(const std::string& folder) {
    // Lasts for the whole run. Folders are compared as text, so the same folder must be spelled
    // the same way each time.
    static std::vector<std::string> cleaned;
    if (std::find(cleaned.begin(), cleaned.end(), folder) != cleaned.end()) return false;
    cleaned.push_back(folder);
    return true;
}

}  // namespace platform::temporary
