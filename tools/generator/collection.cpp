#include "tools/generator/collection.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/sha1.h"
#include "tools/generator/forge.h"
#include "tools/generator/random.h"

namespace fs = std::filesystem;

namespace gen {

namespace {

constexpr std::size_t kHeader = 16;

// Sub-stream numbers, so that changing one share does not reshuffle the rest.
enum Stream : std::uint64_t { kOrder = 1, kPlan = 2, kHeaderPlan = 4, kMultiPlan = 5, kImages = 1000, kDumps = 1ull << 40 };

// The data of every image of a catalogue line that gets its canonical header:
// one dump per line, so that one SHA-1 in the header data holds for them all.
std::uint64_t dumpSeed(std::uint64_t seed, std::uint32_t crc) { return deriveSeed(seed, kDumps + crc); }

// ----- image bytes -----------------------------------------------------------

// Data that looks a little like a cartridge: stretches of noise, of filler
// bytes and of repeated earlier stretches, so that archives compress about
// as well as real images do.
void fillData(std::uint8_t* data, std::size_t length, Prng& rng) {
    constexpr std::size_t kChunk = 64;
    for (std::size_t at = 0; at < length; at += kChunk) {
        std::size_t n = std::min(kChunk, length - at);
        std::uint64_t pick = rng.next();
        unsigned kind = pick & 7;
        if (kind >= 6 && at >= kChunk) {  // repeat an earlier stretch
            std::size_t back = 1 + (pick >> 8) % std::min<std::size_t>(at, 32768);
            for (std::size_t i = 0; i < n; ++i) data[at + i] = data[at + i - back];
        } else if (kind >= 4) {  // filler
            std::uint8_t fill = (kind == 4) ? 0xff : static_cast<std::uint8_t>(pick >> 16 & 0x0f);
            std::fill(data + at, data + at + n, fill);
        } else {  // noise
            for (std::size_t i = 0; i < n; i += 8) {
                std::uint64_t r = rng.next();
                for (std::size_t k = 0; k < 8 && i + k < n; ++k) data[at + i + k] = static_cast<std::uint8_t>(r >> (8 * k));
            }
        }
    }
}

// ----- names -----------------------------------------------------------------

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file name (without extension) of the kind users' collections are full
// of: the catalogue name in capitals, without spaces, in lower case with
// underscores, cut to eight characters, or a name that says nothing.
std::string scrambleName(const std::string& name, Prng& rng, std::size_t number) {
    char buf[64];
    switch (rng.below(10)) {
    case 0:
    case 1:
        return name;  // already right; still moved by rename
    case 2:
    case 3:
        return upper(name);
    case 4:
    case 5: {
        std::string s;
        for (char c : name)
            if (c != ' ') s += c;
        return s;
    }
    case 6: {
        std::string s = lower(name);
        std::replace(s.begin(), s.end(), ' ', '_');
        return s;
    }
    case 7: {
        std::string s;
        for (char c : name)
            if (std::isalnum(static_cast<unsigned char>(c)) && s.size() < 8) s += c;
        return upper(s.empty() ? std::string("ROM") : s);
    }
    default: {
        static const char* const kFormats[] = {"game%04zu", "ROM%04zu", "nes_dump_%zu", "Download (%zu)"};
        std::snprintf(buf, sizeof buf, kFormats[rng.below(4)], number);
        return buf;
    }
    }
}

std::string imageExtension(Prng& rng) {
    static const char* const kExt[] = {".nes", ".nes", ".nes", ".NES", ".NES", ".Nes"};
    return kExt[rng.below(6)];
}

std::string zipExtension(Prng& rng) { return rng.chance(70) ? ".zip" : ".ZIP"; }

// A made-up title for an image the catalogue does not hold.
std::string unknownTitle(Prng& rng, std::size_t number) {
    static const char* const kFirst[] = {"Super", "Mega", "Ninja", "Space", "Pixel", "Castle", "Turbo", "Dragon"};
    static const char* const kSecond[] = {"Quest", "Runner", "Brawl", "Demo", "Rescue", "Puzzle", "Racer", "Tales"};
    static const char* const kTag[] = {"(PD)", "(Hack)", "(Proto)", "(Homebrew)"};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %s %zu %s", kFirst[rng.below(8)], kSecond[rng.below(8)], number,
                  kTag[rng.below(4)]);
    return buf;
}

// ----- the plan --------------------------------------------------------------

enum class Kind { Known, Duplicate, Unknown };

struct ImagePlan {
    Kind kind = Kind::Known;
    CatalogueLine line;          // for Unknown: a made-up line
    std::uint64_t contentSeed = 0;
    std::size_t original = 0;    // Duplicate: the image it repeats
    std::string folder;          // relative to the collection, "" for the top
    bool zipped = false;
    bool readme = false;
    bool readmeFirst = false;
    std::string fileName;        // base name without extension
    std::string extension;
    std::string memberName;      // zipped: the image member's name
    bool guest = false;          // zipped into another image's archive
    std::vector<std::size_t> guests;  // the images zipped into this one's archive, after its own
    HeaderForm header = HeaderForm::Ines1;
    const CanonicalHeader* canonical = nullptr;  // the line's proven canonical header
};

const char* kindName(Kind kind) {
    return kind == Kind::Known ? "image" : kind == Kind::Duplicate ? "duplicate" : "unknown";
}

const char* const kSubfolders[] = {"Japan", "Unsorted", "Unsorted/Old Downloads"};
const char* const kNoscanFolder = "Not Scanned";

std::size_t shareOf(std::size_t count, unsigned percent) {
    if (percent == 0 || count == 0) return 0;
    return std::max<std::size_t>(1, (count * percent + 50) / 100);
}

CatalogueLine unknownLine(Prng& rng, const std::unordered_set<std::uint32_t>& known, std::size_t number) {
    static const int kMappers[] = {0, 1, 2, 3, 4, 7};
    static const int kPrg[] = {1, 2, 4, 8};
    static const int kChr[] = {0, 1, 2, 4};
    CatalogueLine line;
    do line.crc = rng.next32();
    while (known.count(line.crc));
    line.mapper = kMappers[rng.below(6)];
    line.prg = kPrg[rng.below(4)];
    line.chr = kChr[rng.below(4)];
    line.flags6Low = static_cast<std::uint8_t>(rng.below(4));  // V and B at random
    line.name = unknownTitle(rng, number);
    return line;
}

std::size_t dataLength(const CatalogueLine& line) {
    return static_cast<std::size_t>(line.prg) * 16384 + static_cast<std::size_t>(line.chr) * 8192;
}

// Lines that can become an identifiable image with a valid header: no size,
// or counts that fit the header bytes and a size inside the window.
std::vector<std::size_t> usableLines(const std::vector<CatalogueLine>& catalogue) {
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        std::size_t length = kHeader + dataLength(catalogue[i]);        const CatalogueLine& line = catalogue[i];
        if (line.prg > 255 || line.chr > 255) continue;
        if (line.prg == 0 || (length >= kMinImage && length <= kMaxImage)) usable.push_back(i);
    }
    return usable;
}

