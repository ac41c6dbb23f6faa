// The header search: every header of the space tried, the one that proves
// out found, whatever the number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "db/import/headersearch.h"
#include "db/ines.h"
#include "import_fixture.h"
#include "support/support.h"

namespace {

// Each image's data is made here and its twin's CRC that of `header` and the
// data; the search must find exactly that header when the space holds it.
struct SearchCase {
    std::uint64_t dataLength;
    const char* header;
    bool inSpace;
};

const SearchCase kSearchCases[] = {
    {16384, "4e45531a010000080000000000000001", true},   // NROM, 16 KiB
    {24576, "4e45531a0101a1182000700702000002", true},   // mapper 26, submapper 2, RAM, multiple regions
    {32768, "4e45531a02007b587200100603000000", true},   // mapper 599, submapper 7, the last value of each field
    {32768, "4e45531a020080580200000000000001", false},  // mapper 600: outside
    {32768, "4e45531a010210080000000000000001", true},   // PRG 16 KiB and CHR 16 KiB
    {32768, "4e45531a0200000800000000000000ff", false},  // expansion device 0xff: outside
    {32768, "4e45531a020000080000000000010001", false},  // byte 14 set: outside
    {24576, "4e45531a0101000a0000000000000001", false},  // console type 2: outside
};

TEST(HeaderSearch, FindsExactlyTheHeaderOfTheSpaceWhateverTheThreads) {
    std::vector<importer::SearchEntry> entries;
    std::uint32_t seed = 40;
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.header);
        const InesHeader h = headerOf(c.header);
        EXPECT_EQ(importer::inSearchSpace(h, c.dataLength), c.inSpace);
        const test::Bytes data = twinData(c.dataLength, seed++);
        entries.push_back({c.dataLength, test::referenceCrc(data.data(), data.size()), headeredReferenceCrc(h, data)});
    }
    const std::vector<importer::SearchResult> one = importer::searchHeaders(entries, 1);
    ASSERT_EQ(one.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(kSearchCases[i].header);
        EXPECT_EQ(one[i].hits, kSearchCases[i].inSpace ? 1u : 0u);
        if (kSearchCases[i].inSpace) {
            EXPECT_EQ(headerHex(one[i].header), kSearchCases[i].header);
        }
    }
    const std::vector<importer::SearchResult> three = importer::searchHeaders(entries, 3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(three[i].hits, one[i].hits);
        EXPECT_EQ(three[i].header, one[i].header);
    }
}

TEST(HeaderSearch, CountsTheCandidatesOfEachSizeSplit) {
    const std::uint64_t perSplit = 600ull * 8 * 8 * 6 * 5 * 4 * 8;
    EXPECT_EQ(importer::searchCandidates(16384), perSplit);        // 16 KiB PRG
    EXPECT_EQ(importer::searchCandidates(24576), perSplit);        // 16 + 8
    EXPECT_EQ(importer::searchCandidates(32768), 2 * perSplit);    // 32 + 0, 16 + 16
    EXPECT_EQ(importer::searchCandidates(40960), perSplit);        // 32 + 8
    EXPECT_EQ(importer::searchCandidates(45056), 0u);              // no two powers of two
    EXPECT_EQ(importer::searchCandidates(4194304), 0u);            // 4 MiB PRG does not fit byte 4
}

}  // namespace
