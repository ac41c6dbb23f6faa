// The headerless sizes: the fixed line form and the check that they belong
// to the catalogue in use.
#include "db/sizes.h"

#include "core/context.h"
#include "db/catalogue.h"
#include "db/dataset.h"

// Builds the CRC-to-size table from one of two texts: the data set's file when a path is given for
// it, otherwise the bytes between these two linked-in symbols. Either text goes through the same
// line parser and is kept only if followsCatalogue accepts it. A failure on either path leaves the
// table empty, so sizeOf then answers 0 for each CRC.
extern "C" const char yorbnes_sizes_start[];
extern "C" const char yorbnes_sizes_end[];

namespace {

// Decodes one line; what is wrong with it, or nullptr.
const char* parseLine(std::string_view line, std::uint32_t& crc, std::uint64_t& size) {
    const std::size_t space = line.find(' ');
    if (space != 8 || line.size() == space + 1) return "not of the form \"<crc> <size>\"";
    if (!parseCrcText(line.substr(0, 8), crc)) return "CRC is not 8 lower-case hexadecimal digits";
    size = 0;
    for (const char c : line.substr(space + 1)) {
        // Testing before the multiplication keeps size * 10 + 9 within 64 bits: at most
        // 1844674407370955160 may stand before a further digit.
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return "size is not a decimal number";
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return nullptr;
}

}  // namespace

std::string_view embeddedSizeData() {
    return std::string_view(yorbnes_sizes_start, static_cast<std::size_t>(yorbnes_sizes_end - yorbnes_sizes_start));
}

bool parseSizeData(std::string_view all, const std::string& source, SizeTable& table, std::FILE* err) {
    table.sizes.clear();
    std::size_t lineNo = 0;
    while (!all.empty()) {
        const std::string_view line = takeLine(all);
        ++lineNo;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        if (const char* fault = parseLine(line, crc, size)) {
            std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), lineNo, fault);
            table.sizes.clear();
            return false;
        }
        // When a CRC appears twice, emplace keeps the first size.
        table.sizes.emplace(crc, size);
    }
    return true;
}

SizeTable loadSizeTable(RunContext& ctx) {
    SizeTable table;
    const std::string override = dataset::pathOf(ctx, DataFile::Sizes);
    if (override.empty()) {
        // Built-in sizes serve only the built-in catalogue, or one that keeps its lines.
        if (followsCatalogue(embeddedSizeData(), ctx.table))
            (void)parseSizeData(embeddedSizeData(), "built-in size data", table, ctx.err);
        return table;
    }
    std::string text;
    // An override that cannot be read gives an empty table; the built-in sizes do not step in for
    // it.
    if (!dataset::read(ctx, DataFile::Sizes, text)) {
        std::fprintf(ctx.err, "%s: cannot be read\n", override.c_str());
        return table;
    }
    // Parsing comes first, so a malformed line is reported by parseSizeData alone. Well-formed
    // text that fails the catalogue check has already filled the table, hence the clear.
    if (parseSizeData(text, override, table, ctx.err) && !followsCatalogue(text, ctx.table)) {
        tellNotTheCatalogues(ctx, override);
        table.sizes.clear();
    }
    return table;
}
