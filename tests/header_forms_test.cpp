// The header forms a device reads, made from canonical NES 2.0 headers: what
// each keeps, drops and cannot say, and that the header check takes every
// iNES 1.0 header made from a verified canonical header as consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/catalogue_table.h"
#include "db/builtin.h"
#include "db/ines.h"
#include "scan/headercheck.h"

namespace {

// One image described by its facts, with the header expected in each form as 32 hex digits; `what`
// labels a failed comparison.
struct FormCase {
    const char* what;
    // Changes only the facts the case is about, on top of baseFacts().
    std::function<void(InesFacts&)> set;
    // The header in each form, "" where the form cannot say the image.
    const char* nes2;
    const char* ines1;
    const char* zero1415;
};

// 128 KiB PRG, 128 KiB CHR unless a case says otherwise.
InesFacts baseFacts() {
    // PRG counts in 16 KiB units and CHR in 8 KiB units, so these show as 08 and 10 in bytes 4 and
    // 5 of the expected headers.
    InesFacts f;
    f.prgRomUnits = 8;
    f.chrRomUnits = 16;
    return f;
}

const std::vector<FormCase>& formCases() {
    // Two digits make a byte. In byte 7 the bits 0x08 mark NES 2.0, so mapper 255 gives f0 f8 in
    // bytes 6 and 7, and f0 f0 in iNES 1.0. Counts of 256 units and more need byte 9: 256 is 00 in
    // byte 4 and 01 in byte 9. A nibble f in byte 9 selects the exponent form: 8192 is 2 to the
    // 13th, and 13 << 2 is 34 in byte 4.
    static const std::vector<FormCase> cases = {
        {"mapper 0", [](InesFacts&) {},
         "4e45531a081000080000000000000000", "4e45531a081000000000000000000000", "4e45531a081000080000000000000000"},
        {"mapper 255 with a submapper: the submapper dropped",
         [](InesFacts& f) { f.mapper = 255; f.submapper = 3; },
         "4e45531a0810f0f83000000000000000", "4e45531a0810f0f00000000000000000", "4e45531a0810f0f83000000000000000"},
        {"mapper 256", [](InesFacts& f) { f.mapper = 256; },
         "4e45531a081000080100000000000000", "", "4e45531a081000080100000000000000"},
        {"mapper 4, submapper 1", [](InesFacts& f) { f.mapper = 4; f.submapper = 1; },
         "4e45531a081040081000000000000000", "4e45531a081040000000000000000000", "4e45531a081040081000000000000000"},
        {"8 KiB PRG in the exponent form", [](InesFacts& f) { f.prgRomUnits = 1; f.prgRomExponentBytes = 8192; },
         "4e45531a34100008000f000000000000", "", "4e45531a34100008000f000000000000"},
        {"2 KiB CHR in the exponent form", [](InesFacts& f) { f.chrRomUnits = 1; f.chrRomExponentBytes = 2048; },
         "4e45531a082c000800f0000000000000", "", "4e45531a082c000800f0000000000000"},
        {"256 PRG units", [](InesFacts& f) { f.prgRomUnits = 256; },
         "4e45531a001000080001000000000000", "", "4e45531a001000080001000000000000"},
        {"255 PRG and CHR units", [](InesFacts& f) { f.prgRomUnits = 255; f.chrRomUnits = 255; },
         "4e45531affff00080000000000000000", "4e45531affff00000000000000000000", "4e45531affff00080000000000000000"},
        {"Vs. System with its PPU", [](InesFacts& f) { f.consoleType = kConsoleVsSystem; f.vsPpuType = 2; },
         "4e45531a081000090000000000020000", "4e45531a081000010000000000000000", "4e45531a081000090000000000020000"},
        {"PlayChoice-10", [](InesFacts& f) { f.consoleType = kConsolePlayChoice; },
         "4e45531a0810000a0000000000000000", "4e45531a081000020000000000000000", "4e45531a0810000a0000000000000000"},
        {"console type 3", [](InesFacts& f) { f.consoleType = kConsoleExtended; f.vsPpuType = 3; },
         "4e45531a0810000b0000000000030000", "", "4e45531a0810000b0000000000030000"},
        {"trainer, vertical", [](InesFacts& f) { f.trainer = true; f.verticalMirroring = true; },
         "4e45531a081005080000000000000000", "4e45531a081005000000000000000000", "4e45531a081005080000000000000000"},
        {"four-screen", [](InesFacts& f) { f.fourScreen = true; },
         "4e45531a081008080000000000000000", "4e45531a081008000000000000000000", "4e45531a081008080000000000000000"},
        {"battery with PRG-NVRAM", [](InesFacts& f) { f.battery = true; f.prgNvramShift = 7; },
         "4e45531a081002080000700000000000", "4e45531a081002000000000000000000", "4e45531a081002080000700000000000"},
        {"RAM sizes and PAL timing dropped by iNES 1.0 only",
         [](InesFacts& f) { f.prgRamShift = 7; f.chrRamShift = 7; f.chrNvramShift = 5; f.timing = kTimingPal; },
         "4e45531a081000080000075701000000", "4e45531a081000000000000000000000", "4e45531a081000080000075701000000"},
        {"misc ROMs and expansion device: bytes 14 and 15",
         [](InesFacts& f) { f.miscRoms = 1; f.expansionDevice = 0x2a; },
         "4e45531a08100008000000000000012a", "4e45531a081000000000000000000000", "4e45531a081000080000000000000000"},
    };
    return cases;
}

std::string formed(HeaderForm form, const InesHeader& canonical) {
    const FormedHeader h = headerInForm(form, canonical);
    // A form that cannot say the image becomes "", which is how the table marks it, so both
    // outcomes are checked by one string comparison.
    return h.said() ? headerHex(h.header) : std::string();
}

TEST(HeaderForms, EachFormKeepsDropsOrCannotSay) {
    for (const FormCase& c : formCases()) {
        // Starting from fresh facts keeps one case's changes out of the next.
        InesFacts f = baseFacts();
        c.set(f);
        const InesHeader canonical = encodeNes2Header(f);
        EXPECT_EQ(headerHex(canonical), c.nes2) << c.what;
        // The canonical header is already NES 2.0, so this form must return it unchanged.
        EXPECT_EQ(formed(HeaderForm::Nes2, canonical), c.nes2) << c.what;
        EXPECT_EQ(formed(HeaderForm::Ines1, canonical), c.ines1) << c.what;
        EXPECT_EQ(formed(HeaderForm::Nes2Zero1415, canonical), c.zero1415) << c.what;
    }
}

TEST(HeaderForms, TellWhyInes1CannotSayAnImage) {
    InesFacts f = baseFacts();
    // iNES 1.0 has four mapper bits in byte 6 and four in byte 7, so 255 is the highest it can
    // hold.
    f.mapper = 256;
    EXPECT_EQ(ines1Form(encodeNes2Header(f)).cannotSay, "mapper 256 is above 255");
    // The facts are reset before each reason; otherwise mapper 256 would still apply and the test
    // could not tell which reason was found.
    f = baseFacts();
    f.consoleType = kConsoleExtended;
    EXPECT_EQ(ines1Form(encodeNes2Header(f)).cannotSay, "console type 3 (extended) has no iNES 1.0 form");
    f = baseFacts();
    // 512 is 0x200: byte 5 would be 00 and the 2 belongs in byte 9, which iNES 1.0 does not use
    // for sizes.
    f.chrRomUnits = 512;
    const FormedHeader unsaid = ines1Form(encodeNes2Header(f));
    EXPECT_EQ(unsaid.cannotSay, "a ROM size needs byte 9");
    // A refused form leaves an all-zero header, not a partly filled one.
    EXPECT_EQ(unsaid.header, InesHeader{});
}

TEST(HeaderForms, NamesReadBack) {
    for (HeaderForm form : {HeaderForm::Nes2, HeaderForm::Ines1, HeaderForm::Nes2Zero1415})
        EXPECT_EQ(headerFormNamed(headerFormName(form)), form) << headerFormName(form);
    // The round trip above would pass with other spellings too, so this one is fixed literally.
    EXPECT_EQ(headerFormName(HeaderForm::Nes2Zero1415), std::string("nes2-zero-14-15"));
    // Near misses: names must match in full, with the same case and no trailing space.
    for (const char* other : {"", "NES2", "ines", "nes2-zero", "ines1 "}) EXPECT_FALSE(headerFormNamed(other)) << other;
}

const RomEntry* builtInEntry(std::uint32_t crc) {
    const CrcSlot* begin = builtin::kCatalogueByCrc;
    const CrcSlot* end = begin + builtin::kCatalogueLineCount;
    // Binary search, which needs the table sorted by CRC. It gives the first slot not below the
    // one sought, so for an absent CRC that is a later slot or the end.
    const CrcSlot* slot = std::lower_bound(begin, end, CrcSlot{crc, 0});
    // The end must be tested first, as there is no slot there to read.
    if (slot == end || slot->crc != crc) return nullptr;
    return &builtin::kCatalogueEntries[slot->index];
}

// The file length a header states: header, trainer, PRG-ROM and CHR-ROM.
std::size_t statedLength(const InesHeader& h) {
    const InesFacts f = decodeInesHeader(h.data());
    // A nonzero exponent size replaces the unit count: the 8 KiB case has one unit but states 8192
    // bytes, not 16384.
    const std::uint64_t prg = f.prgRomExponentBytes ? f.prgRomExponentBytes : std::uint64_t{f.prgRomUnits} * 16384;
    const std::uint64_t chr = f.chrRomExponentBytes ? f.chrRomExponentBytes : std::uint64_t{f.chrRomUnits} * 8192;
    // The base facts give 16 + 131072 + 131072 = 262160 bytes, or 262672 with a trainer.
    return static_cast<std::size_t>(16 + (f.trainer ? 512 : 0) + prg + chr);
}

// Every built-in verified canonical header that iNES 1.0 can say, put in
// that form in front of its image, is consistent by the header check. The
// check reads only the header and the length of the image, so the data
// behind the header are zeros.
TEST(HeaderForms, EveryInes1HeaderOfABuiltInCanonicalOneIsConsistent) {
    // Kept outside the loop to reuse its storage.
    std::vector<std::uint8_t> image;
    int said = 0, unsaid = 0;
    for (std::size_t i = 0; i < builtin::kHeaderRecordCount; ++i) {
        const HeaderRecord& record = builtin::kHeaderRecords[i];
        // Unverified records are skipped and enter neither count.
        if (!record.verified) continue;
        const FormedHeader h = ines1Form(record.header);
        if (!h.said()) {
            ++unsaid;
            continue;
        }
        ++said;
        HeaderSubject subject;
        // Clears the previous image and may move the storage, so the header is copied and the
        // pointer taken only afterwards.
        image.assign(statedLength(record.header), 0);
        std::copy(h.header.begin(), h.header.end(), image.begin());
        subject.image = image.data();
        subject.length = image.size();
        // Taken from the record, since a CRC of the zeros would not identify the image.
        subject.identityCrc = record.identityCrc;
        subject.entry = builtInEntry(record.identityCrc);
        subject.record = &record;
        // Ends the test on a missing entry, because the message below reads its name.
        ASSERT_NE(subject.entry, nullptr) << std::hex << record.identityCrc;
        const HeaderVerdict v = classifyHeader(subject);
        EXPECT_EQ(v.headerClass, HeaderClass::Consistent)
            << subject.entry->name() << ": " << headerHex(h.header) << ": " << v.details;
    }
    // Most of the catalogue can be said in iNES 1.0; some cannot.
    EXPECT_GT(said, 5000);
    EXPECT_GT(unsaid, 0);
}

}  // namespace
