// The device profiles: the shipped lines, lines good and broken, the user's
// file adding and replacing devices, and the header an image gets on each.
#include <gtest/gtest.h>

#include <vector>

#include "db/devices.h"
#include "support/support.h"

namespace {

// Feeds semicolon-separated device lines to parseDeviceProfiles, looks the results up with
// findDevice or chooseDevice, and has deviceHeader build headers from the chosen profiles. Each
// call of builtIn() parses the shipped text into a new list, so a test can add to its list without
// touching another's. Parsing extends the list it is handed, which is how a user's text can add to
// the shipped profiles or replace them. Messages are captured and compared whole, so their wording
// and line numbers are part of what is checked.
DeviceProfiles builtIn() {
    test::Capture err;
    DeviceProfiles profiles;
    EXPECT_TRUE(parseDeviceProfiles(builtInDeviceText(), "built in", profiles, err.stream())) << err.text();
    return profiles;
}

TEST(DeviceProfiles, ShippedLinesStateEachDevicesForm) {
    struct Shipped {
        const char* name;
        HeaderForm form;
        DeviceFallback fallback;
        std::uint32_t perFolder;
    };
    const Shipped shipped[] = {
        {"nes2", HeaderForm::Nes2, DeviceFallback::Nes2, 0},
        {"mister", HeaderForm::Nes2, DeviceFallback::Nes2, 0},
        {"everdrive-n8-pro", HeaderForm::Nes2, DeviceFallback::Nes2, 0},
        {"everdrive-n8", HeaderForm::Ines1, DeviceFallback::Nes2, 0},
        {"powerpak", HeaderForm::Ines1, DeviceFallback::Skip, 0},
        {"ntmini", HeaderForm::Nes2Zero1415, DeviceFallback::Nes2, 0},
        {"ntmini-noir", HeaderForm::Nes2, DeviceFallback::Nes2, 800},
        {"pocket", HeaderForm::Nes2, DeviceFallback::Nes2, 300},
    };
    const DeviceProfiles profiles = builtIn();
    // Together with the lookups below, the equal count ties the table to the shipped text both
    // ways: a device added there needs a row here.
    EXPECT_EQ(profiles.size(), std::size(shipped));
    for (const Shipped& s : shipped) {
        const DeviceProfile* p = findDevice(profiles, s.name);
        // Stops the test here because p is dereferenced next.
        ASSERT_NE(p, nullptr) << s.name;
        EXPECT_EQ(p->form, s.form) << s.name;
        EXPECT_EQ(p->fallback, s.fallback) << s.name;
        EXPECT_EQ(p->perFolder, s.perFolder) << s.name;
        EXPECT_EQ(p->nameMax, 255u) << s.name;
        EXPECT_FALSE(p->note.empty()) << s.name;
    }
    EXPECT_NE(findDevice(profiles, kDefaultDevice), nullptr);
}

TEST(DeviceProfiles, GoodLinesReadAsWritten) {
    test::Capture err;
    DeviceProfiles profiles;
    // One text holds the leniencies together: a byte order mark, a comment, both kinds of line
    // end, an empty line, blanks around fields and a last line without an end. The first five
    // semicolons separate fields; later ones belong to the note.
    ASSERT_TRUE(parseDeviceProfiles("\xEF\xBB\xBF# a comment\r\n"
                                    "\n"
                                    "  My-Cart_2.0 ; ines1 ;skip; 250 ;64;  Its note; with a semicolon \r\n"
                                    "zero;nes2-zero-14-15;nes2;0;0;\n"
                                    "short;nes2;nes2;1;12;8.3 names",
                                    "mine.txt", profiles, err.stream()))
        << err.text();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].name, "My-Cart_2.0");
    EXPECT_EQ(profiles[0].form, HeaderForm::Ines1);
    EXPECT_EQ(profiles[0].fallback, DeviceFallback::Skip);
    EXPECT_EQ(profiles[0].perFolder, 250u);
    EXPECT_EQ(profiles[0].nameMax, 64u);
    EXPECT_EQ(profiles[0].note, "Its note; with a semicolon");
    EXPECT_EQ(profiles[1].form, HeaderForm::Nes2Zero1415);
    // 0 is accepted although 1 to 11 are not, and 12 is the smallest other value, the length of an
    // 8.3 name: 8 + 1 + 3.
    EXPECT_EQ(profiles[1].nameMax, 0u);
    EXPECT_EQ(profiles[1].note, "");
    EXPECT_EQ(profiles[2].nameMax, 12u);
    // The lookup ignores case and returns a pointer to the list's own element, not to a copy. The
    // next line shows that a prefix of a name is no match.
    EXPECT_EQ(findDevice(profiles, "my-cart_2.0"), &profiles[0]);
    EXPECT_EQ(findDevice(profiles, "my-cart"), nullptr);
    EXPECT_EQ(err.text(), "");
}