// Exactly shareOf(count, percent) marks, at shuffled positions, none of them
// before `first`.
std::vector<bool> spread(std::size_t count, unsigned percent, std::size_t first, Prng& rng) {
    std::vector<bool> marks(count, false);
    if (first >= count) return marks;
    std::size_t n = std::min(shareOf(count, percent), count - first);
    std::fill(marks.begin() + static_cast<std::ptrdiff_t>(first), marks.begin() + static_cast<std::ptrdiff_t>(first + n), true);
    for (std::size_t i = count; i > first + 1; --i) {
        std::size_t j = first + rng.below(i - first);
        bool t = marks[i - 1];
        marks[i - 1] = marks[j];
        marks[j] = t;
    }
    return marks;
}

// Which images are copies and which unknown: exact shares at shuffled
// places, the first image never a copy.
std::vector<Kind> assignKinds(std::size_t count, const GenOptions& options, Prng& rng) {
    std::vector<Kind> kinds(count, Kind::Known);
    if (count == 0) return kinds;
    std::vector<std::size_t> places(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i) places[i] = i + 1;
    for (std::size_t i = places.size(); i > 1; --i) std::swap(places[i - 1], places[rng.below(i)]);
    std::size_t duplicates = std::min(shareOf(count, options.duplicateShare), places.size());
    std::size_t unknown = std::min(shareOf(count, options.unknownShare), places.size() - duplicates);
    for (std::size_t i = 0; i < duplicates + unknown; ++i)
        kinds[places[i]] = i < duplicates ? Kind::Duplicate : Kind::Unknown;
    return kinds;
}

