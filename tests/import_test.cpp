// A DAT made the catalogue in one command (--import), the way back
// (--builtin-catalogue), the check that header data belongs to its
// catalogue, and the missing images as a DAT (--fixdat).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/import.h"
#include "db/ines.h"
#include "support/support.h"

namespace {

const char* const kSetFiles[] = {"YorbNES.dat", "YorbNES.hdr", "YorbNES.size", "YorbNES.source"};

// The files a seal names, by the plain name of their kind ("YorbNES.hdr"
// for YorbNES-<id>.hdr); empty when there is no seal.
std::map<std::string, std::string> sealedNames(const std::string& folder) {
    std::map<std::string, std::string> names;
    std::istringstream seal(test::readFile(folder + "/YorbNES.seal"));
    for (std::string line; std::getline(seal, line);) {
        const std::string name = line.substr(42);
        names["YorbNES" + name.substr(name.find('.'))] = name;
    }
    return names;
}

// The files of an import: the seal and the four it names, sorted.
std::vector<std::string> sealedSetFiles(const std::string& folder) {
    std::vector<std::string> files = {"YorbNES.seal"};
    for (const auto& [kind, name] : sealedNames(folder)) files.push_back(name);
    std::sort(files.begin(), files.end());
    return files;
}

// Makes the sealed set of `folder` an unsealed one, as an older import left
// it: its files under the plain names, no seal.
void unseal(const std::string& folder) {
    for (const auto& [kind, name] : sealedNames(folder)) std::filesystem::rename(folder + "/" + name, folder + "/" + kind);
    std::filesystem::remove(folder + "/YorbNES.seal");
}

// The fixture DAT as an older version of it: another version, and without
// its last image.
std::string olderDat(std::string dat) {
    dat.replace(dat.find("2026.08.01"), 10, "2026.07.01");
    const std::size_t last = dat.rfind("\t<game ");
    dat.erase(last, dat.find("</game>\n", last) + 8 - last);
    return dat;
}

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
    // The imported set, by the plain names of its kinds: the files of the
    // seal, or without one the plain files.
    std::map<std::string, std::string> setIn(const std::string& folder) {
        std::map<std::string, std::string> files, sealed = sealedNames(folder);
        for (const char* name : kSetFiles)
            files[name] = test::readFile(folder + "/" + (sealed.count(name) ? sealed[name] : name));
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
    // Each file of the set under the name its content gives it, the seal
    // (sha1sum's form) naming them last; --version names the catalogue by
    // its source.
    const auto names = sealedNames(dir.path());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{names.at("YorbNES.dat"), names.at("YorbNES.hdr"), names.at("YorbNES.size"),
                                        names.at("YorbNES.source"), "YorbNES.seal", "fixture.dat", "headers.txt",
                                        test::programFile("yorbnes")}));
    std::string seal;
    for (const char* kind : {"YorbNES.source", "YorbNES.size", "YorbNES.hdr", "YorbNES.dat"})
        seal += test::sha1Text(test::Bytes(first.at(kind).begin(), first.at(kind).end())) + "  " + names.at(kind) + "\n";
    EXPECT_EQ(test::readFile(dir / "YorbNES.seal"), seal);
    EXPECT_TRUE(std::regex_match(names.at("YorbNES.dat"), std::regex("YorbNES-[0-9a-f]{16}\\.dat")));
    r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + place + names.at("YorbNES.dat") + ", Fixture 2026.08.01, 4 entries\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("YorbNES"), std::string::npos) << r.err;

    // Without the header database the catalogue in use gives the facts
    // (Beta's 8 KiB of PRG-ROM are not whole units a line can state), and
    // the header data in use the headers: the same files again.
    r = yorb({"--import", dir / "fixture.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Facts: 1 kept from the catalogue in use, 0 from the header database"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Headers: 2 kept from the header data in use, 0 rebuilt"), std::string::npos) << r.out;
    EXPECT_EQ(setIn(dir.path()), first);
    EXPECT_EQ(sealedNames(dir.path()), names);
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
    EXPECT_EQ(test::listTree(dir / "config/yorbnes"), sealedSetFiles(dir / "config/yorbnes"));
    EXPECT_EQ(sealedNames(dir / "config/yorbnes").size(), 4u);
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
    const std::vector<std::string> files = test::listTree(dir.path());
    for (const Case& c : cases) {
        const test::RunResult r = yorb(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(setIn(dir.path()), before) << c.args[1];
        EXPECT_EQ(test::listTree(dir.path()), files) << c.args[1];
    }
}

// --builtin-catalogue removes the imported set (plain files as an older
// import left them, which the seal supersedes, then the seal, then its
// files), and says when there is none.
TEST_F(ImportRun, BuiltinCatalogueRemovesTheImportedSet) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    const auto names = sealedNames(dir.path());
    test::writeFile(dir / "YorbNES.dat", test::readFile(dir / names.at("YorbNES.dat")));
    test::RunResult r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed YorbNES.dat, YorbNES.seal, " + names.at("YorbNES.dat") + ", " + names.at("YorbNES.hdr") +
                         ", " + names.at("YorbNES.size") + ", " + names.at("YorbNES.source") + " from " + dir.path() +
                         "/; the built-in catalogue is in use\n");
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"fixture.dat", "headers.txt", test::programFile("yorbnes")}));
    r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No imported catalogue in " + dir.path() + "/; the built-in catalogue is in use\n");

    // An unsealed set as an older import left it: its four files.
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    unseal(dir.path());
    r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed YorbNES.dat, YorbNES.hdr, YorbNES.size, YorbNES.source from " + dir.path() +
                         "/; the built-in catalogue is in use\n");
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"fixture.dat", "headers.txt", test::programFile("yorbnes")}));
}