TEST(DeviceProfiles, BrokenLineIsNamedWithFileAndLineAndChangesNothing) {
    struct Broken {
        const char* line;
        const char* message;
    };
    // The second case has all its values but lacks the fifth semicolon: a note may be empty, its
    // separator may not be missing. The last case holds two lines, since a duplicate needs both;
    // names differing only in case count as the same.
    const Broken cases[] = {
        {"dev;nes2;nes2;0", "not of the form \"name;form;fallback;per folder;longest name;note\""},
        {"dev;nes2;nes2;0;255", "not of the form \"name;form;fallback;per folder;longest name;note\""},
        {";nes2;nes2;0;255;", "device name \"\" is not 1 to 40 letters, digits, '-', '_' or '.'"},
        {"my cart;nes2;nes2;0;255;", "device name \"my cart\" is not 1 to 40 letters, digits, '-', '_' or '.'"},
        {"dev;nes1;nes2;0;255;", "form \"nes1\" is none of nes2, ines1, nes2-zero-14-15"},
        {"dev;NES2;nes2;0;255;", "form \"NES2\" is none of nes2, ines1, nes2-zero-14-15"},
        {"dev;ines1;ines1;0;255;", "fallback \"ines1\" is neither nes2 nor skip"},
        {"dev;nes2;nes2;-1;255;", "files per folder \"-1\" is not a number from 0 to 1000000"},
        {"dev;nes2;nes2;;255;", "files per folder \"\" is not a number from 0 to 1000000"},
        {"dev;nes2;nes2;1000001;255;", "files per folder \"1000001\" is not a number from 0 to 1000000"},
        {"dev;nes2;nes2;0;11;", "longest name \"11\" is neither 0 nor a number from 12 to 1000000"},
        {"dev;nes2;nes2;0;2x;", "longest name \"2x\" is neither 0 nor a number from 12 to 1000000"},
        {"nes2;nes2;nes2;0;255;\nNES2;ines1;nes2;0;255;", "device \"NES2\" is listed twice"},
    };
    for (const Broken& c : cases) {
        test::Capture err;
        // Starting from the shipped list shows that replacing a shipped device is not the
        // duplicate error: the last case fails at its second nes2 line, not at its first.
        DeviceProfiles profiles = builtIn();
        const DeviceProfiles before = profiles;
        // The good line comes before the broken one, so a parser that stored lines as it went
        // would leave "ok" behind.
        const std::string text = std::string("# mine\nok;nes2;nes2;0;255;\n") + c.line + "\n";
        EXPECT_FALSE(parseDeviceProfiles(text, "/cfg/YorbDevices.txt", profiles, err.stream())) << c.line;
        const std::size_t line = std::string(c.line).find('\n') == std::string::npos ? 3 : 4;
        EXPECT_EQ(err.text(), "/cfg/YorbDevices.txt: line " + std::to_string(line) + ": " + c.message + "\n")
            << c.line;
        EXPECT_EQ(profiles.size(), before.size()) << c.line;
        EXPECT_EQ(findDevice(profiles, "ok"), nullptr) << c.line;
    }
}