std::vector<ImagePlan> planImages(const GenOptions& options, const std::vector<CatalogueLine>& catalogue,
                                  const std::vector<std::size_t>& usable) {
    // The catalogue lines in a shuffled order; a collection larger than the
    // catalogue goes round again (further copies with other data).
    std::vector<std::size_t> order = usable;
    Prng shuffle(deriveSeed(options.seed, kOrder));
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[shuffle.below(i)]);

    std::unordered_set<std::uint32_t> known;
    for (const CatalogueLine& line : catalogue) known.insert(line.crc);

    // Each share exact, at shuffled places.
    const std::size_t count = options.count;
    const std::size_t noscanFrom = count - std::min(options.noscan, count);
    Prng rng(deriveSeed(options.seed, kPlan));
    std::vector<Kind> kinds = assignKinds(count, options, rng);
    std::vector<bool> zipped = spread(count, options.zipShare, 0, rng);
    std::vector<bool> inSubfolder = spread(noscanFrom, options.subdirShare, 0, rng);

    std::vector<ImagePlan> plans(count);
    std::vector<std::size_t> knownSoFar;
    std::size_t nextLine = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ImagePlan& p = plans[i];
        p.contentSeed = deriveSeed(options.seed, kImages + i);
        if (kinds[i] == Kind::Duplicate && !knownSoFar.empty()) {
            // A further copy of an image of the catalogue met before.
            p.kind = Kind::Duplicate;
            p.original = knownSoFar[rng.below(knownSoFar.size())];
            p.line = plans[p.original].line;
            p.contentSeed = plans[p.original].contentSeed;
        } else if (kinds[i] == Kind::Unknown) {
            p.kind = Kind::Unknown;
            p.line = unknownLine(rng, known, i + 1);
        } else {
            p.line = catalogue[order[nextLine++ % order.size()]];
            knownSoFar.push_back(i);
        }
        if (i >= noscanFrom) p.folder = kNoscanFolder;
        else if (inSubfolder[i]) p.folder = kSubfolders[rng.below(3)];
        p.zipped = zipped[i];
        p.readme = p.zipped && rng.chance(options.readmeShare);
        p.readmeFirst = rng.chance(50);
        p.fileName = scrambleName(p.line.name, rng, i + 1);
        p.extension = p.zipped ? zipExtension(rng) : imageExtension(rng);
        if (p.zipped) p.memberName = (rng.chance(50) ? p.line.name : p.fileName) + imageExtension(rng);
    }
    return plans;
}

// The headers of the catalogue's images: each share exact, at shuffled
// places of their own stream (so that the rest of the plan stays as it was),
// the others canonical where the header data proves a header for them.
void planHeaders(std::vector<ImagePlan>& plans, const GenOptions& options, const CanonicalHeaders& headers) {
    std::vector<std::size_t> eligible;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].kind == Kind::Unknown) continue;
        plans[i].canonical = provenCanonical(plans[i].line, headers);
        plans[i].header = plans[i].canonical ? HeaderForm::Canonical : HeaderForm::Ines1;
        if (plans[i].canonical) plans[i].contentSeed = dumpSeed(options.seed, plans[i].line.crc);
        eligible.push_back(i);
    }
    Prng rng(deriveSeed(options.seed, kHeaderPlan));
    for (std::size_t i = eligible.size(); i > 1; --i) std::swap(eligible[i - 1], eligible[rng.below(i)]);
    const std::pair<unsigned, HeaderForm> shares[] = {{options.wrongHeaderShare, HeaderForm::Wrong},
                                                      {options.junkHeaderShare, HeaderForm::Junk},
                                                      {options.ines1HeaderShare, HeaderForm::Ines1},
                                                      {options.headerlessShare, HeaderForm::None}};
    std::size_t next = 0;
    for (const auto& [share, form] : shares)
        for (std::size_t n = shareOf(eligible.size(), share); n > 0 && next < eligible.size(); --n)
            plans[eligible[next++]].header = form;
}

