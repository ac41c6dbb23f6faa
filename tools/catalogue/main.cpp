// yorbnes-catalogue: derives the program's catalogue of known images from a
// dump catalogue (DAT) and, optionally, a header database.
//
//   yorbnes-catalogue [--headers HEADER-DB] [--header-output HEADER-FILE [--search-check]] DAT OUTPUT
//
// OUTPUT "-" writes the catalogue to standard output; otherwise the DAT's
// name and version go beside it, into OUTPUT with ".source" for its
// extension, and the images' sizes without header into OUTPUT with ".size". HEADER-FILE receives the canonical header of every image with a
// headered twin in the DAT, rebuilt from the facts or searched for; the
// unchanged lines of the HEADER-FILE it replaces are kept. The summary goes
// to standard error. Exit status 0 on success, 1 on bad input or a failed
// write, 2 on a bad command line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/import.h"
#include "tools/catalogue/summary.h"

namespace {

const char* const kUsage =
    "usage: yorbnes-catalogue [--headers HEADER-DB] DAT OUTPUT\n"
    "       yorbnes-catalogue [--headers HEADER-DB] --header-output HEADER-FILE [--search-check] DAT OUTPUT\n"
    "  DAT          dump catalogue, clrmamepro text or Logiqx XML\n"
    "  HEADER-DB    header database (CRC,System,Board,PCB,Chip,Mapper,PrgRomSize,...)\n"
    "  HEADER-FILE  header file to write (YorbNES.hdr): the verified canonical headers;\n"
    "               the unchanged lines of the one it replaces are kept\n"
    "  --search-check  also search for the headers the facts gave, to count chance hits\n"
    "  OUTPUT       catalogue file to write, \"-\" for standard output\n";

struct Arguments {
    std::string dat;
    std::string headers;       // empty: none
    std::string headerOutput;  // empty: no header file
    std::string output;
    bool searchCheck = false;
};

bool parseArguments(int argc, char** argv, Arguments& args) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--headers" && i + 1 < argc) {
            args.headers = argv[++i];
        } else if (word == "--header-output" && i + 1 < argc) {
            args.headerOutput = argv[++i];
        } else if (word == "--search-check") {
            args.searchCheck = true;
        } else if (word.size() > 1 && word[0] == '-') {
            return false;
        } else {
            positional.push_back(word);
        }
    }
    if (positional.size() != 2) return false;
    args.dat = positional[0];
    args.output = positional[1];
    return true;
}

bool readWholeFile(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "yorbnes-catalogue: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "yorbnes-catalogue: cannot read %s\n", path.c_str());
    return ok;
}

bool writeOutput(const std::string& path, const std::string& text) {
    if (path == "-") return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "yorbnes-catalogue: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "yorbnes-catalogue: cannot write %s\n", path.c_str());
    return ok;
}

// The DAT's name and version, and the images' sizes, beside the catalogue
// file (not beside standard output): where the catalogue came from, and
// what a DAT of the missing images states.
bool writeSideFiles(const std::string& output, const importer::DatIdentity& identity, const std::string& sizes) {
    return output == "-" || (writeOutput(importer::sourcePath(output), importer::sourceText(identity)) &&
                             writeOutput(importer::sizePath(output), sizes));
}

// The search runs on every core. The header file being replaced gives the
// lines to keep; one that cannot be read is replaced without keeping any.
importer::HeaderSearchOptions searchOptions(const Arguments& args) {
    importer::HeaderSearchOptions search;
    search.threads = std::max(1u, std::thread::hardware_concurrency());
    search.check = args.searchCheck;
    std::string previous;
    if (std::FILE* f = std::fopen(args.headerOutput.c_str(), "rb")) {
        std::fclose(f);
        if (!readWholeFile(args.headerOutput, previous) ||
            !parseHeaderData(previous, args.headerOutput, search.previous, stderr)) {
            std::fprintf(stderr, "yorbnes-catalogue: %s: no line of it kept\n", args.headerOutput.c_str());
            search.previous = HeaderTable{};
        }
    }
    return search;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    importer::HeaderDatabase headers;
    if (!args.headers.empty()) {
        std::string text;
        if (!readWholeFile(args.headers, text)) return 1;
        if (!importer::parseHeaderDatabase(text, args.headers, headers, stderr)) return 1;
    }
    std::vector<importer::DatRom> roms;
    importer::DatIdentity identity;
    {
        std::string text;
        if (!readWholeFile(args.dat, text)) return 1;
        if (!importer::parseDat(text, args.dat, roms, stderr)) return 1;
        identity = importer::datIdentity(text);
    }
    importer::ImportSummary summary;
    std::string headerText;
    const bool wantHeaders = !args.headerOutput.empty();
    importer::HeaderSearchOptions search;
    if (wantHeaders) search = searchOptions(args);
    std::string sizes;
    std::string catalogue = importer::buildCatalogue(roms, headers, args.dat, summary, stderr,
                                                     wantHeaders ? &headerText : nullptr, search, &sizes);
    printSummary(stderr, args.dat, summary, !args.headers.empty());
    if (wantHeaders) printHeaderSummary(stderr, args.headerOutput, summary);
    if (summary.written == 0) {
        std::fprintf(stderr, "yorbnes-catalogue: %s: no image without header to write; %s not written\n",
                     args.dat.c_str(), args.output.c_str());
        return 1;
    }
    if (!writeOutput(args.output, catalogue)) return 1;
    if (!writeSideFiles(args.output, identity, sizes)) return 1;
    return !wantHeaders || writeOutput(args.headerOutput, headerText) ? 0 : 1;
}
