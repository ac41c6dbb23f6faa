// Range folders and device file names.
#include "rename/device_layout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_set>

namespace {

// ---- Range folders ----

constexpr char kOtherKey = '#';

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool beginsWithLetter(const std::string& name) { return !name.empty() && isAsciiLetter(name[0]); }

// Where the character a key at `depth` > 0 stands for lies: from the
// second character for a name beginning with a letter (its first is the
// key at 0), from the first for the others.
std::size_t characterAt(const std::string& name, std::size_t depth) {
    return beginsWithLetter(name) ? depth : depth - 1;
}

// The key of a name at `depth`: at 0 its first letter in upper case or '#';
// further on its next characters as a lower-case letter, a digit or '#'.
char keyAt(const std::string& name, std::size_t depth) {
    if (depth == 0) return beginsWithLetter(name) ? upper(name[0]) : kOtherKey;
    const std::size_t at = characterAt(name, depth);
    if (at >= name.size()) return kOtherKey;
    const char c = name[at];
    if (isAsciiLetter(c)) return lower(c);
    if (c >= '0' && c <= '9') return c;
    return kOtherKey;
}

struct RangeCutter {
    const std::vector<std::string>& names;
    std::uint32_t limit;
    std::vector<std::string>& ranges;

    struct Group {
        char key;
        std::vector<std::size_t> members;
    };

    // The names of `members` grouped by their key at `depth`, in key order.
    std::vector<Group> groupsAt(const std::vector<std::size_t>& members, std::size_t depth) const {
        std::map<char, std::vector<std::size_t>> byKey;
        for (std::size_t i : members) byKey[keyAt(names[i], depth)].push_back(i);
        std::vector<Group> groups;
        for (auto& [key, group] : byKey) groups.push_back({key, std::move(group)});
        return groups;
    }

    // Whether some name of the group has a character for a key at `depth`.
    bool reaches(const std::vector<std::size_t>& members, std::size_t depth) const {
        for (std::size_t i : members)
            if (characterAt(names[i], depth) < names[i].size()) return true;
        return false;
    }

    void assign(const std::vector<std::size_t>& members, const std::string& label) {
        for (std::size_t i : members) ranges[i] = label;
    }

    // Cuts names sharing the keys `prefix` (one per depth before `depth`).
    void cut(const std::vector<std::size_t>& members, std::size_t depth, const std::string& prefix) {
        std::vector<std::size_t> packed;
        std::string first, last;
        auto flush = [&] {
            if (packed.empty()) return;
            assign(packed, first == last ? first : first + "-" + last);
            packed.clear();
        };
        for (const Group& g : groupsAt(members, depth)) {
            const std::string keys = prefix + g.key;
            // A further '#' ends the label as nothing: "S-Si", "Super".
            const std::string label = depth > 0 && g.key == kOtherKey ? prefix : keys;
            // Names not beginning with a letter are never packed with those that do.
            const bool apart = depth == 0 && g.key == kOtherKey;
            if (g.members.size() > limit) {
                flush();
                if (reaches(g.members, depth + 1)) {
                    cut(g.members, depth + 1, keys);
                } else {
                    assign(g.members, label);
                }
                continue;
            }
            if (apart || packed.size() + g.members.size() > limit) flush();
            if (packed.empty()) first = label;
            last = label;
            packed.insert(packed.end(), g.members.begin(), g.members.end());
            if (apart) flush();
        }
        flush();
    }
};

// ---- File names ----

// The length of the UTF-8 character that begins at `i` (a stray byte is a
// character of its own).
std::size_t characterLength(std::string_view text, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0xC0) return 1;
    std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return length;
}

// The characters of a UTF-8 text, each one sequence.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = characterLength(text, i);
        chars.push_back(text.substr(i, length));
        i += length;
    }
    return chars;
}

std::size_t codePoints(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += characterLength(text, i)) ++count;
    return count;
}

// The first `count` characters of `text`.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::string kept;
    const std::vector<std::string_view> chars = characters(text);
    for (std::size_t i = 0; i < std::min(count, chars.size()); ++i) kept += chars[i];
    return kept;
}

// Decodes one character of `characters` (a stray byte as itself).
char32_t decoded(std::string_view c) {
    const unsigned char lead = static_cast<unsigned char>(c[0]);
    if (c.size() == 1) return lead;
    char32_t cp = lead & (0xFF >> (c.size() + 1));
    for (std::size_t k = 1; k < c.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(c[k]) & 0x3F);
    return cp;
}

// The upper case FAT's case table gives a code point, for the alphabets
// names are written in: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic.
char32_t folded(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        const bool pairsOddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool lowerCase = pairsOddUpper ? c % 2 == 0 : c % 2 == 1;
        return lowerCase ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

// The name as FAT compares it: every character in upper case.
std::u32string comparable(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {  // ASCII, most names' every character
            key += byte >= 'a' && byte <= 'z' ? static_cast<char32_t>(byte - 0x20) : static_cast<char32_t>(byte);
            ++i;
            continue;
        }
        const std::size_t length = characterLength(name, i);
        key += folded(decoded(name.substr(i, length)));
        i += length;
    }
    return key;
}