// Archives holding several images: of the zipped images outside the
// unscanned folder, the share taken, at shuffled places of their own stream,
// goes two to four to an archive (the first one's, in its folder).
void planMultiImage(std::vector<ImagePlan>& plans, const GenOptions& options) {
    std::vector<std::size_t> eligible;
    for (std::size_t i = 0; i < plans.size(); ++i)
        if (plans[i].zipped && plans[i].folder != kNoscanFolder) eligible.push_back(i);
    Prng rng(deriveSeed(options.seed, kMultiPlan));
    for (std::size_t i = eligible.size(); i > 1; --i) std::swap(eligible[i - 1], eligible[rng.below(i)]);
    eligible.resize(std::min(eligible.size(), shareOf(eligible.size(), options.multiShare)));
    std::sort(eligible.begin(), eligible.end());
    for (std::size_t at = 0; at + 1 < eligible.size();) {
        const std::size_t size = std::min<std::size_t>(2 + rng.below(3), eligible.size() - at);
        ImagePlan& host = plans[eligible[at]];
        for (std::size_t k = 1; k < size; ++k) {
            host.guests.push_back(eligible[at + k]);
            plans[eligible[at + k]].guest = true;
        }
        at += size;
    }
}

// ----- writing ---------------------------------------------------------------

struct Writer {
    std::string root;
    bool caseTwins = false;
    std::map<std::string, std::set<std::string>> taken;  // per folder (lower case without case twins)
    std::FILE* manifest = nullptr;
    std::string error;

    // A name not yet used in `folder`: "base.ext", else "base (2).ext", ...;
    // without case twins, "used" ignores letter case.
    std::string freeName(const std::string& folder, const std::string& base, const std::string& extension) {
        std::set<std::string>& names = taken[folder];
        auto key = [&](const std::string& name) { return caseTwins ? name : lower(name); };
        std::string name = base + extension;
        for (int n = 2; names.count(key(name)); ++n) name = base + " (" + std::to_string(n) + ")" + extension;
        names.insert(key(name));
        return folder.empty() ? name : folder + "/" + name;
    }

    bool makeFolder(const std::string& folder) {
        std::error_code ec;
        fs::create_directories(fs::path(root) / folder, ec);
        if (ec) error = "cannot create " + root + "/" + folder + ": " + ec.message();
        return !ec;
    }

    // A manifest line for a further image of a file already written.
    void note(const std::string& relative, const ImagePlan& p, const char* container) {
        if (!manifest) return;
        std::fprintf(manifest, "%s\t%s\t%s\t%08lx\t%s\t%s\n", relative.c_str(), kindName(p.kind), container,
                     static_cast<unsigned long>(p.line.crc), p.line.name.c_str(), headerFormName(p.header));
    }

    // Writes a new file (never replacing one) and its manifest line.
    bool write(const std::string& relative, const Bytes& bytes, const char* kind, const char* container,
               const CatalogueLine* line, const char* header = "-") {
        std::string path = root + "/" + relative;
        std::FILE* f = platform::openFile(path, "wbx");
        if (!f) {
            error = "cannot create " + path;
            return false;
        }
        bool ok = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, f) == 1;
        ok = (std::fclose(f) == 0) && ok;
        if (!ok) {
            error = "cannot write " + path;
            return false;
        }
        if (manifest) {
            if (line)
                std::fprintf(manifest, "%s\t%s\t%s\t%08lx\t%s\t%s\n", relative.c_str(), kind, container,
                             static_cast<unsigned long>(line->crc), line->name.c_str(), header);
            else
                std::fprintf(manifest, "%s\t%s\t%s\t-\t-\t-\n", relative.c_str(), kind, container);
        }
        return true;
    }
};

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string readmeText(const CatalogueLine& line) {
    return "Synthetic cartridge image made by yorbnes-gen.\r\nTitle: " + line.name +
           "\r\nNo game inside: pseudo-random data only.\r\n";
}

