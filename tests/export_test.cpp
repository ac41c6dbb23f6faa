// The export end to end: a small collection copied for a device, in the
// device's header form, with the refusals of the command line and the
// files already in the export folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "header_fixture.h"
#include "support/collection.h"

namespace {

// The header fixture's catalogue and header data, and Delta: a proven image
// on mapper 256, which iNES 1.0 cannot say.
struct ExportFixture {
    Fixture f;
    test::Bytes delta = dataOf(5);
    InesHeader deltaCanonical = [] {
        InesFacts facts = factsOf(256, false, false);
        return encodeNes2Header(facts);
    }();

    std::string catalogue() const {
        return f.catalogue() + test::catalogueLine(crcOf(delta), "Delta (World)", "H...", 256, 1, 0) + "\n";
    }
    std::string headerData() const {
        const test::Bytes image = joined(deltaCanonical, delta);
        return f.headerData() + test::crcText(crcOf(delta)) + " " + test::crcText(crcOf(image)) + " " +
               headerHex(deltaCanonical) + " " + test::sha1Text(image) + "\n";
    }
};

std::string textOf(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// Standard output's text as the program writes it on this system: on
// Windows with backslashes in its paths and CRLF line ends (compared with
// RunResult::rawOut).
std::string native(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '/', '\\');
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
#endif
    return text;
}

class ExportRun : public ::testing::Test {
protected:
    ExportFixture x;
    test::TempDir home, top;
    std::string program = test::installProgram(home.path());
    std::string work = top / "work";

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", x.catalogue());
        test::writeFile(home / "YorbNES.hdr", x.headerData());
        test::makeDirs(work + "/sub");
        test::makeDirs(work + "/NESDupes");
        // Alpha with a wrong header, and again zipped and headerless: one file.
        test::writeFile(work + "/alpha.nes", joined(ines1(1, false, true), x.f.alpha));
        test::writeFile(work + "/sub/alpha.zip", zipOf("alpha.nes", joined(x.f.alphaCanonical, x.f.alpha)));
        test::writeFile(work + "/sub/alpha-bare.nes", x.f.alpha);
        // Delta only zipped, in a subfolder.
        test::writeFile(work + "/sub/delta.zip", zipOf("delta.nes", joined(ines1(0, false, false), x.delta)));
        test::writeFile(work + "/beta.nes", joined(ines1(1, false, false), x.f.beta));  // no proven header
        test::writeFile(work + "/stranger.nes", joined(ines1(0, false, false), x.f.stranger));  // unknown
        test::writeFile(work + "/NESDupes/gamma.nes", joined(ines1(0, false, false), x.f.gamma));  // never read
    }

    test::RunResult exportTo(const std::string& dest, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--export", dest};
        args.insert(args.end(), more.begin(), more.end());
        return test::run(program, args, work);
    }

    test::Bytes alphaAs(const InesHeader& h) const { return joined(h, x.f.alpha); }
};

TEST_F(ExportRun, RefusesWhatCannotBeAnExportFolder) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a line of standard error
    };
    test::writeFile(home / "YorbDevices.txt", "broken line\n");
    const std::vector<Case> cases = {
        {{"--export", "."}, 2, "Cannot export into .: it is the collection"},
        {{"--export", work}, 2, "Cannot export into " + work + ": it is the collection"},
        {{"--export", "sub/card"}, 2, "Cannot export into sub/card: it lies inside the collection"},
        {{"--export", "sub/../sub"}, 2, "Cannot export into sub/../sub: it lies inside the collection"},
        {{"--export", ".."}, 2, "Cannot export into ..: it holds the collection"},
        {{"--export", "../card", "listd"}, 2, "Cannot use --export with a mode word"},
        {{"--device", "pocket", "list"}, 2, "Option --device goes with --export DEST"},
        {{"--verify", "listd"}, 2, "Option --verify goes with --export DEST"},
        {{"--export", "../card"}, 1, home / "YorbDevices.txt: line 1: "},
    };
    for (const Case& c : cases) {
        const test::RunResult r = test::run(program, c.args, work);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_NE(test::portableText(r.err).find(test::portableText(c.err)), std::string::npos) << r.err;
    }
    std::remove((home / "YorbDevices.txt").c_str());
    const test::RunResult unknown = exportTo("../card", {"--device", "toaster"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("Unknown device toaster"), std::string::npos) << unknown.err;
    // Nothing was made by any of them.
    EXPECT_FALSE(test::exists(top / "card"));
    EXPECT_FALSE(test::exists(work + "/sub/card"));
}