TEST(DeviceProfiles, UsersFileAddsAndReplacesByName) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    test::writeFile(dir / "YorbDevices.txt",
                    "POWERPAK;ines1;nes2;100;64;a newer firmware\n"
                    "famicom-cart;ines1;skip;0;32;my own\n");
    DeviceProfile chosen;
    // Asked for in lower case, the device comes back in the file's spelling, with the file's
    // values in place of the shipped ones: fallback Nes2 instead of Skip, 100 per folder instead
    // of 0.
    ASSERT_EQ(chooseDevice(t.ctx, "powerpak", chosen), DeviceChoice::Chosen) << t.err.text();
    EXPECT_EQ(chosen.name, "POWERPAK");
    EXPECT_EQ(chosen.fallback, DeviceFallback::Nes2);
    EXPECT_EQ(chosen.perFolder, 100u);
    ASSERT_EQ(chooseDevice(t.ctx, "famicom-cart", chosen), DeviceChoice::Chosen);
    EXPECT_EQ(chosen.nameMax, 32u);
    ASSERT_EQ(chooseDevice(t.ctx, "mister", chosen), DeviceChoice::Chosen);
    EXPECT_EQ(chosen.form, HeaderForm::Nes2);
    EXPECT_EQ(t.err.text(), "");

    DeviceProfiles profiles;
    ASSERT_TRUE(loadDeviceProfiles(t.ctx, profiles));
    // Two lines in the file, but one replaces powerpak, so the list grows by one.
    EXPECT_EQ(profiles.size(), builtIn().size() + 1);
}

TEST(DeviceProfiles, UnknownAndBrokenAreToldApart) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    DeviceProfile chosen;
    // The folder has no YorbDevices.txt yet. That is no error: the one message is about the
    // unknown name, and it lists the shipped devices in their order.
    EXPECT_EQ(chooseDevice(t.ctx, "gameboy", chosen), DeviceChoice::Unknown);
    EXPECT_EQ(t.err.text(),
              "Unknown device gameboy; the devices are: nes2, mister, everdrive-n8-pro, everdrive-n8, powerpak, "
              "ntmini, ntmini-noir, pocket\n");

    // A second context on the same folder starts with an empty error text.
    test::TestContext broken(dir.path());
    test::writeFile(dir / "YorbDevices.txt", "pocket;nes2;nes2;300;255;fine\npocket2;nes3;nes2;0;255;\n");
    // The device asked for has a good line of its own and a shipped profile, yet the bad second
    // line makes the whole choice fail.
    EXPECT_EQ(chooseDevice(broken.ctx, "pocket", chosen), DeviceChoice::Broken);
    EXPECT_EQ(test::portableText(broken.err.text()),
              test::portableText(broken.ctx.configDir) +
                  "YorbDevices.txt: line 2: form \"nes3\" is none of nes2, ines1, nes2-zero-14-15\n");
}

TEST(DeviceProfiles, HeaderInTheDevicesFormOrItsFallback) {
    InesFacts f;
    f.prgRomUnits = 8;
    f.mapper = 4;
    f.submapper = 1;
    // Encoded before the mapper changes, as f is reused for the second header.
    const InesHeader sayable = encodeNes2Header(f);
    f.mapper = 300;
    const InesHeader mapper300 = encodeNes2Header(f);

    const DeviceProfiles profiles = builtIn();
    const DeviceProfile& n8 = *findDevice(profiles, "everdrive-n8");
    const DeviceProfile& powerpak = *findDevice(profiles, "powerpak");

    DeviceHeader h = deviceHeader(n8, sayable);
    // An iNES 1.0 header has no place for submapper 1, yet the result counts as in form: losing
    // the submapper is no reason to fall back.
    EXPECT_EQ(h.outcome, DeviceHeader::Outcome::InForm);
    EXPECT_EQ(h.header, ines1Form(sayable).header);
    h = deviceHeader(n8, mapper300);
    EXPECT_EQ(h.outcome, DeviceHeader::Outcome::FellBack);
    // Falling back hands on the NES 2.0 header unchanged, with the reason the device's own form
    // was not possible.
    EXPECT_EQ(h.header, mapper300);
    EXPECT_EQ(h.why, "mapper 300 is above 255");
    h = deviceHeader(powerpak, mapper300);
    EXPECT_EQ(h.outcome, DeviceHeader::Outcome::Skipped);
    EXPECT_EQ(h.why, "mapper 300 is above 255");
    h = deviceHeader(*findDevice(profiles, "ntmini"), mapper300);
    // The same mapper 300 needs no fallback here, because this device's form is derived from NES
    // 2.0 and not limited to 255.
    EXPECT_EQ(h.outcome, DeviceHeader::Outcome::InForm);
    EXPECT_EQ(h.header, nes2Zero1415Form(mapper300).header);
}

}  // namespace