bool writeImage(Writer& w, const ImagePlan& p, const std::vector<ImagePlan>& guestPlans, const GenOptions& options) {
    if (p.guest) return true;  // written into its host's archive
    Bytes image = makeImage(p.line, p.contentSeed, p.header, p.canonical);
    const char* kind = kindName(p.kind);
    const char* header = headerFormName(p.header);
    std::string path = w.freeName(p.folder, p.fileName, p.extension);
    if (!p.zipped) return w.write(path, image, kind, "plain", &p.line, header);
    std::vector<ZipMember> members;
    members.push_back({p.memberName, std::move(image), true, false});
    std::set<std::string> memberNames{lower(p.memberName)};
    for (std::size_t g : p.guests) {
        const ImagePlan& guest = guestPlans[g];
        std::string name = guest.memberName;
        for (int n = 2; memberNames.count(lower(name)); ++n) name = std::to_string(n) + " " + guest.memberName;
        memberNames.insert(lower(name));
        members.push_back({name, makeImage(guest.line, guest.contentSeed, guest.header, guest.canonical), true, false});
    }
    if (p.readme) {
        ZipMember readme{"readme.txt", textBytes(readmeText(p.line)), true, true};
        if (p.readmeFirst) members.insert(members.begin(), std::move(readme));
        else members.push_back(std::move(readme));
    }
    if (!w.write(path, buildZip(members, options.level, -1, options.zstandard), kind, "zip", &p.line, header))
        return false;
    for (std::size_t g : p.guests) w.note(path, guestPlans[g], "zip");
    return true;
}

// Files that are not NES images, in turn: a text file, a picture, a ".nes"
// file that is no iNES image, an iNES file too small to be an image, and an
// archive without an image.
bool writeJunk(Writer& w, std::size_t n, Prng& rng, const GenOptions& options) {
    Bytes bytes;
    std::string path;
    const char* container = "plain";
    switch (n % 5) {
    case 0:
        path = w.freeName("", "readme", ".txt");
        bytes = textBytes("My NES collection. Back up before renaming!\n");
        break;
    case 1: {
        path = w.freeName("", "cover", ".jpg");
        bytes.resize(4096);
        fillData(bytes.data(), bytes.size(), rng);
        const std::uint8_t magic[] = {0xff, 0xd8, 0xff, 0xe0};
        std::copy(magic, magic + 4, bytes.begin());
        break;
    }
    case 2:
        path = w.freeName("", "notes", ".nes");
        while (bytes.size() < 40000) {
            auto line = textBytes("These are not the bytes of a cartridge.\n");
            bytes.insert(bytes.end(), line.begin(), line.end());
        }
        break;
    case 3:
        path = w.freeName("", "TINY", ".NES");
        bytes.assign(8192, 0);
        bytes[0] = 'N', bytes[1] = 'E', bytes[2] = 'S', bytes[3] = 0x1a;
        break;
    default:
        path = w.freeName("", "Manual", ".zip");
        container = "zip";
        bytes = buildZip({{"manual.txt", textBytes("Press START to begin.\r\n"), true, true}}, options.level, -1,
                         options.zstandard);
        break;
    }
    return w.write(path, bytes, "not-nes", container, nullptr);
}

// A damaged archive, in turn: one whose image data does not inflate, and
// one cut short so that it has no end record.
bool writeDamaged(Writer& w, std::size_t n, Prng& rng, const CatalogueLine& line, const GenOptions& options) {
    Bytes image = makeImage(line, rng.next());
    std::string base = upper(scrambleName(line.name, rng, n + 1));
    Bytes zip = buildZip({{line.name + ".nes", std::move(image), true, false}}, options.level,
                         n % 2 == 0 ? static_cast<long>(rng.below(1000)) : -1, options.zstandard);
    if (n % 2 == 1) zip.resize(zip.size() / 2);
    return w.write(w.freeName("", base, ".zip"), zip, "damaged", "zip", &line);
}

