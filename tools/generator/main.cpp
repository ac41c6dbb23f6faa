// yorbnes-gen: writes a deterministic synthetic collection of NES images
// that identify as entries of a catalogue.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/generator/catalogue_lines.h"
#include "tools/generator/collection.h"

namespace {

// The numbers in parentheses are typed by hand: the real defaults are those of a fresh
// gen::GenOptions, so the two must be changed together. The text goes to stdout for --help and to
// stderr for a wrong command line.
const char kUsage[] =
    "Usage: yorbnes-gen [options] CATALOGUE COUNT SEED FOLDER\n"
    "Writes COUNT images drawn from the catalogue lines of CATALOGUE into FOLDER\n"
    "(created; it must be new or empty). The same SEED gives the same bytes.\n"
    "Each image has an iNES header from its line and data whose CRC-32 is the\n"
    "line's, so the tool identifies it as that entry.\n"
    "\n"
    "Options (P: percent of the images, N: a count):\n"
    "  --zip=P          images packed in ZIP archives (30)\n"
    "  --readme=P       of those archives, the ones that also hold a readme (30)\n"
    "  --multi=P        of the zipped images, the ones packed two to four to an\n"
    "                   archive, in the first one's folder (0)\n"
    "  --duplicates=P   images that repeat an earlier image (8)\n"
    "  --unknown=P      images the catalogue does not hold (6)\n"
    "  --subdir=P       images placed in subfolders (20)\n"
    "  --junk=P         files that are not NES images, extra to COUNT (10)\n"
    "  --damaged=N      damaged archives, extra to COUNT (2)\n"
    "  --noscan=N       images in a folder marked \"_noscan.YorbNES\" (2)\n"
    "  --level=L        deflate level 1..9 (6)\n"
    "  --zstd           archive members Zstandard-compressed (method 93, level 19)\n"
    "                   instead of deflated\n"
    "  --plain          only images the catalogue holds, plain, in FOLDER itself\n"
    "  --zipped         the same, each alone in a ZIP archive\n"
    "  --manifest=FILE  one line per file written: path, kind, plain/zip, CRC, name,\n"
    "                   header (canonical, ines1, wrong, junk, none; - for other files)\n"
    "  --case-twins     names in one folder may differ only by letter case (a\n"
    "                   Linux collection); without it they never do, as Windows\n"
    "                   needs\n"
    "  --quiet          no summary line\n"
    "\n"
    "Headers (P: percent of the images the catalogue holds, copies included):\n"
    "  --header-data=FILE   a header data file (YorbNES.hdr, data/README.md): images\n"
    "                       whose canonical header it holds get that header; the\n"
    "                       others, and all without this option, an iNES 1.0\n"
    "                       header from their catalogue line\n"
    "  --wrong-headers=P    a header with a wrong mapper, mirroring or battery (0)\n"
    "  --junk-headers=P     a ripper's signature in header bytes 7-15 (0)\n"
    "  --ines1-headers=P    the iNES 1.0 header even where a canonical one exists (0)\n"
    "  --no-headers=P       no header at all (0)\n"
    "  --header-output=FILE with --header-data: that header data with the SHA-1 of\n"
    "                       the images made here (all images of a line hold the same\n"
    "                       data), for a YorbNES.hdr that proves their repairs\n";

// Accepts a decimal number only when it fills the whole text, so "12x" fails because `end` stops
// at the x. `out` may be written even when the result is false, so callers use it only after
// success.
bool parseNumber(const char* text, unsigned long long max, unsigned long long& out) {
    // strtoull turns an empty text into 0 with `end` on the terminator, which the test below would
    // take for a number.
    if (!*text) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise count as this one's.
    errno = 0;
    out = std::strtoull(text, &end, 10);
    // strtoull also accepts a minus sign and wraps the value round to a huge one, hence the look
    // at the first character.
    return *end == '\0' && errno == 0 && out <= max && text[0] != '-';
}

// "--name=value": true and `value` set when `arg` is that option.
bool option(const char* arg, const char* name, const char*& value) {
    std::size_t n = std::strlen(name);
    // The '=' must follow directly, which keeps "--junk" from matching "--junk-headers=5": there
    // arg[6] is '-'. Reading arg[n] stays inside the string, since n equal characters before it
    // mean that it is at worst the terminator.
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    // Points into argv, so it lives as long as the program; "--name=" gives an empty value, not a
    // null one.
    value = arg + n + 1;
    return true;
}

// Returns the exit status, so that main can write `return fail(...)`. Status 1 is for bad values
// and failed work; an unknown option or a wrong number of arguments gives 2.
int fail(const std::string& message) {
    std::fprintf(stderr, "yorbnes-gen: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    gen::GenOptions options;
    std::vector<std::string> positional;
    bool quiet = false;
    // Arguments take effect from left to right and the last one wins: "--plain --junk=5" makes
    // junk files, "--junk=5 --plain" does not. Options and positional arguments may be mixed.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        unsigned long long n = 0;
        // Each row ties an option name to the field it sets, so a further percentage needs just a
        // row here, its field and its usage text.
        struct Share {
            const char* name;
            unsigned* field;
        } shares[] = {{"--zip", &options.zipShare},           {"--readme", &options.readmeShare}, {"--multi", &options.multiShare},
                      {"--duplicates", &options.duplicateShare}, {"--unknown", &options.unknownShare},
                      {"--subdir", &options.subdirShare},     {"--junk", &options.junkShare},
                      {"--wrong-headers", &options.wrongHeaderShare}, {"--junk-headers", &options.junkHeaderShare},
                      {"--ines1-headers", &options.ines1HeaderShare}, {"--no-headers", &options.headerlessShare}};
        // A `continue` inside the loop over the rows cannot skip to the next argument, so the
        // match is carried out of it in this flag.
        bool matched = false;
        for (const Share& s : shares) {
            if (!option(arg, s.name, value)) continue;
            if (!parseNumber(value, 100, n)) return fail(std::string(s.name) + " takes a percentage 0..100");
            *s.field = static_cast<unsigned>(n);
            matched = true;
        }
        if (matched) continue;
        // Both counts share one branch; arg[2], the first letter after the dashes, then tells
        // --damaged from --noscan.
        if (option(arg, "--damaged", value) || option(arg, "--noscan", value)) {
            if (!parseNumber(value, 1000000, n)) return fail(std::string(arg) + ": not a count");
            (arg[2] == 'd' ? options.damaged : options.noscan) = static_cast<std::size_t>(n);
        } else if (option(arg, "--level", value)) {
            // The limit of 9 is checked by parseNumber, but 0 would pass it, and to zlib level 0
            // means no compression.
            if (!parseNumber(value, 9, n) || n == 0) return fail("--level takes 1..9");
            options.level = static_cast<int>(n);
        } else if (option(arg, "--manifest", value)) {
            options.manifest = value;
        } else if (option(arg, "--header-data", value)) {
            options.headerData = value;
        } else if (option(arg, "--header-output", value)) {
            options.headerOutput = value;
        } else if (!std::strcmp(arg, "--plain") || !std::strcmp(arg, "--zipped")) {
            // The two options differ only here: arg[2] is 'z' for --zipped and 'p' for --plain.
            // The header shares keep their values, so header options can be combined with either.
            options.zipShare = arg[2] == 'z' ? 100 : 0;
            options.readmeShare = options.duplicateShare = options.unknownShare = 0;
            options.subdirShare = options.junkShare = 0;
            options.damaged = options.noscan = 0;
        } else if (!std::strcmp(arg, "--zstd")) {
            options.zstandard = true;
        } else if (!std::strcmp(arg, "--case-twins")) {
            options.caseTwins = true;
        } else if (!std::strcmp(arg, "--quiet")) {
            quiet = true;
        } else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            // Ends the run at once: later arguments are not looked at, though a bad one before
            // this has already stopped the program.
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A known option without its "=value", such as "--zip", ends here too, and so does a
            // negative number. A lone "-" is taken as a positional argument.
            std::fprintf(stderr, "yorbnes-gen: unknown option %s\n%s", arg, kUsage);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    unsigned long long count = 0, seed = 0;
    // Their order is fixed: catalogue, count, seed, folder.
    if (positional.size() != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!parseNumber(positional[1].c_str(), 10000000, count)) return fail("COUNT must be a number");
    // The limit is the largest value of the type, so only an overflow reported through errno can
    // be out of range.
    if (!parseNumber(positional[2].c_str(), ~0ull, seed)) return fail("SEED must be a number");
    options.count = static_cast<std::size_t>(count);
    options.seed = seed;
    options.folder = positional[3];
    // Tested after the loop because the two options may come in either order. The output is the
    // input's header data with other SHA-1 fields, so there is nothing to write without it.
    if (!options.headerOutput.empty() && options.headerData.empty()) return fail("--header-output needs --header-data");
    if (!options.headerOutput.empty() && options.headerOutput == options.headerData)
        return fail("--header-output must name another file than --header-data");

    std::string error;
    std::vector<gen::CatalogueLine> catalogue = gen::readCatalogue(positional[0], error);
    // An empty catalogue counts as failure, as there would be no line to draw images from.
    if (catalogue.empty()) return fail(error);
    gen::GenSummary summary;
    if (!gen::generateCollection(options, catalogue, summary, error)) return fail(error);
    if (!quiet)
        std::printf("yorbnes-gen: %zu images (%zu plain, %zu zipped; %zu duplicates, %zu unknown), "
                    "%zu other files, %zu damaged archives in %s\n",
                    summary.plain + summary.zipped, summary.plain, summary.zipped, summary.duplicates,
                    summary.unknown, summary.other, summary.damaged, options.folder.c_str());
    // --header-output need not be tested here, since it is refused above without --header-data.
    const bool headerOptions = !options.headerData.empty() || options.wrongHeaderShare || options.junkHeaderShare ||
                               options.ines1HeaderShare || options.headerlessShare;
    if (!quiet && headerOptions) {
        // Indexed by the value of gen::HeaderForm; the arguments below must follow the order of
        // the words in the format string.
        const std::size_t* h = summary.headers;
        std::printf("yorbnes-gen: headers of the catalogue's images: %zu canonical, %zu iNES 1.0, %zu wrong, "
                    "%zu junk, %zu none\n",
                    h[static_cast<int>(gen::HeaderForm::Canonical)], h[static_cast<int>(gen::HeaderForm::Ines1)],
                    h[static_cast<int>(gen::HeaderForm::Wrong)], h[static_cast<int>(gen::HeaderForm::Junk)],
                    h[static_cast<int>(gen::HeaderForm::None)]);
    }
    return 0;
}