TEST_F(ExportRun, WritesEachProvenImageOnceInTheDeviceForm) {
    const test::RunResult r = exportTo("../card");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listTree(top / "card"), (std::vector<std::string>{"Alpha (USA).nes", "Delta (World).nes", "YorbExport.txt"}));
    EXPECT_EQ(test::readFile(top / "card/Alpha (USA).nes"), textOf(alphaAs(x.f.alphaCanonical)));
    EXPECT_EQ(test::readFile(top / "card/Delta (World).nes"), textOf(joined(x.deltaCanonical, x.delta)));
    EXPECT_NE(r.out.find("No proven header for beta.nes (Beta (Japan)): not exported\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("gamma"), std::string::npos) << r.out;  // NESDupes is never read
    EXPECT_NE(test::withoutRunTime(r.err).find(
                  "5 identified, 1 unknown (yorbnes scannew lists them), 0 archives unreadable, "
                  "2 exported (2 written), 1 without a proven header, 0 failed"),
              std::string::npos)
        << r.err;
    // The collection is only read.
    EXPECT_EQ(test::readFile(work + "/alpha.nes"), textOf(joined(ines1(1, false, true), x.f.alpha)));
    EXPECT_EQ(test::temporaries(top.path()), std::vector<std::string>{});

    // Again: each file there already holds exactly what would be written.
    const test::RunResult again = exportTo("../card");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("2 exported (2 unchanged), 1 without a proven header, 0 failed"), std::string::npos)
        << again.err;

    // A file of other bytes under a wanted name, not one the record lists, is left, and said.
    std::remove((top / "card/YorbExport.txt").c_str());
    test::writeFile(top / "card/Alpha (USA).nes", std::string("the user's own"));
    const test::RunResult taken = exportTo("../card");
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(test::portableText(taken.err).find(
                  "Cannot export Alpha (USA) to ../card/Alpha (USA).nes: a different file is there (it is left as it is)"),
              std::string::npos)
        << taken.err;
    EXPECT_NE(taken.err.find("1 exported (1 unchanged), 1 without a proven header, 1 failed"), std::string::npos);
    EXPECT_EQ(test::readFile(top / "card/Alpha (USA).nes"), "the user's own");
}

// The proof's SHA-1 is taken by the workers that read images ahead, or by
// the main thread where nothing is read ahead: the same images are proven,
// with the same lines and files.
TEST_F(ExportRun, WorkersProveWhatTheMainThreadAloneProves) {
    struct Outcome {
        std::string out, err;
        std::vector<std::string> files;
        std::vector<std::string> contents;
    };
    const auto exportWith = [&](const char* threads, const char* ahead) {
        test::ScopedEnvironment env({{"YORBNES_THREADS", threads}, {"YORBNES_READ_AHEAD", ahead}});
        const std::string name = std::string("card-") + threads;
        const test::RunResult r = exportTo("../" + name);
        EXPECT_EQ(r.status, 0) << r.err;
        Outcome o{r.out, test::withoutRunTime(r.err), test::listTree(top / name), {}};
        for (const std::string& file : o.files)
            if (file != "YorbExport.txt") o.contents.push_back(test::readFile(top / name + "/" + file));
        // The lines name the card: told apart by it alone.
        for (std::string* text : {&o.out, &o.err})
            for (std::size_t at = text->find(name); at != std::string::npos; at = text->find(name, at))
                text->replace(at, name.size(), "CARD");
        return o;
    };
    const Outcome alone = exportWith("1", "0");
    const Outcome workers = exportWith("4", "4");
    EXPECT_EQ(workers.out, alone.out);
    EXPECT_EQ(workers.err, alone.err);
    EXPECT_EQ(workers.files, alone.files);
    EXPECT_EQ(workers.contents, alone.contents);
    EXPECT_EQ(alone.files, (std::vector<std::string>{"Alpha (USA).nes", "Delta (World).nes", "YorbExport.txt"}));
}