std::string hexOf(const platform::Sha1Digest& digest) {
    std::string hex;
    char byte[3];
    for (std::uint8_t b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

// The header data with the SHA-1 of each generated canonical image in place
// of the dump's; lines of other images of the catalogue as they were, and
// none for an image the catalogue does not hold (header data belongs to
// one catalogue).
bool writeHeaderOutput(const GenOptions& options, const std::vector<CatalogueLine>& catalogue,
                       const CanonicalHeaders& headers, std::string& error) {
    std::map<std::uint32_t, const CatalogueLine*> lines;
    for (const CatalogueLine& line : catalogue) lines.emplace(line.crc, &line);
    std::ifstream in(options.headerData, std::ios::binary);
    std::ofstream out(options.headerOutput, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + options.headerOutput;
        return false;
    }
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::uint32_t crc = 0;
        bool verified = false;
        CanonicalHeader parsed;
        auto line = parseHeaderLine(text, crc, verified, parsed) ? lines.find(crc) : lines.end();
        if (line == lines.end()) continue;
        const CanonicalHeader* canonical = line == lines.end() ? nullptr : provenCanonical(*line->second, headers);
        if (canonical) {
            const Bytes image =
                makeImage(*line->second, dumpSeed(options.seed, crc), HeaderForm::Canonical, canonical);
            text = withSha1(text, hexOf(platform::sha1Of(image.data(), image.size())));
        }
        out << text << '\n';
    }
    out.close();
    if (!out) error = "cannot write " + options.headerOutput;
    return static_cast<bool>(out);
}

bool folderIsEmpty(const std::string& folder, std::string& error) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return true;
    if (!fs::is_directory(folder, ec)) {
        error = folder + " is not a folder";
        return false;
    }
    if (fs::directory_iterator(folder, ec) != fs::directory_iterator()) {
        error = folder + " is not empty (the generator only writes into a new or empty folder)";
        return false;
    }
    return !ec;
}

}  // namespace

const char* headerFormName(HeaderForm form) {
    switch (form) {
        case HeaderForm::Ines1: return "ines1";
        case HeaderForm::Canonical: return "canonical";
        case HeaderForm::Wrong: return "wrong";
        case HeaderForm::Junk: return "junk";
        case HeaderForm::None: return "none";
    }
    return "ines1";
}

const CanonicalHeader* provenCanonical(const CatalogueLine& line, const CanonicalHeaders& headers) {
    auto found = headers.find(line.crc);
    if (found == headers.end()) return nullptr;
    std::uint64_t prg = 0, chr = 0;
    headerRomBytes(found->second.header, prg, chr);
    const std::uint64_t length = prg + chr;
    if (length + kHeader < kMinImage || length + kHeader > kMaxImage) return nullptr;
    // The header in front of data of this length and CRC gives the headered
    // CRC exactly when the length is the real image's.
    const Header& h = found->second.header;
    const uLong headerCrc = ::crc32(0, h.data(), static_cast<uInt>(h.size()));
    if (::crc32_combine(headerCrc, line.crc, static_cast<z_off_t>(length)) != found->second.headeredCrc) return nullptr;
    return &found->second;
}

Bytes makeImage(const CatalogueLine& line, std::uint64_t seed) { return makeImage(line, seed, HeaderForm::Ines1, nullptr); }

namespace {

// Signatures of the kind rippers leave in bytes 7 to 15 (a nine-character
// one starts at byte 7, an eight-character one at byte 8).
const char* const kSignatures[] = {"DiskDude!", "RIPPED BY", "dumped!!"};

void spoilHeader(std::uint8_t* header, HeaderForm form, Prng& rng) {
    if (form == HeaderForm::Wrong) {
        switch (rng.below(3)) {
            case 0: header[6] ^= 0x10; break;  // mapper, low bit
            case 1: header[6] ^= (header[6] & 0x08) ? 0x10 : 0x01; break;  // mirroring (four-screen: mapper)
            default: header[6] ^= 0x02; break;  // battery
        }
    } else if (form == HeaderForm::Junk) {
        const char* signature = kSignatures[rng.below(3)];
        const std::size_t n = std::strlen(signature);
        std::memcpy(header + 16 - n, signature, n);
    }
}

}  // namespace

