// The summary yorbnes-catalogue prints on standard error: what the import
// wrote and skipped, and how each canonical header was found.
#include "tools/catalogue/summary.h"

#include <string>

void printSummary(std::FILE* err, const std::string& source, const importer::ImportSummary& s, bool haveHeaders) {
    using namespace importer;
    std::size_t without = s.written - s.withFacts;
    std::fprintf(err, "%s: %zu entries read\n", source.c_str(), s.read);
    std::fprintf(err, "  written:                                %zu\n", s.written);
    std::fprintf(err, "    with header facts:                    %zu\n", s.withFacts);
    std::fprintf(err, "    without header facts:                 %zu\n", without);
    if (!haveHeaders) {
        std::fprintf(err, "      (no header database given)\n");
    } else {
        std::fprintf(err, "      not in the header database:         %zu\n", s.withoutFacts[kNoFactsNotListed]);
        std::fprintf(err, "      mapper empty or above 255:          %zu\n", s.withoutFacts[kNoFactsMapper]);
        std::fprintf(err, "      sizes do not add up:                %zu\n", s.withoutFacts[kNoFactsSizes]);
    }
    std::fprintf(err, "  skipped, header in front:               %zu\n", s.skipped[kSkipHeader]);
    std::fprintf(err, "  skipped, not a whole number of KiB:     %zu\n", s.skipped[kSkipOddSize]);
    std::fprintf(err, "  skipped, size outside %llu..%llu: %zu\n", static_cast<unsigned long long>(kMinImageSize),
                 static_cast<unsigned long long>(kMaxImageSize), s.skipped[kSkipWindow]);
    std::fprintf(err, "  skipped, no CRC:                        %zu\n", s.skipped[kSkipNoCrc]);
    std::fprintf(err, "  skipped, unusable name:                 %zu\n", s.skipped[kSkipBadName]);
    std::fprintf(err, "  skipped, duplicate CRC:                 %zu\n", s.skipped[kSkipDuplicateCrc]);
}

namespace {

const char* const kFieldNames[importer::kVariableFieldCount] = {
    "timing", "submapper", "PRG-RAM size", "PRG-NVRAM size", "CHR-RAM size", "CHR-NVRAM size",
    "mirroring bit", "misc ROMs", "Vs. PPU type", "expansion device",
};

// The expected number of headers stored by chance for `searched` images
// with `candidates` headers each: an image whose true header lies outside
// the space (the share measured on the known headers) may have one header
// of the space prove out by coincidence, each with chance 1 / 2^32; one whose
// true header lies inside has that one as a second hit and stores nothing.
double expectedFalseHits(const importer::ImportSummary& s, std::size_t searched, std::uint64_t candidates) {
    if (s.knownHeaders == 0) return 0;
    const double outside = static_cast<double>(s.knownHeaders - s.knownInSpace) / static_cast<double>(s.knownHeaders);
    return static_cast<double>(searched) * outside * static_cast<double>(candidates) / 4294967296.0;
}

void printSearchSummary(std::FILE* err, const importer::ImportSummary& s) {
    std::fprintf(err, "  kept from the previous header file:     %zu proven, %zu searched, %zu without a header\n",
                 s.headersKept, s.searchedKept, s.unfoundKept);
    std::fprintf(err, "  searched:                               %zu\n", s.headersSearched);
    std::fprintf(err, "    one header proves out (stored, \"s\"):  %zu\n", s.searchedFound);
    std::fprintf(err, "    several headers prove out:            %zu\n", s.searchSeveralHits);
    std::fprintf(err, "    none proves out:                      %zu\n", s.searchNoHit);
    std::fprintf(err, "  not searched, no SHA-1 in the DAT:      %zu\n", s.notSearchedNoSha1);
    std::fprintf(err, "  known headers inside the search space:  %zu of %zu\n", s.knownInSpace, s.knownHeaders);
    double expected = 0;
    std::uint64_t candidates = 0;
    for (const importer::SearchLengthFigures& f : s.searchedLengths) {
        expected += expectedFalseHits(s, f.searched, f.candidates);
        candidates += f.candidates;
    }
    std::fprintf(err, "  expected false single hits:             %.4f (%llu candidates over %zu data lengths)\n",
                 expected, static_cast<unsigned long long>(candidates), s.searchedLengths.size());
    if (!s.searchedLengths.empty())
        std::fprintf(err, "    data length: candidates, images searched, single hits, several hits, expected false\n");
    for (const importer::SearchLengthFigures& f : s.searchedLengths)
        std::fprintf(err, "    %llu: %llu, %zu, %zu, %zu, %.6f\n", static_cast<unsigned long long>(f.dataLength),
                     static_cast<unsigned long long>(f.candidates), f.searched, f.singleHits, f.severalHits,
                     expectedFalseHits(s, f.searched, f.candidates));
    if (s.checkSearched > 0)
        std::fprintf(err,
                     "  check on the rebuilt headers:           %zu searched, %zu found alone, %zu missed, "
                     "%zu other hits\n",
                     s.checkSearched, s.checkFoundItself, s.checkMissed, s.checkOtherHits);
    std::fprintf(err, "  catalogue lines given facts by a searched header: %zu (by another header: %zu)\n",
                 s.factsFromSearched, s.factsFromOtherHeaders);
}

}  // namespace

void printHeaderSummary(std::FILE* err, const std::string& output, const importer::ImportSummary& s) {
    using namespace importer;
    const std::size_t canonical = s.headersVerified + s.headersKept + s.searchedKept + s.searchedFound;
    std::fprintf(err, "%s: %zu header lines (images with a headered twin)\n", output.c_str(), s.headerLines);
    std::fprintf(err, "  canonical headers:                      %zu\n", canonical);
    std::fprintf(err, "  no canonical header:                    %zu\n", s.headerLines - canonical);
    std::fprintf(err, "  verified headers:                       %zu\n", s.headersVerified);
    std::fprintf(err, "    as the header database states them:   %zu\n", s.verifiedBy[kVariedNone]);
    for (int field = 0; field < kVariableFieldCount; ++field) {
        const char* how = field == kFieldTiming ? " varied alone:" : " varied:";
        std::string label = std::string("    ") + kFieldNames[field] + how;
        std::fprintf(err, "%-42s%zu\n", label.c_str(), s.verifiedBy[kVariedOne + field]);
    }
    std::fprintf(err, "    two fields varied:                    %zu\n", s.verifiedBy[kVariedTwo]);
    std::fprintf(err, "    (varied fields with the timing too:   %zu)\n", s.verifiedWithTimingToo);
    std::fprintf(err, "  header facts, no verified header:       %zu\n", s.headersUnverified);
    std::fprintf(err, "  no header facts:                        %zu\n", s.headersNoFacts);
    printSearchSummary(err, s);
}