// Unsealed header data whose lines are not the catalogue's, in its order
// (placed by hand, or an older import cut short between its files), is
// named and not used.
TEST_F(ImportRun, HeaderDataOfAnotherCatalogueIsNotUsed) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    unseal(dir.path());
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

// A seal whose files do not all match it, or that is not of its form, is
// named once on standard error, and the built-in data serves in place of
// all four files (not the plain ones beside it).
TEST_F(ImportRun, ASealedSetThatDoesNotMatchItsSealIsNamedOnceAndNotUsed) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    const auto names = sealedNames(dir.path());
    const std::string seal = test::readFile(dir / "YorbNES.seal");
    const std::string hdr = test::readFile(dir / names.at("YorbNES.hdr"));
    const std::string builtIn = test::run(test::binary("yorbnes"), {"--version"}, roms).out;
    const auto dataLines = [](const std::string& out) {
        const std::size_t at = out.find("\nCatalogue: ");
        return out.substr(at, out.find("\nState file: ") - at);
    };
    const std::string builtInCatalogue = dataLines(builtIn);
    std::string crlf = seal;  // lines ending in CR LF are read all the same
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");

    struct Case {
        const char* what;
        std::string seal, hdr;  // the hdr file's new content ("" to remove it)
        std::string fault;      // "" when the set is used
    };
    const std::string srcLine = seal.substr(0, seal.find('\n') + 1);
    const std::string outside = std::string(40, '0') + "  ../YorbNES-0123456789abcdef.source\n";
    const Case cases[] = {
        {"intact", seal, hdr, ""},
        {"CR LF", crlf, hdr, ""},
        {"changed", seal, hdr + "\n", names.at("YorbNES.hdr") + " does not match it"},
        {"missing", seal, "", names.at("YorbNES.hdr") + " is missing"},
        {"outside", outside + seal.substr(srcLine.size()), hdr,
         "line 1 is not \"<sha-1>  YorbNES-<id>.source\""},
        {"short", seal.substr(0, seal.rfind('\n', seal.size() - 2) + 1), hdr,
         "line 4 is not \"<sha-1>  " + names.at("YorbNES.dat") + "\""},
        {"longer", seal + srcLine, hdr, "it holds more than 4 lines"},
        {"reordered", seal.substr(srcLine.size()) + srcLine, hdr,
         "line 1 is not \"<sha-1>  YorbNES-<id>.source\""},
    };
    test::writeFile(dir / "YorbNES.dat", test::readFile(dir / names.at("YorbNES.dat")));  // never read beside a seal
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(dir / "YorbNES.seal", c.seal);
        std::filesystem::remove(dir / names.at("YorbNES.hdr"));
        if (!c.hdr.empty()) test::writeFile(dir / names.at("YorbNES.hdr"), c.hdr);
        const std::string message = dir / "YorbNES.seal" + ": not used: " + c.fault +
                                    " (the built-in catalogue and data are used)\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"-n", "list", "--fixdat"},
                                                    {"-n", "headers"}}) {
            const test::RunResult r = yorb(args);
            EXPECT_EQ(r.status, 0) << r.err;
            const std::size_t at = r.err.find(message);
            if (c.fault.empty()) {
                EXPECT_EQ(r.err.find("not used"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << "told twice:\n" << r.err;
            }
            if (args[0] != "--version") continue;
            const std::string catalogue = dataLines(r.out);
            if (c.fault.empty())
                EXPECT_NE(catalogue.find(names.at("YorbNES.dat") + ", Fixture 2026.08.01, 4 entries\n"), std::string::npos)
                    << r.out;
            else
                EXPECT_EQ(catalogue, builtInCatalogue);
        }
    }
}