// An archive holding several images: each member is read whole, checked
// and exported as an image of its own; a damaged one is not, and the
// archive gets the corrupt lines once, as list tells them. The same with
// one thread and with a worker reading ahead.
TEST_F(ExportRun, ExportsEachImageOfAnArchiveHoldingSeveral) {
    struct Row {
        const char* what;
        bool damaged;
        std::vector<std::string> files;
        std::string counts;
    };
    const Row rows[] = {
        {"whole", false, {"Alpha (USA).nes", "Delta (World).nes", "YorbExport.txt"},
         "3 identified, 0 unknown, 0 archives unreadable, 2 exported (2 written), 1 without a proven header, 0 failed"},
        {"two damaged members", true, {"Alpha (USA).nes", "YorbExport.txt"},
         "2 identified, 0 unknown, 1 archive unreadable, 1 exported (1 written), 1 without a proven header, 0 failed"},
    };
    const std::string many = top / "many";
    test::makeDirs(many);
    for (const Row& row : rows) {
        test::ZipBuilder pair;
        pair.add("readme.txt", test::bytesOf("Three games.\n"), true);
        pair.add("alpha.nes", joined(ines1(1, false, true), x.f.alpha), true);
        test::ZipMember& delta = pair.add("delta.nes", joined(ines1(0, false, false), x.delta), true);
        pair.add("beta.nes", joined(ines1(1, false, false), x.f.beta), false);
        if (row.damaged) {
            delta.crc = 0x12345678;
            pair.add("copy of alpha.nes", x.f.alpha, true).crc = 0x12345678;
        }
        test::writeFile(many + "/pair.zip", pair.build());
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(std::string(row.what) + ", YORBNES_THREADS=" + threads);
            test::ScopedEnv env("YORBNES_THREADS", threads);
            const std::string card = top / ("card-" + std::string(threads) + (row.damaged ? "-damaged" : ""));
            const test::RunResult r = test::run(program, {"--export", card}, many);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(test::listTree(card), row.files);
            EXPECT_EQ(test::readFile(card + "/Alpha (USA).nes"), textOf(alphaAs(x.f.alphaCanonical)));
            EXPECT_NE(r.rawOut.find(native("No proven header for pair.zip/beta.nes (Beta (Japan)): not exported\n")),
                      std::string::npos)
                << r.rawOut;
            EXPECT_EQ(r.out.find("Multiple ROMS"), std::string::npos) << r.out;
            const std::string corrupt = "Error in zipfile pair.zip\nThe zipfile seems to be corrupt, please check it\n";
            const std::size_t at = r.out.find(corrupt);
            EXPECT_EQ(at != std::string::npos, row.damaged) << r.out;
            if (at != std::string::npos) EXPECT_EQ(r.out.find(corrupt, at + 1), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(row.counts), std::string::npos) << r.err;
            // Again into the same folder: every file is there as the record has it.
            const test::RunResult again = test::run(program, {"--export", card}, many);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(test::listTree(card), row.files);
            const std::string unchanged = row.damaged ? "1 exported (1 unchanged)" : "2 exported (2 unchanged)";
            EXPECT_NE(again.err.find(unchanged), std::string::npos) << again.err;
        }
    }
}

