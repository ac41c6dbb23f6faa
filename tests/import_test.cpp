// A DAT made the catalogue in one command (--import), the way back
// (--builtin-catalogue), the check that header data belongs to its
// catalogue, and the missing images as a DAT (--fixdat).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/import.h"
#include "db/ines.h"
#include "support/support.h"

namespace {

const char* const kSetFiles[] = {"YorbNES.dat", "YorbNES.hdr", "YorbNES.size", "YorbNES.source"};

// One image of the fixture DAT: listed without header (".unh"), and with
// its headered twin when `twinHeader` is given.
struct FixtureImage {
    const char* name;
    std::size_t dataLength;
    const char* dbFields;    // the header database's fields after the CRC; "" when it has none
    const char* twinHeader;  // "" when the DAT lists no twin
    bool twinSha1;           // the DAT gives the twin's SHA-1
};

// Two images whose header the database's facts rebuild, one whose twin has
// no SHA-1 to prove a searched header by (so it is not searched), and one
// without a twin. Names that XML must escape.
const FixtureImage kImages[] = {
    {"Alpha (USA)", 24576, "NesNtsc,,,,1,16,8,0,0,8,1,v,1,,0,,", "4e45531a010113080000700000000001", true},
    {"Beta & Gamma's \"Best\" (Japan)", 16384, "Famicom,,,,0,8,8,0,0,0,0,h,1,,0,,",
     "4e45531a34010008000f000000000001", true},
    {"Delta <World>", 16384, "", "4e45531a010100080000000000000001", false},
    {"Mu (Unl)", 32768, "", "", false},
};

test::Bytes imageData(std::size_t length, std::uint32_t seed) {
    test::Bytes data(length);
    for (std::uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return data;
}

std::string xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string romElement(const std::string& file, std::size_t size, std::uint32_t crc, const std::string& sha1) {
    return "\t\t<rom name=\"" + xml(file) + "\" size=\"" + std::to_string(size) + "\" crc=\"" + test::crcText(crc) +
           "\"" + (sha1.empty() ? "" : " sha1=\"" + sha1 + "\"") + "/>\n";
}

// The fixture: a Logiqx DAT, its header database, each image's headered
// form (header and data) and, by name, its identity and headered CRCs.
struct Fixture {
    std::string dat, headerDb;
    std::map<std::string, test::Bytes> headered;
    std::map<std::string, std::uint32_t> identityCrc, headeredCrc;
};

Fixture makeFixture() {
    Fixture f;
    f.dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Fixture</name>\n"
            "\t\t<version>2026.08.01</version>\n\t</header>\n";
    std::uint32_t seed = 1;
    for (const FixtureImage& image : kImages) {
        const test::Bytes data = imageData(image.dataLength, seed++);
        const std::uint32_t identity = test::referenceCrc(data.data(), data.size());
        f.identityCrc[image.name] = identity;
        f.dat += "\t<game name=\"" + xml(image.name) + "\">\n";
        if (*image.twinHeader) {
            InesHeader header{};
            EXPECT_TRUE(parseHeaderHex(image.twinHeader, header));
            test::Bytes twin(header.size() + data.size());
            std::copy(header.begin(), header.end(), twin.begin());
            std::copy(data.begin(), data.end(), twin.begin() + static_cast<std::ptrdiff_t>(header.size()));
            f.headered[image.name] = twin;
            f.headeredCrc[image.name] = test::referenceCrc(twin.data(), twin.size());
            f.dat += romElement(std::string(image.name) + ".nes", twin.size(), f.headeredCrc[image.name],
                                image.twinSha1 ? test::sha1Text(twin) : "");
        }
        f.dat += romElement(std::string(image.name) + ".unh", data.size(), identity, "") + "\t</game>\n";
        if (*image.dbFields) f.headerDb += test::crcText(identity) + "," + image.dbFields + "\n";
    }
    f.dat += "</datafile>\n";
    return f;
}

// The built program in a folder of its own, with the fixture DAT and header
// database beside it and an empty collection folder.
class ImportRun : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string program = test::installProgram(dir.path());
    std::string roms = dir / "roms";
    Fixture f = makeFixture();
    void SetUp() override {
        test::makeDirs(roms);
        test::writeFile(dir / "fixture.dat", f.dat);
        test::writeFile(dir / "headers.txt", f.headerDb);
    }
    test::RunResult yorb(const std::vector<std::string>& args) { return test::run(program, args, roms); }
    std::map<std::string, std::string> setIn(const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const char* name : kSetFiles) files[name] = test::readFile(folder + "/" + name);
        return files;
    }
};

