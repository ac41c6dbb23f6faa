// The built-in tables made at build time against the shipped text they were
// made from.
#include <gtest/gtest.h>

#include "db/builtin.h"
#include "db/catalogue.h"
#include "db/header_data.h"
#include "support/support.h"

namespace {

// Parses the shipped catalogue and header text from the source tree and loads the built-in tables
// beside them, then compares the two sides entry by entry. Both parsers write their complaints to
// one capture, which is shown when parsing fails.
std::string shippedFile(const char* name) { return test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/" + name); }

TEST(BuiltInTables, EqualWhatParsingTheShippedTextGives) {
    test::Capture err;
    KnownRomTable parsed, builtIn;
    ASSERT_TRUE(parseCatalogue(shippedFile("YorbNES.dat"), "YorbNES.dat", parsed, err.stream())) << err.text();
    loadBuiltInCatalogue(builtIn);
    // The sizes must agree before the loop, which indexes both sides by the parsed count and would
    // run past a shorter built-in table.
    ASSERT_EQ(builtIn.size(), parsed.size());
    for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
        ASSERT_EQ(builtIn.entries[i].line, parsed.entries[i].line) << "line " << i + 1;
        ASSERT_EQ(builtIn.entries[i].crc, parsed.entries[i].crc) << "line " << i + 1;
    }
    // The CRC index is compared apart from the entries, because equal entries alone do not show
    // that lookups by CRC agree.
    EXPECT_EQ(builtIn.byCrc, parsed.byCrc);

    HeaderTable parsedHeaders, builtInHeaders;
    ASSERT_TRUE(parseHeaderData(shippedFile("YorbNES.hdr"), "YorbNES.hdr", parsedHeaders, err.stream())) << err.text();
    loadBuiltInHeaderData(builtInHeaders);
    EXPECT_TRUE(builtInHeaders.loaded);
    ASSERT_EQ(builtInHeaders.records.size(), parsedHeaders.records.size());
    for (std::size_t i = 0; i < parsedHeaders.records.size(); ++i)
        ASSERT_TRUE(builtInHeaders.records[i] == parsedHeaders.records[i])
            << "record " << i << ", identity CRC " << test::crcText(parsedHeaders.records[i].identityCrc);
}

}  // namespace