Bytes makeImage(const CatalogueLine& line, std::uint64_t seed, HeaderForm form, const CanonicalHeader* canonical) {
    Prng rng(seed);
    int prg = line.prg, chr = line.chr;
    std::uint64_t prgBytes = 0, chrBytes = 0;
    if (canonical) {  // the real sizes; an iNES 1.0 header states them in whole units
        headerRomBytes(canonical->header, prgBytes, chrBytes);
        prg = static_cast<int>((prgBytes + 16383) / 16384);
        chr = static_cast<int>((chrBytes + 8191) / 8192);
    } else {
        if (prg == 0) {  // size unknown: 32 KiB to 256 KiB of PRG, a little CHR
            static const int kPrg[] = {2, 4, 8, 16};
            static const int kChr[] = {0, 1, 2, 4};
            prg = kPrg[rng.below(4)];
            chr = kChr[rng.below(4)];
        }
        prgBytes = static_cast<std::uint64_t>(prg) * 16384;
        chrBytes = static_cast<std::uint64_t>(chr) * 8192;
    }
    const std::size_t length = static_cast<std::size_t>(prgBytes + chrBytes);
    Bytes image(kHeader + length, 0);
    image[0] = 'N', image[1] = 'E', image[2] = 'S', image[3] = 0x1a;
    image[4] = static_cast<std::uint8_t>(prg);
    image[5] = static_cast<std::uint8_t>(chr);
    if (canonical) {  // the facts of the canonical header, as far as iNES 1.0 states them
        image[6] = canonical->header[6];
        image[7] = static_cast<std::uint8_t>(canonical->header[7] & 0xf0);
    } else {
        image[6] = static_cast<std::uint8_t>(((line.mapper & 0x0f) << 4) | (line.flags6Low & 0x0f));
        image[7] = static_cast<std::uint8_t>(line.mapper & 0xf0);
    }
    std::uint8_t* data = image.data() + kHeader;
    fillData(data, length, rng);
    forgeCrc(data, length, rng.below(length - 3), line.crc);

    if (form == HeaderForm::Canonical && canonical)
        std::copy(canonical->header.begin(), canonical->header.end(), image.begin());
    else if (form == HeaderForm::None)
        image.erase(image.begin(), image.begin() + kHeader);
    else
        spoilHeader(image.data(), form, rng);
    return image;
}

bool generateCollection(const GenOptions& options, const std::vector<CatalogueLine>& catalogue,
                        GenSummary& summary, std::string& error) {
    std::vector<std::size_t> usable = usableLines(catalogue);
    if (usable.empty()) {
        error = "the catalogue has no line of an identifiable size";
        return false;
    }
    if (!folderIsEmpty(options.folder, error)) return false;

    Writer w;
    w.root = options.folder;
    w.caseTwins = options.caseTwins;
    if (!w.makeFolder("")) {
        error = w.error;
        return false;
    }
    if (!options.manifest.empty()) {
        w.manifest = std::fopen(options.manifest.c_str(), "w");
        if (!w.manifest) {
            error = "cannot create " + options.manifest;
            return false;
        }
    }
    summary = GenSummary{};
    summary.skipped = catalogue.size() - usable.size();

    CanonicalHeaders headers;
    if (!options.headerData.empty() && !readHeaderData(options.headerData, headers, error)) return false;

    bool ok = true;
    std::vector<ImagePlan> plans = planImages(options, catalogue, usable);
    planHeaders(plans, options, headers);
    planMultiImage(plans, options);
    std::set<std::string> folders;
    for (const ImagePlan& p : plans)
        if (!p.folder.empty()) folders.insert(p.folder);
    for (const std::string& folder : folders) ok = ok && w.makeFolder(folder);
    if (ok && folders.count(kNoscanFolder))
        ok = w.write(std::string(kNoscanFolder) + "/_noscan.YorbNES", {}, "marker", "plain", nullptr);

    for (const ImagePlan& p : plans) {
        if (!ok) break;
        ok = writeImage(w, p, plans, options);
        (p.zipped ? summary.zipped : summary.plain)++;
        if (p.kind == Kind::Duplicate) summary.duplicates++;
        if (p.kind == Kind::Unknown) summary.unknown++;
        else summary.headers[static_cast<int>(p.header)]++;
    }

    Prng extras(deriveSeed(options.seed, kPlan + 1));
    const std::size_t junk = shareOf(options.count, options.junkShare);
    for (std::size_t n = 0; ok && n < junk; ++n, summary.other++) ok = writeJunk(w, n, extras, options);
    for (std::size_t n = 0; ok && n < options.damaged; ++n, summary.damaged++)
        ok = writeDamaged(w, n, extras, catalogue[usable[extras.below(usable.size())]], options);

    if (w.manifest && std::fclose(w.manifest) != 0 && ok) {
        w.error = "cannot write " + options.manifest;
        ok = false;
    }
    if (!ok) error = w.error;
    if (ok && !options.headerOutput.empty()) ok = writeHeaderOutput(options, catalogue, headers, error);
    return ok;
}

}  // namespace gen