// The files --import writes are the ones the catalogue tool writes from the
// same DAT and header database; the report names the place.
TEST_F(ImportRun, WritesTheToolsFilesBesideTheProgramAndKeepsThemOnASecondImport) {
    test::TempDir tool;
    test::writeFile(tool / "fixture.dat", f.dat);
    test::writeFile(tool / "headers.txt", f.headerDb);
    const test::RunResult made = test::run(test::binary("yorbnes-catalogue"),
                                           {"--headers", "headers.txt", "--header-output", "YorbNES.hdr",
                                            "fixture.dat", "YorbNES.dat"},
                                           tool.path());
    ASSERT_EQ(made.status, 0) << made.err;

    test::RunResult r = yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string place = dir.path() + "/";
    EXPECT_EQ(r.out, "Imported Fixture 2026.08.01: 4 images, 2 canonical headers (0 searched) -> " + place +
                         "\n"
                         "Facts: 0 kept from the catalogue in use, 1 from the header database, 0 from canonical "
                         "headers, 3 without\n"
                         "Headers: 0 kept from the header data in use, 2 rebuilt from the header database, 0 found "
                         "by the search now, 1 not found\n"
                         "To go back to the built-in catalogue: yorbnes --builtin-catalogue\n");
    const auto first = setIn(dir.path());
    EXPECT_EQ(first, setIn(tool.path()));
    EXPECT_EQ(first.at("YorbNES.source"), "name Fixture\nversion 2026.08.01\n");
    EXPECT_EQ(first.at("YorbNES.size"), test::crcText(f.identityCrc["Alpha (USA)"]) + " 24576\n" +
                                            test::crcText(f.identityCrc[kImages[1].name]) + " 16384\n" +
                                            test::crcText(f.identityCrc["Delta <World>"]) + " 16384\n" +
                                            test::crcText(f.identityCrc["Mu (Unl)"]) + " 32768\n");
    r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + place + "YorbNES.dat, 4 entries\n"), std::string::npos) << r.out;

    // Without the header database the catalogue in use gives the facts
    // (Beta's 8 KiB of PRG-ROM are not whole units a line can state), and
    // the header data in use the headers: the same files again.
    r = yorb({"--import", dir / "fixture.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Facts: 1 kept from the catalogue in use, 0 from the header database"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Headers: 2 kept from the header data in use, 0 rebuilt"), std::string::npos) << r.out;
    EXPECT_EQ(setIn(dir.path()), first);
    EXPECT_FALSE(std::filesystem::exists(dir / "roms/NESMiss.txt"));
}

// An installed copy whose folder the user cannot write imports into the
// user's config folder, made when missing.
TEST(Import, WritesIntoTheUsersConfigFolderWhenTheProgramsFolderIsReadOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    test::TempDir dir;
    const test::ReadOnlyInstall install(dir.path());
    const std::string& program = install.program();
    test::writeFile(dir / "fixture.dat", makeFixture().dat);
    test::ScopedEnvironment env(
        {{"HOME", (dir / "home").c_str()}, {"XDG_STATE_HOME", nullptr}, {"XDG_CONFIG_HOME", (dir / "config").c_str()}});
    const test::RunResult r = test::runUnprivileged(program, {"--import", dir / "fixture.dat"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + (dir / "config/yorbnes/") + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::listTree(dir / "config/yorbnes"),
              std::vector<std::string>(std::begin(kSetFiles), std::end(kSetFiles)));
    EXPECT_EQ(test::listTree(dir / "bin"), std::vector<std::string>{test::programFile("yorbnes")});
#endif
}

// A DAT of headered images only, a broken DAT, or --import with a mode word:
// refused, and the imported catalogue stays as it was.
TEST_F(ImportRun, RefusedDatsLeaveTheImportedCatalogueAsItWas) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    const auto before = setIn(dir.path());
    std::string headeredDat = f.dat;
    for (std::size_t at; (at = headeredDat.find(".unh\"")) != std::string::npos;) {
        const std::size_t start = headeredDat.rfind("\t\t<rom", at), end = headeredDat.find('\n', at);
        headeredDat.erase(start, end + 1 - start);
    }
    test::writeFile(dir / "headered.dat", headeredDat);
    test::writeFile(dir / "broken.dat", "<?xml version=\"1.0\"?>\n<datafile>\n\t<game name=\"x\">\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--import", dir / "headered.dat"}, 1,
         dir / "headered.dat" + " lists no headerless images (use the DAT whose images have no header)\n"},
        {{"--import", dir / "broken.dat"}, 1, dir / "broken.dat" + ": line "},
        {{"--import", dir / "fixture.dat", "list"}, 2, "Cannot use --import with a mode word\n"},
        {{"--import", dir / "fixture.dat", "-n"}, 2, "Cannot use --dry-run with --import\n"},
        {{"--headers", dir / "headers.txt"}, 2, "Option --headers goes with --import FILE\n"},
        {{"--fixdat", "scan"}, 2, "Cannot use --fixdat without list or listd\n"},
    };
    for (const Case& c : cases) {
        const test::RunResult r = yorb(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(setIn(dir.path()), before) << c.args[1];
    }
}

