// Extension tests on file and member names.
#include "core/extension.h"

namespace {

// Only A to Z are folded; every other byte, such as those of accented letters, must be equal as it
// stands.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Text before the list's first dot is skipped, so a list without a dot matches nothing.
bool hasListedExtension(std::string_view name, std::string_view list) {
    std::size_t dot = list.find('.');
    while (dot != std::string_view::npos) {
        const std::size_t next = list.find('.', dot + 1);
        // In ".nes.zip" the first piece starts at 0 and the next dot is at 4, giving the four
        // characters ".nes"; the last piece runs to the end.
        const std::string_view extension = list.substr(dot, next == std::string_view::npos ? next : next - dot);
        if (extension.size() == 1) return true;  // a lone dot admits every name
        if (name.size() >= extension.size() && sameIgnoringCase(name.substr(name.size() - extension.size()), extension))
            return true;
        dot = next;
    }
    return false;
}

std::size_t extensionStart(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // ".nes" gives npos, "a.b.nes" gives 3.
    return dot == 0 ? std::string_view::npos : dot;
}
