// A DAT of either form: its roms, what it says of itself, and the source
// file beside the catalogue that records it.
#include "db/import.h"

#include "db/import/clrmamepro.h"
#include "db/import/fields.h"
#include "db/import/logiqx.h"

namespace importer {

namespace {

// Whether a DAT's text is a Logiqx XML DAT (its first character that is not
// white space is '<').
bool isLogiqxDat(std::string_view text) {
    text = withoutByteOrderMark(text);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

}  // namespace

bool parseDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err) {
    if (isLogiqxDat(text)) return parseLogiqxDat(text, source, roms, err);
    return parseClrmameproDat(withoutByteOrderMark(text), source, roms, err);
}

DatIdentity datIdentity(std::string_view text) {
    text = withoutByteOrderMark(text);
    return isLogiqxDat(text) ? logiqxIdentity(text) : clrmameproIdentity(text);
}

std::string sourceText(const DatIdentity& identity) {
    std::string text;
    if (!identity.name.empty()) text += "name " + identity.name + "\n";
    if (!identity.version.empty()) text += "version " + identity.version + "\n";
    return text;
}

namespace {

// The catalogue's path with `extension` for its own.
std::string besideCatalogue(const std::string& cataloguePath, const char* extension) {
    const std::size_t slash = cataloguePath.find_last_of("/\\");
    const std::size_t dot = cataloguePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? cataloguePath.substr(0, dot) : cataloguePath) + extension;
}

}  // namespace

std::string sourcePath(const std::string& cataloguePath) { return besideCatalogue(cataloguePath, ".source"); }

std::string sizePath(const std::string& cataloguePath) { return besideCatalogue(cataloguePath, ".size"); }

}  // namespace importer
