// The device profiles: for each device a copy of the collection is written
// for, the header form it reads and the limits of its folders and names.
// Built into the program (data/YorbDevices.txt); a YorbDevices.txt among the
// user's files adds devices or replaces built-in ones by name.
//
// The line form, one device a line, fields separated by ';':
//   name;form;fallback;per folder;longest name;note
// name: letters, digits, '-', '_' and '.', matched without case; form:
// nes2, ines1 or nes2-zero-14-15; fallback, for an image the form cannot
// state: nes2 or skip; per folder: the most image files in one folder (0:
// no limit); longest name: the longest file name in code points, ".nes"
// included (0: no limit, else at least 12); note: the rest of the line,
// ';' and all. Spaces around a field are left out; blank lines and lines
// beginning with '#' are skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "db/ines.h"

struct RunContext;

// What an export does with an image its device's form cannot state.
enum class DeviceFallback : std::uint8_t {
    Nes2,  // `nes2`: writes it with the NES 2.0 header
    Skip,  // `skip`: leaves it out
};

struct DeviceProfile {
    std::string name;
    HeaderForm form = HeaderForm::Nes2;
    DeviceFallback fallback = DeviceFallback::Nes2;
    std::uint32_t perFolder = 0;  // most image files in one folder; 0: no limit
    std::uint32_t nameMax = 0;    // longest file name in code points, ".nes" included; 0: no limit
    std::string note;
};
using DeviceProfiles = std::vector<DeviceProfile>;

// The device an export writes for when none is named.
inline constexpr const char* kDefaultDevice = "nes2";
// The shortest name limit a line may give: an 8.3 name, "ABCDEFGH.nes".
inline constexpr std::uint32_t kShortestNameMax = 12;

// The built-in profiles' text.
std::string_view builtInDeviceText();

// Reads the lines of `text` into `profiles`: a device of a name already
// there replaces it in its place, any other is added at the end. On a line
// not of the form, writes "<source>: line <n>: <what>" to `err` and returns
// false with `profiles` as it was. A name given twice in one text is such a
// line.
bool parseDeviceProfiles(std::string_view text, const std::string& source, DeviceProfiles& profiles,
                         std::FILE* err);

// The built-in profiles, then the user's YorbDevices.txt in ctx.configDir
// when there is one. False (after the line naming the fault on ctx.err) when
// the user's file cannot be read or has a broken line.
bool loadDeviceProfiles(RunContext& ctx, DeviceProfiles& profiles);

// The profile of that name (without case), or nullptr.
const DeviceProfile* findDevice(const DeviceProfiles& profiles, std::string_view name);

// The profile an export is to use, from loadDeviceProfiles and findDevice.
// Broken: the profiles could not be read (named on ctx.err); Unknown: no
// device has the name ("Unknown device <name>; the devices are: ..." on
// ctx.err).
enum class DeviceChoice { Chosen, Broken, Unknown };
DeviceChoice chooseDevice(RunContext& ctx, std::string_view name, DeviceProfile& chosen);

// The header an export writes for an image on the device: in the device's
// form; where that cannot state the image, the NES 2.0 header (fallback
// nes2) or none (fallback skip), `why` telling what the form could not say.
struct DeviceHeader {
    enum class Outcome { InForm, FellBack, Skipped };
    Outcome outcome = Outcome::InForm;
    InesHeader header{};  // all zero when skipped
    std::string why;      // for FellBack and Skipped
};
DeviceHeader deviceHeader(const DeviceProfile& device, const InesHeader& canonical);