// Images of many sizes up to 2 MiB, read ahead whole: the read-ahead's
// buffers take turns at them, and past its budget (1 MiB a reader) a
// buffer that held a large image gives most of its pages back before the
// next image is read into it. Every file holds its own image all the same,
// plain or zipped, with one worker and with several.
TEST_F(ExportRun, LargeImagesReadAheadAreWrittenWhole) {
    const int units[] = {128, 8, 96, 1, 64, 128, 16, 40, 112, 2, 80, 128};  // of 16 KiB
    const std::string big = top / "big";
    test::makeDirs(big);
    std::string catalogue = x.catalogue(), headerData = x.headerData();
    std::vector<std::pair<std::string, test::Bytes>> wanted;
    for (std::size_t i = 0; i < std::size(units); ++i) {
        InesFacts facts = factsOf(0, false, false);
        facts.prgRomUnits = static_cast<std::uint16_t>(units[i]);
        const InesHeader canonical = encodeNes2Header(facts);
        const test::Bytes image = test::makeImage(16 + 16384 * static_cast<std::size_t>(units[i]), 100 + i);
        const test::Bytes data(image.begin() + 16, image.end());
        const test::Bytes file = joined(canonical, data);
        const std::string name = "Big " + std::to_string(i + 10) + " (World)";
        catalogue += test::catalogueLine(crcOf(data), name, "H...", 0, units[i], 0) + "\n";
        headerData += test::crcText(crcOf(data)) + " " + test::crcText(crcOf(file)) + " " + headerHex(canonical) + " " +
                      test::sha1Text(file) + "\n";
        const std::string stem = big + "/big" + std::to_string(i + 10);
        if (i % 3 == 2)
            test::writeFile(stem + ".zip", zipOf("big.nes", file));
        else
            test::writeFile(stem + ".nes", file);
        wanted.emplace_back(name + ".nes", file);
    }
    test::writeFile(home / "YorbNES.dat", catalogue);
    test::writeFile(home / "YorbNES.hdr", headerData);
    for (const char* threads : {"2", "4"}) {
        SCOPED_TRACE(std::string("YORBNES_THREADS=") + threads);
        test::ScopedEnv env("YORBNES_THREADS", threads);
        const std::string card = top / ("card-" + std::string(threads));
        const test::RunResult r = test::run(program, {"--export", card}, big);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("12 exported (12 written), 0 failed"), std::string::npos) << r.err;
        for (const auto& [name, file] : wanted) EXPECT_TRUE(test::readFile(card + "/" + name) == textOf(file)) << name;
    }
}

TEST_F(ExportRun, Ines1FormFallsBackOrSkipsAsTheDeviceSays) {
    const test::RunResult n8 = exportTo("../n8", {"--device", "everdrive-n8"});
    EXPECT_EQ(n8.status, 0) << n8.err;
    const FormedHeader alphaIn1 = ines1Form(x.f.alphaCanonical);
    ASSERT_TRUE(alphaIn1.said());
    EXPECT_EQ(test::readFile(top / "n8/Alpha (USA).nes"), textOf(alphaAs(alphaIn1.header)));
    EXPECT_EQ(test::readFile(top / "n8/Delta (World).nes"), textOf(joined(x.deltaCanonical, x.delta)));
    EXPECT_NE(n8.rawOut.find(native("../n8/Delta (World).nes: in NES 2.0 form (mapper 256")), std::string::npos)
        << n8.rawOut;
    EXPECT_NE(n8.err.find("2 exported (2 written), 1 without a proven header, 1 in NES 2.0 form, 0 failed"),
              std::string::npos)
        << n8.err;

    const test::RunResult pp = exportTo("../pp", {"--device", "powerpak"});
    EXPECT_EQ(pp.status, 0) << pp.err;
    EXPECT_EQ(test::listTree(top / "pp"), (std::vector<std::string>{"Alpha (USA).nes", "YorbExport.txt"}));
    EXPECT_NE(pp.err.find("1 exported (1 written), 1 without a proven header, 1 not in a form the device reads"),
              std::string::npos)
        << pp.err;
    // The header check finds every iNES 1.0 file the export wrote consistent.
    const test::RunResult check = test::run(program, {"headers"}, top / "pp");
    EXPECT_NE(check.out.find("Headers: 0 canonical, 1 consistent, 0 wrong, 0 junk, 0 headerless"), std::string::npos)
        << check.out;
}

