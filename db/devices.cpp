// The device profiles: the built-in lines, the user's file, and the header
// an image gets on a device.
#include "db/devices.h"

#include "core/context.h"
#include "db/catalogue.h"
#include "db/import/fields.h"
#include "platform/fs.h"

extern "C" const char yorbnes_devices_start[];
extern "C" const char yorbnes_devices_end[];

namespace {

constexpr std::size_t kFieldCount = 6;       // the note is the rest of the line
constexpr std::size_t kLongestDeviceName = 40;
constexpr std::uint32_t kLargestLimit = 1000000;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The first kFieldCount - 1 fields split at ';', then the rest of the line.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < kFieldCount) {
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string_view::npos) break;
        fields.push_back(trimmed(line.substr(0, semicolon)));
        line.remove_prefix(semicolon + 1);
    }
    fields.push_back(trimmed(line));
    return fields;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i])) return false;
    return true;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

bool isDeviceName(std::string_view name) {
    if (name.empty() || name.size() > kLongestDeviceName) return false;
    for (char c : name)
        if (!isNameCharacter(c)) return false;
    return true;
}

// A decimal number up to kLargestLimit.
bool readLimit(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > kLargestLimit) return false;
    }
    return true;
}

// Decodes one line into `device`; what is wrong with it, or "".
std::string parseLine(std::string_view line, DeviceProfile& device) {
    const std::vector<std::string_view> f = splitFields(line);
    if (f.size() != kFieldCount) return "not of the form \"name;form;fallback;per folder;longest name;note\"";
    if (!isDeviceName(f[0]))
        return "device name \"" + std::string(f[0]) + "\" is not 1 to 40 letters, digits, '-', '_' or '.'";
    device.name = std::string(f[0]);
    const std::optional<HeaderForm> form = headerFormNamed(f[1]);
    if (!form) return "form \"" + std::string(f[1]) + "\" is none of nes2, ines1, nes2-zero-14-15";
    device.form = *form;
    if (f[2] == "nes2") {
        device.fallback = DeviceFallback::Nes2;
    } else if (f[2] == "skip") {
        device.fallback = DeviceFallback::Skip;
    } else {
        return "fallback \"" + std::string(f[2]) + "\" is neither nes2 nor skip";
    }
    if (!readLimit(f[3], device.perFolder))
        return "files per folder \"" + std::string(f[3]) + "\" is not a number from 0 to 1000000";
    if (!readLimit(f[4], device.nameMax) || (device.nameMax != 0 && device.nameMax < kShortestNameMax))
        return "longest name \"" + std::string(f[4]) + "\" is neither 0 nor a number from 12 to 1000000";
    device.note = std::string(f[5]);
    return {};
}

DeviceProfile* findIn(DeviceProfiles& profiles, std::string_view name) {
    return const_cast<DeviceProfile*>(findDevice(profiles, name));
}

std::string deviceNames(const DeviceProfiles& profiles) {
    std::string names;
    for (const DeviceProfile& p : profiles) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

}  // namespace

std::string_view builtInDeviceText() {
    return std::string_view(yorbnes_devices_start,
                            static_cast<std::size_t>(yorbnes_devices_end - yorbnes_devices_start));
}

bool parseDeviceProfiles(std::string_view text, const std::string& source, DeviceProfiles& profiles,
                         std::FILE* err) {
    text = importer::withoutByteOrderMark(text);
    DeviceProfiles read = profiles;
    std::vector<std::string> named;  // the names this text gave, to find one given twice
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::string_view line = trimmed(takeLine(text));
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        DeviceProfile device;
        std::string fault = parseLine(line, device);
        for (const std::string& earlier : named)
            if (fault.empty() && sameName(earlier, device.name))
                fault = "device \"" + device.name + "\" is listed twice";
        if (!fault.empty()) {
            std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), lineNo, fault.c_str());
            return false;
        }
        named.push_back(device.name);
        if (DeviceProfile* same = findIn(read, device.name)) {
            *same = std::move(device);
        } else {
            read.push_back(std::move(device));
        }
    }
    profiles = std::move(read);
    return true;
}

bool loadDeviceProfiles(RunContext& ctx, DeviceProfiles& profiles) {
    profiles.clear();
    if (!parseDeviceProfiles(builtInDeviceText(), "the built-in device profiles", profiles, ctx.err)) return false;
    const std::string path = ctx.configDir + profile::kDevicesFile;
    if (!platform::fileExists(path)) return true;
    std::string text;
    if (!platform::readWholeFile(path, text)) {
        std::fprintf(ctx.err, "%s: cannot be read\n", path.c_str());
        return false;
    }
    return parseDeviceProfiles(text, path, profiles, ctx.err);
}

const DeviceProfile* findDevice(const DeviceProfiles& profiles, std::string_view name) {
    for (const DeviceProfile& p : profiles)
        if (sameName(p.name, name)) return &p;
    return nullptr;
}

DeviceChoice chooseDevice(RunContext& ctx, std::string_view name, DeviceProfile& chosen) {
    DeviceProfiles profiles;
    if (!loadDeviceProfiles(ctx, profiles)) return DeviceChoice::Broken;
    const DeviceProfile* device = findDevice(profiles, name);
    if (!device) {
        std::fprintf(ctx.err, "Unknown device %.*s; the devices are: %s\n", static_cast<int>(name.size()),
                     name.data(), deviceNames(profiles).c_str());
        return DeviceChoice::Unknown;
    }
    chosen = *device;
    return DeviceChoice::Chosen;
}

DeviceHeader deviceHeader(const DeviceProfile& device, const InesHeader& canonical) {
    DeviceHeader result;
    FormedHeader formed = headerInForm(device.form, canonical);
    if (formed.said()) {
        result.header = formed.header;
        return result;
    }
    result.why = std::move(formed.cannotSay);
    if (device.fallback == DeviceFallback::Skip) {
        result.outcome = DeviceHeader::Outcome::Skipped;
        return result;
    }
    result.outcome = DeviceHeader::Outcome::FellBack;
    result.header = nes2Form(canonical).header;
    return result;
}