// A set of names as FAT compares them.
using ComparableNames = std::unordered_set<std::u32string>;

bool heldByWindows(unsigned char c) { return c >= 0x20 && !std::strchr("<>:\"/\\|?*", c); }

std::string withHeldCharacters(std::string name) {
    for (char& c : name)
        if (!heldByWindows(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The length of the reserved device name the name begins with, judged (as
// Windows judges it) on the part before the first dot with trailing spaces
// left out; 0 when it is none.
std::size_t reservedLength(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = upper(c);
    static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* word : kReserved)
        if (stem == word) return stem.size();
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return 0;
    const std::string digit = stem.substr(3);
    const bool numbered = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
                          digit == "\xC2\xB2" || digit == "\xC2\xB3";
    return numbered ? stem.size() : 0;
}

std::string withoutReservedName(std::string name) {
    const std::size_t length = reservedLength(name);
    if (length != 0) name.insert(length, "_");
    return name;
}

void trimTrailingDotsAndSpaces(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// The name cut to `room` characters (none: as it is), trailing dots and
// spaces then trimmed; never empty.
std::string cutTo(std::string name, std::size_t room, bool limited) {
    if (limited && codePoints(name) > room) {
        name = firstCharacters(name, room);
        trimTrailingDotsAndSpaces(name);
    }
    return name.empty() ? "_" : name;
}

// One folder of a rule's path as FAT holds it, at most `nameMax` characters
// (0: no limit); never empty.
std::string deviceFolderName(const std::string& name, std::uint32_t nameMax) {
    std::string held = withHeldCharacters(name);
    trimTrailingDotsAndSpaces(held);  // first: "CON." is CON
    held = withoutReservedName(held);
    if (nameMax == 0) return held.empty() ? "_" : held;
    // A cut may leave a reserved name, and its '_' one character too many.
    return cutTo(withoutReservedName(cutTo(held, nameMax, true)), nameMax, true);
}

struct NameShaper {
    std::uint32_t nameMax;
    const std::string& extension;

    bool limited() const { return nameMax != 0; }

    // Room for the name before `tail` and the extension.
    std::size_t room(std::string_view tail) const {
        const std::size_t taken = codePoints(tail) + codePoints(extension);
        return nameMax > taken ? nameMax - taken : 1;
    }

    // The name with what the file system cannot hold mended and cut to the
    // limit; a cut that leaves a reserved name is mended again.
    std::string shaped(const std::string& name) const {
        std::string s = cutTo(withoutReservedName(withHeldCharacters(name)), room(""), limited());
        return cutTo(withoutReservedName(s), room(""), limited());
    }

    std::string numbered(const std::string& base, int n) const {
        const std::string tail = " ~" + std::to_string(n);
        return cutTo(base, room(tail), limited()) + tail + extension;
    }

    // The file name of `base` (its comparable form `key`), else the first
    // numbered one that is not taken and that no other image wants; `key`
    // becomes the comparable form of the name chosen.
    std::string freeName(const std::string& base, std::u32string& key, const ComparableNames& taken,
                         const ComparableNames& wanted) const {
        if (taken.count(key) == 0) return base + extension;
        for (int n = 2;; ++n) {
            std::string other = numbered(base, n);
            key = comparable(other);
            if (taken.count(key) == 0 && wanted.count(key) == 0) return other;
        }
    }
};

}  // namespace

std::vector<std::string> rangeFolders(const std::vector<std::string>& names, std::uint32_t limit) {
    std::vector<std::string> ranges(names.size());
    if (limit == 0 || names.size() <= limit) return ranges;
    std::vector<std::size_t> all(names.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    RangeCutter{names, limit, ranges}.cut(all, 0, "");
    return ranges;
}

std::vector<std::string> deviceFileNames(const std::vector<std::string>& names, std::uint32_t nameMax,
                                         const std::string& extension) {
    const NameShaper shaper{nameMax, extension};
    std::vector<std::string> files;
    std::vector<std::u32string> keys;
    ComparableNames wanted;  // every name as shaped, so that no " ~n" takes one
    files.reserve(names.size());
    keys.reserve(names.size());
    wanted.reserve(names.size());
    for (const std::string& name : names) {
        files.push_back(shaper.shaped(name) + extension);
        keys.push_back(comparable(files.back()));
        wanted.insert(keys.back());
    }
    if (wanted.size() == files.size()) return files;  // no two names meet
    ComparableNames taken;
    for (std::size_t k = 0; k < files.size(); ++k) {
        files[k] = shaper.freeName(files[k].substr(0, files[k].size() - extension.size()), keys[k], taken, wanted);
        taken.insert(std::move(keys[k]));
    }
    return files;
}

std::u32string fatComparable(const std::string& name) { return comparable(name); }

std::string deviceFolderPath(const std::string& folder, char separator, std::uint32_t nameMax) {
    std::string path;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = folder.find_first_of("/\\", start);
        if (end == std::string::npos) end = folder.size();
        const std::string level = folder.substr(start, end - start);
        if (!level.empty() && level != ".") path += deviceFolderName(level, nameMax) + separator;
        start = end + 1;
    }
    return path;
}