TEST_F(ExportRun, LaysOutRangeFoldersAndShapesNames) {
    // One image file a folder: the ranges are cut from the catalogue's names.
    const test::RunResult r = exportTo("../card", {"--per-folder", "1", "sep_"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listTree(top / "card"),
              (std::vector<std::string>{"A/Alpha_(USA).nes", "D/Delta_(World).nes", "YorbExport.txt"}));

    // Rule folders are shaped for the card as names are.
    test::writeFile(home / "YorbInfo.cfg", "[NES]\n(USA):Con/U?sa. \n");
    const test::RunResult dirs = exportTo("../ruled", {"dirs"});
    EXPECT_EQ(dirs.status, 0) << dirs.err;
    EXPECT_EQ(test::listTree(top / "ruled"),
              (std::vector<std::string>{"Con_/U_sa/Alpha (USA).nes", "Delta (World).nes", "YorbExport.txt"}));

    // Rule folders that differ only in case are one folder on the card, and
    // its limit counts the images of both: one a folder splits it.
    test::writeFile(home / "YorbInfo.cfg", "[NES]\n(USA):Hacks\n(World):hACKS\n");
    const test::RunResult merged = exportTo("../merged", {"dirs", "--per-folder", "1"});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(test::listTree(top / "merged"),
              (std::vector<std::string>{"Hacks/A/Alpha (USA).nes", "Hacks/D/Delta (World).nes", "YorbExport.txt"}));
}

TEST_F(ExportRun, DirsSortsByTheRulesAndNtminiZeroesBytes14And15) {
    test::writeFile(home / "YorbInfo.cfg", "[NES]\n(USA):Usa\n");
    // A killed export left a temporary and a finished file.
    test::makeDirs(top / "card/Usa");
    const std::string leftover = ".yorbnes-" + std::to_string(test::endedProcessId()) + "-aB3xYz.tmp";
    test::writeFile(top / ("card/Usa/" + leftover), std::string("partial"));
    InesHeader zeroed = x.f.alphaCanonical;
    zeroed[14] = zeroed[15] = 0;
    test::writeFile(top / "card/Usa/Alpha (USA).nes", alphaAs(zeroed));
    const test::RunResult r = exportTo("../card", {"dirs", "--device", "ntmini"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listTree(top / "card"), (std::vector<std::string>{"Delta (World).nes", "Usa/Alpha (USA).nes", "YorbExport.txt"}));
    EXPECT_EQ(test::readFile(top / "card/Usa/Alpha (USA).nes"), textOf(alphaAs(zeroed)));
    EXPECT_NE(r.err.find("2 exported (1 written, 1 unchanged)"), std::string::npos) << r.err << r.out;
    EXPECT_FALSE(test::exists(top / ("card/Usa/" + leftover)));
}

TEST_F(ExportRun, DryRunWritesNothingAndMakesNoFolder) {
    // Started above the collection: DEST is taken from there, before -C.
    const test::RunResult r = test::run(program, {"-C", "work", "--export", "card", "-n"}, top.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.rawOut.find(native("Would write card/Alpha (USA).nes\n")), std::string::npos) << r.rawOut;
    EXPECT_NE(r.rawOut.find(native("Would write card/Delta (World).nes\n")), std::string::npos) << r.rawOut;
    EXPECT_NE(r.err.find("2 would be exported (2 would be written), 1 without a proven header, 0 failed"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(test::exists(top / "card"));
    const test::RunResult real = test::run(program, {"-C", "work", "--export", "card"}, top.path());
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_TRUE(test::exists(top / "card/Alpha (USA).nes"));
}

}  // namespace