// A set without a seal (an older import, or placed by hand) is read as
// before; the next import supersedes it and removes its files.
TEST_F(ImportRun, AnUnsealedSetIsReadUntilAnImportSupersedesIt) {
    test::writeFile(dir / "older.dat", olderDat(f.dat));
    ASSERT_EQ(yorb({"--import", dir / "older.dat"}).status, 0);
    unseal(dir.path());
    test::RunResult r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + dir / "YorbNES.dat" + ", Fixture 2026.07.01, 3 entries\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("YorbNES"), std::string::npos) << r.err;
    std::filesystem::remove(dir / "YorbNES.source");  // a catalogue without its source: its path alone
    r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + dir / "YorbNES.dat" + ", 3 entries\n"), std::string::npos) << r.out;

    r = yorb({"--import", dir / "fixture.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Imported Fixture 2026.08.01: 4 images"), std::string::npos) << r.out;
    std::vector<std::string> expected = sealedSetFiles(dir.path());
    for (const char* other : {"fixture.dat", "older.dat", "headers.txt"}) expected.push_back(other);
    expected.push_back(test::programFile("yorbnes"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::listTree(dir.path()), expected);
}

#ifndef _WIN32
// The files of the folder (not the program) by name, and what --version
// says of the catalogue and header data (and on standard error), the
// folder's path written "<dir>".
struct FolderState {
    std::map<std::string, std::string> files;
    std::string dataLines;
};

FolderState stateOf(const std::string& folder, const std::string& program) {
    FolderState state;
    for (const std::string& name : test::listTree(folder))
        if (name != test::programFile("yorbnes")) state.files[name] = test::readFile(folder + "/" + name);
    const test::RunResult r = test::run(program, {"--version"}, folder + "/roms");
    for (const char* word : {"\nCatalogue: ", "\nHeader data: "}) {
        const std::size_t at = r.out.find(word);
        state.dataLines += at == std::string::npos ? "(none)\n" : r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
    }
    if (!r.err.empty()) state.dataLines += "stderr: " + r.err;  // a file not used, or not read
    for (std::size_t at; (at = state.dataLines.find(folder)) != std::string::npos;)
        state.dataLines.replace(at, folder.size(), "<dir>");
    return state;
}
#endif