// --builtin-catalogue removes the imported set, and says when there is none.
TEST_F(ImportRun, BuiltinCatalogueRemovesTheImportedSet) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    test::RunResult r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed YorbNES.dat, YorbNES.hdr, YorbNES.size, YorbNES.source from " + dir.path() +
                         "/; the built-in catalogue is in use\n");
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"fixture.dat", "headers.txt", test::programFile("yorbnes")}));
    r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No imported catalogue in " + dir.path() + "/; the built-in catalogue is in use\n");
}

// Header data whose lines are not the catalogue's, in its order (an import
// cut short between its files), is named and not used.
TEST_F(ImportRun, HeaderDataOfAnotherCatalogueIsNotUsed) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    const std::string own = test::readFile(dir / "YorbNES.hdr");
    const std::size_t second = own.find('\n') + 1;
    test::writeFile(dir / "YorbNES.hdr", own.substr(second) + own.substr(0, second));  // out of order
    const test::RunResult r = yorb({"headers"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(dir / "YorbNES.hdr" + ": not used: its lines are not those of " + dir / "YorbNES.dat" + "\n"),
              std::string::npos)
        << r.err;
    test::writeFile(dir / "YorbNES.hdr", own);
    EXPECT_EQ(yorb({"headers"}).err.find("not used"), std::string::npos);
}

TEST(Import, DataFollowsTheCatalogueOnlyWithItsCrcsInItsOrder) {
    KnownRomTable table;
    test::Capture err;
    ASSERT_TRUE(parseCatalogue("00000001H...000 00000000 00000000 000 000 A\n"
                               "00000002H...000 00000000 00000000 000 000 B\n"
                               "00000003H...000 00000000 00000000 000 000 C\n",
                               "cat", table, err.stream()));
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"00000001 x\n00000002 x\n00000003 x\n", true},
        {"00000001 x\n00000003 x", true},  // some lines missing
        {"00000002 x\n00000001 x\n", false},  // out of order
        {"00000001 x\n00000004 x\n", false},  // another catalogue's image
        {"00000001 x\n00000001 x\n", false},  // one image twice
    };
    for (const auto& [text, follows] : cases) EXPECT_EQ(followsCatalogue(text, table), follows) << text;
}

// NESMiss.dat lists what NESMiss.txt lists, each image in the form the DAT
// listed its headered twin where the header data has one, else without
// header; read back with the program's own DAT reader.
TEST_F(ImportRun, FixdatReadsBackAsTheMissingReport) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    test::writeFile(roms + "/alpha.nes", f.headered["Alpha (USA)"]);
    test::RunResult r = yorb({"-n", "list", "--fixdat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listTree(roms), std::vector<std::string>{"alpha.nes"});

    r = yorb({"list", "--fixdat"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string dat = test::readText(roms + "/NESMiss.dat");  // CRLF lines on Windows, as every report
    EXPECT_EQ(dat.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
                        "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n"
                        "\t\t<name>Fixture (missing)</name>\n"
                        "\t\t<description>Fixture 2026.08.01: 3 missing of 4</description>\n"
                        "\t\t<version>2026.08.01</version>\n\t\t<date>",
                        0),
              0u)
        << dat;

    std::vector<importer::DatRom> read;
    test::Capture err;
    ASSERT_TRUE(importer::parseLogiqxDat(dat, "NESMiss.dat", read, err.stream())) << err.text();
    const std::string report = test::readText(roms + "/NESMiss.txt");
    std::string names;
    for (const importer::DatRom& rom : read) names += importer::catalogueName(rom.name) + "\n";
    EXPECT_EQ(names, report.substr(report.find("\n\n") + 2));

    ASSERT_EQ(read.size(), 3u);
    const std::string beta = kImages[1].name;
    EXPECT_EQ(read[0].name, beta + ".nes");
    EXPECT_EQ(read[0].crc, f.headeredCrc[beta]);
    EXPECT_EQ(read[0].size, 16384u + 16);
    EXPECT_EQ(read[0].sha1, test::sha1Text(f.headered[beta]));
    EXPECT_EQ(read[1].name, "Delta <World>.nes");  // a twin without SHA-1: none stated
    EXPECT_EQ(read[1].crc, f.headeredCrc["Delta <World>"]);
    EXPECT_EQ(read[1].sha1, "");
    EXPECT_EQ(read[2].name, "Mu (Unl).unh");
    EXPECT_EQ(read[2].crc, f.identityCrc["Mu (Unl)"]);
    EXPECT_EQ(read[2].size, 32768u);
}

}  // namespace
