// Logiqx XML DATs: <datafile><game name=".."><rom name=".." size=".." crc=".."/></game></datafile>
#include "db/import/logiqx.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "db/import/fields.h"

namespace importer {

namespace {

std::size_t lineAtOffset(std::string_view text, std::ptrdiff_t offset) {
    if (offset < 0) return 0;
    std::size_t end = std::min(text.size(), static_cast<std::size_t>(offset));
    std::size_t line = 1;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

}  // namespace

bool parseLogiqxDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err) {
    pugi::xml_document doc;
    // load_buffer parses a copy of its own, so the text stays unchanged for the line counts below.
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
    if (!result) {
        report(err, source, lineAtOffset(text, result.offset),
               std::string("XML cannot be parsed: ") + result.description());
        return false;
    }
    pugi::xml_node datafile = doc.child("datafile");
    if (!datafile) {
        report(err, source, 1, "no <datafile> element: not a Logiqx DAT");
        return false;
    }
    for (pugi::xml_node game : datafile.children()) {
        // Other children of the root, such as the header, are passed over without a message.
        if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0) continue;
        for (pugi::xml_node romNode : game.children("rom")) {
            DatRom rom;
            rom.line = lineAtOffset(text, romNode.offset_debug());
            pugi::xml_attribute name = romNode.attribute("name");
            pugi::xml_attribute size = romNode.attribute("size");
            pugi::xml_attribute crc = romNode.attribute("crc");
            // report returns nothing; the comma operator makes the whole expression false.
            if (!name) return report(err, source, rom.line, "rom without a name"), false;
            if (!size) return report(err, source, rom.line, "rom without a size"), false;
            rom.name = name.value();
            // An empty size attribute also fails here, since parseSize wants at least one digit.
            if (!parseSize(size.value(), rom.size)) {
                report(err, source, rom.line, std::string("rom size '") + size.value() + "' is not a number");
                return false;
            }
            // A missing crc is accepted and left for the pipeline, which skips such a rom; one
            // that is present but malformed or empty fails the whole DAT.
            if (crc) {
                if (!parseCrc(crc.value(), rom.crc)) {
                    report(err, source, rom.line, std::string("rom crc '") + crc.value() + "' is not a CRC-32");
                    return false;
                }
                rom.hasCrc = true;
            }
            pugi::xml_attribute sha1 = romNode.attribute("sha1");
            // The sha1 is optional too, but the pipeline does not search for a header when the
            // twin has none.
            if (sha1 && !parseSha1(sha1.value(), rom.sha1)) {
                report(err, source, rom.line, std::string("rom sha1 '") + sha1.value() + "' is not a SHA-1");
                return false;
            }
            roms.push_back(std::move(rom));
        }
    }
    return true;
}

DatIdentity logiqxIdentity(std::string_view text) {
    pugi::xml_document doc;
    DatIdentity identity;
    if (!doc.load_buffer(text.data(), text.size())) return identity;
    // pugixml answers a lookup on a missing node with a null node, and child_value on that with an
    // empty string, so the chain needs no checks.
    const pugi::xml_node header = doc.child("datafile").child("header");
    identity.name = header.child_value("name");
    identity.version = header.child_value("version");
    return identity;
}

}  // namespace importer
