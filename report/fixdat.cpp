// NESMiss.dat: one game per missing image, its one rom stated as the dump
// catalogue states it, so that a set manager finds it by CRC and size.
#include "report/fixdat.h"

#include <cstdint>

#include "core/context.h"
#include "core/journal.h"
#include "core/output.h"
#include "db/catalogue.h"
#include "db/header_data.h"
#include "db/sizes.h"
#include "platform/fs.h"

namespace {

constexpr const char* kDatName = "NESMiss.dat";

// The size attribute, left out when the size is not known (a catalogue
// written by hand, without a size file).
std::string sizeAttribute(std::uint64_t size) {
    return size == 0 ? std::string() : " size=\"" + std::to_string(size) + "\"";
}

// The rom element of one missing image: its headered twin where the header
// data lists one, else the image without header; never a mix of the two.
std::string romElement(const std::string& name, std::uint32_t crc, std::uint64_t size, const HeaderRecord* twin) {
    if (twin) {
        const std::string sha1 =
            twin->hasSha1 ? " sha1=\"" + hexField(twin->sha1.data(), twin->sha1.size()) + "\"" : std::string();
        return "<rom name=\"" + xmlEscaped(name) + ".nes\"" + sizeAttribute(size ? size + profile::kHeaderSize : 0) +
               " crc=\"" + formatCrcText(twin->headeredCrc) + "\"" + sha1 + "/>";
    }
    return "<rom name=\"" + xmlEscaped(name) + ".unh\"" + sizeAttribute(size) + " crc=\"" + formatCrcText(crc) +
           "\"/>";
}

void writeDatHeader(std::FILE* f, const CatalogueSource& source, std::size_t missing, int known) {
    const std::string name = source.name.empty() ? profile::kDisplayName : source.name;
    const std::string version = source.version.empty() ? "unknown" : source.version;
    const std::string title = source.version.empty() ? name : name + " " + source.version;
    std::fputs("<?xml version=\"1.0\"?>\n", f);
    std::fputs("<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
               "\"http://www.logiqx.com/Dats/datafile.dtd\">\n",
               f);
    std::fputs("<datafile>\n\t<header>\n", f);
    std::fprintf(f, "\t\t<name>%s (missing)</name>\n", xmlEscaped(name).c_str());
    std::fprintf(f, "\t\t<description>%s: %zu missing of %d</description>\n", xmlEscaped(title).c_str(), missing,
                 known);
    std::fprintf(f, "\t\t<version>%s</version>\n", xmlEscaped(version).c_str());
    std::fprintf(f, "\t\t<date>%s</date>\n", platform::currentTimeText().substr(0, 10).c_str());
    std::fprintf(f, "\t\t<author>%s</author>\n", profile::kProgramName);
    std::fputs("\t</header>\n", f);
}

}  // namespace

std::string xmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

void writeMissingDat(RunContext& ctx, const std::vector<int>& missing, int known) {
    if (ctx.options.dryRun) return;  // a dry run writes no report
    platform::ReplacedFile dat;
    if (!openReplacedFile(ctx, kDatName, dat)) return;
    // Header data that cannot be used leaves every image in its headerless form.
    if (!loadHeaderTable(ctx)) ctx.headerTable = HeaderTable{};
    const SizeTable sizes = loadSizeTable(ctx);
    std::FILE* f = dat.stream();
    writeDatHeader(f, catalogueSourceInUse(ctx), missing.size(), known);
    for (const int index : missing) {
        const RomEntry& entry = ctx.table.entries[static_cast<std::size_t>(index)];
        const std::string name(entry.name());
        std::fprintf(f, "\t<game name=\"%s\">\n", xmlEscaped(name).c_str());
        std::fprintf(f, "\t\t<description>%s</description>\n", xmlEscaped(name).c_str());
        const std::string rom =
            romElement(name, entry.crc, sizes.sizeOf(entry.crc), findHeaderRecord(ctx.headerTable, entry.crc));
        std::fprintf(f, "\t\t%s\n\t</game>\n", rom.c_str());
    }
    std::fputs("</datafile>\n", f);
    closeReplacedFile(ctx, dat);
}