// Killed at each write, sync and rename (and removal) it makes, --import
// leaves the set in use whole or the new one whole, and the import run
// again leaves exactly what an import never killed leaves; killed so,
// --builtin-catalogue leaves the sealed set whole or the built-in data.
TEST_F(ImportRun, AKillAtAnyWriteSyncOrRenameLeavesOneSetWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the kills come from strace, which is Linux's";
#else
    if (test::tracer().empty()) GTEST_SKIP() << "needs strace following the program's own system calls";

    test::writeFile(dir / "older.dat", olderDat(f.dat));
    const std::vector<std::string> calls = {"write",  "pwrite64", "writev",    "fsync",  "fdatasync",
                                            "rename", "renameat", "renameat2", "unlink", "unlinkat"};
    const std::vector<std::string> importArgs = {"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"};
    struct Case {
        const char* what;
        bool sealed;  // the set in use before: sealed, or as an older import left it
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"import over a sealed set", true, importArgs},
        {"import over an unsealed set", false, importArgs},
        {"builtin-catalogue", true, {"--builtin-catalogue"}},
    };
    int kills = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder before: the older DAT imported, with or without seal.
        test::TempDir start;
        test::makeDirs(start / "roms");
        for (const char* name : {"fixture.dat", "older.dat", "headers.txt"})
            test::writeFile(start / name, test::readFile(dir / name));
        const std::string startProgram = test::installProgram(start.path());
        ASSERT_EQ(test::run(startProgram, {"--import", dir / "older.dat"}, start / "roms").status, 0);
        if (!c.sealed) unseal(start.path());
        const FolderState before = stateOf(start.path(), startProgram);

        // The run never killed: the state after it, and its calls.
        const auto copyOfStart = [&](const test::TempDir& to) {
            std::filesystem::copy(start.path(), to.path(), std::filesystem::copy_options::recursive);
            return to / test::programFile("yorbnes");
        };
        test::TempDir whole;
        const std::string wholeProgram = copyOfStart(whole);
        ASSERT_EQ(test::runTraced(wholeProgram, {}, c.args, whole / "roms", whole / "trace.txt").status, 0);
        const std::map<std::string, int> counts = test::callCounts(test::readFile(whole / "trace.txt"), calls);
        std::filesystem::remove(whole / "trace.txt");
        const FolderState after = stateOf(whole.path(), wholeProgram);
        ASSERT_NE(after.dataLines, before.dataLines);
        ASSERT_GE(counts.count("fsync") + counts.count("rename") + counts.count("renameat") +
                      counts.count("unlink") + counts.count("unlinkat"),
                  1u);

        for (const auto& [call, count] : counts)
            for (int n = 1; n <= count; ++n) {
                SCOPED_TRACE(call + " " + std::to_string(n) + " of " + std::to_string(count));
                test::TempDir work;
                const std::string program = copyOfStart(work);
                const std::vector<std::string> inject = {
                    "-e", "trace=" + call, "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)};
                // killed: strace ends by the signal too
                kills += test::runTraced(program, inject, c.args, work / "roms").status != 0;
                const FolderState killed = stateOf(work.path(), program);
                EXPECT_TRUE(killed.dataLines == before.dataLines || killed.dataLines == after.dataLines)
                    << killed.dataLines << "\nneither\n" << before.dataLines << "\nnor\n" << after.dataLines;
                const test::RunResult again = test::run(program, c.args, work / "roms");
                EXPECT_EQ(again.status, 0) << again.err;
                const FolderState retried = stateOf(work.path(), program);
                EXPECT_EQ(retried.dataLines, after.dataLines);
                EXPECT_TRUE(retried.files == after.files) << "files left: " << ::testing::PrintToString(test::listTree(work.path()));
            }
    }
    EXPECT_GE(kills, 20);
#endif
}

}  // namespace
