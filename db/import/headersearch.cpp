// The header search. A candidate header is proven when
// crc32_combine(crc32(header), identityCrc, dataLength) == headeredCrc.
// CRC-32 is linear: for one data length, headeredCrc(header) ^ identityCrc
// is a constant XORed with one value per header byte, so the tables of
// those values are made once per data length, and the candidates of that
// length are enumerated once for all its images, each costing one XOR and
// a look-up in a bit filter of the images' target values.
#include "db/import/headersearch.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "platform/interrupt.h"

namespace importer {

namespace {

constexpr std::uint64_t kPrgUnit = 16384;
constexpr std::uint64_t kChrUnit = 8192;
constexpr std::uint64_t kLargestCount = 255;  // byte 9 is zero: a unit count fits byte 4 or 5
constexpr std::uint8_t kNes2Identifier = 0x08;  // byte 7, console type 0
constexpr int kMappersPerUnit = 40;             // a unit of work: one size split, this many mappers

// Candidates per size split and mapper: everything but the sizes and the mapper.
constexpr std::size_t kTailValues =
    std::size(kSearchPrgRam) * std::size(kSearchChrRam) * kSearchTimings * std::size(kSearchDevices);

struct SizeSplit {
    std::uint8_t prgCount;  // 16 KiB units
    std::uint8_t chrCount;  // 8 KiB units
};

bool isPowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The PRG-ROM and CHR-ROM sizes of the space that add up to the data length.
std::vector<SizeSplit> sizeSplits(std::uint64_t dataLength) {
    std::vector<SizeSplit> splits;
    for (std::uint64_t prg = kPrgUnit; prg <= dataLength && prg / kPrgUnit <= kLargestCount; prg *= 2) {
        const std::uint64_t chr = dataLength - prg;
        if (chr != 0 && (!isPowerOfTwo(chr) || chr < kChrUnit || chr / kChrUnit > kLargestCount)) continue;
        splits.push_back({static_cast<std::uint8_t>(prg / kPrgUnit), static_cast<std::uint8_t>(chr / kChrUnit)});
    }
    return splits;
}

template <std::size_t N>
bool isOneOf(const std::uint8_t (&values)[N], std::uint8_t v) {
    return std::find(std::begin(values), std::end(values), v) != std::end(values);
}

// The value each header byte adds to headeredCrc(header) ^ identityCrc for
// one data length, and the value of the all-zero header.
struct CrcTables {
    std::uint32_t zero = 0;
    std::uint32_t byte[kInesHeaderSize][256];

    explicit CrcTables(std::uint64_t dataLength) {
        zero = headeredCrc(InesHeader{}, 0, dataLength);
        for (std::size_t at = 0; at < kInesHeaderSize; ++at) {
            std::uint32_t bit[8];
            for (int k = 0; k < 8; ++k) {
                InesHeader h{};
                h[at] = static_cast<std::uint8_t>(1u << k);
                bit[k] = headeredCrc(h, 0, dataLength) ^ zero;
            }
            for (int value = 0; value < 256; ++value) {
                std::uint32_t sum = 0;
                for (int k = 0; k < 8; ++k)
                    if (value & (1 << k)) sum ^= bit[k];
                byte[at][value] = sum;
            }
        }
    }
};

// The bytes of a candidate, from the choices that make it.
struct Candidate {
    SizeSplit split;
    int mapper, submapper;
    std::uint8_t flags;
    std::size_t tail;  // index into the tail values: PRG-RAM, CHR-RAM, timing, device

    InesHeader header() const {
        std::size_t t = tail;
        const std::uint8_t device = kSearchDevices[t % std::size(kSearchDevices)];
        t /= std::size(kSearchDevices);
        const std::uint8_t timing = static_cast<std::uint8_t>(t % kSearchTimings);
        t /= kSearchTimings;
        const std::uint8_t chrRam = kSearchChrRam[t % std::size(kSearchChrRam)];
        t /= std::size(kSearchChrRam);
        const std::uint8_t prgRam = kSearchPrgRam[t];
        return InesHeader{'N', 'E', 'S', 0x1a, split.prgCount, split.chrCount,
                          static_cast<std::uint8_t>((mapper & 0x0f) << 4 | flags),
                          static_cast<std::uint8_t>((mapper & 0xf0) | kNes2Identifier),
                          static_cast<std::uint8_t>(submapper << 4 | mapper >> 8), 0, prgRam, chrRam, timing, 0, 0,
                          device};
    }
};

// The images of one data length: their target values, and a filter of one
// bit per 4,096 values that nearly every candidate fails at once.
struct LengthTargets {
    std::uint64_t dataLength = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> targets;  // value, entry; sorted
    std::vector<std::uint64_t> filter = std::vector<std::uint64_t>(std::size_t{1} << 14);

    void add(std::uint32_t value, std::size_t entry) {
        targets.emplace_back(value, entry);
        const std::uint32_t slot = value >> 12;
        filter[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    }
    bool mayHold(std::uint32_t value) const {
        const std::uint32_t slot = value >> 12;
        return (filter[slot >> 6] >> (slot & 63)) & 1;
    }
};

struct Hit {
    std::size_t entry;
    InesHeader header;
};

// One unit of work: the candidates of one size split of one length, for a
// range of mappers.
struct WorkUnit {
    const LengthTargets* length;
    const CrcTables* tables;
    const std::uint32_t* tails;  // kTailValues values of bytes 10, 11, 12 and 15
    SizeSplit split;
    int firstMapper;
};

void searchUnit(const WorkUnit& u, std::vector<Hit>& hits) {
    const CrcTables& t = *u.tables;
    const std::uint32_t fixed = t.zero ^ t.byte[0]['N'] ^ t.byte[1]['E'] ^ t.byte[2]['S'] ^ t.byte[3][0x1a] ^
                                t.byte[4][u.split.prgCount] ^ t.byte[5][u.split.chrCount] ^
                                t.byte[7][kNes2Identifier];
    const int lastMapper = std::min(u.firstMapper + kMappersPerUnit, kSearchMappers);
    for (int mapper = u.firstMapper; mapper < lastMapper; ++mapper) {
        const std::uint32_t withMapper =
            fixed ^ t.byte[6][(mapper & 0x0f) << 4] ^ t.byte[7][mapper & 0xf0] ^ t.byte[8][mapper >> 8];
        for (int submapper = 0; submapper < kSearchSubmappers; ++submapper) {
            const std::uint32_t withSubmapper = withMapper ^ t.byte[8][submapper << 4];
            for (std::uint8_t flags : kSearchFlags) {
                const std::uint32_t head = withSubmapper ^ t.byte[6][flags];
                for (std::size_t k = 0; k < kTailValues; ++k) {
                    const std::uint32_t value = head ^ u.tails[k];
                    if (!u.length->mayHold(value)) continue;
                    const auto& targets = u.length->targets;
                    auto it = std::lower_bound(targets.begin(), targets.end(), std::make_pair(value, std::size_t{0}));
                    for (; it != targets.end() && it->first == value; ++it)
                        hits.push_back({it->second, Candidate{u.split, mapper, submapper, flags, k}.header()});
                }
            }
        }
    }
}

// Bytes 10, 11, 12 and 15 of every candidate, in the order Candidate reads them.
std::vector<std::uint32_t> tailValues(const CrcTables& t) {
    std::vector<std::uint32_t> tails;
    tails.reserve(kTailValues);
    for (std::uint8_t prgRam : kSearchPrgRam)
        for (std::uint8_t chrRam : kSearchChrRam)
            for (int timing = 0; timing < kSearchTimings; ++timing)
                for (std::uint8_t device : kSearchDevices)
                    tails.push_back(t.byte[10][prgRam] ^ t.byte[11][chrRam] ^ t.byte[12][timing] ^ t.byte[15][device]);
    return tails;
}

}  // namespace

bool inSearchSpace(const InesHeader& h, std::uint64_t dataLength) {
    if (h[0] != 'N' || h[1] != 'E' || h[2] != 'S' || h[3] != 0x1a) return false;
    if (h[9] != 0 || h[13] != 0 || h[14] != 0 || (h[7] & 0x0f) != kNes2Identifier) return false;
    const int mapper = h[6] >> 4 | (h[7] & 0xf0) | (h[8] & 0x0f) << 8;
    if (mapper >= kSearchMappers || h[8] >> 4 >= kSearchSubmappers || h[12] >= kSearchTimings) return false;
    if (!isOneOf(kSearchFlags, h[6] & 0x0f) || !isOneOf(kSearchPrgRam, h[10]) || !isOneOf(kSearchChrRam, h[11]) ||
        !isOneOf(kSearchDevices, h[15]))
        return false;
    const std::vector<SizeSplit> splits = sizeSplits(dataLength);
    return std::any_of(splits.begin(), splits.end(),
                       [&](const SizeSplit& s) { return s.prgCount == h[4] && s.chrCount == h[5]; });
}

std::uint64_t searchCandidates(std::uint64_t dataLength) {
    return sizeSplits(dataLength).size() * std::uint64_t{kSearchMappers} * kSearchSubmappers * std::size(kSearchFlags) *
           kTailValues;
}

std::vector<SearchResult> searchHeaders(const std::vector<SearchEntry>& entries, unsigned threads,
                                        const SearchProgress& progress) {
    // The images by data length, each with its target value.
    std::map<std::uint64_t, LengthTargets> byLength;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        LengthTargets& l = byLength[entries[i].dataLength];
        l.dataLength = entries[i].dataLength;
        l.add(entries[i].headeredCrc ^ entries[i].identityCrc, i);
    }
    std::vector<CrcTables> tables;
    tables.reserve(byLength.size());
    std::vector<std::vector<std::uint32_t>> tails;
    std::vector<WorkUnit> units;
    for (auto& [length, l] : byLength) {
        std::sort(l.targets.begin(), l.targets.end());
        tables.emplace_back(length);
        tails.push_back(tailValues(tables.back()));
        for (const SizeSplit& split : sizeSplits(length))
            for (int mapper = 0; mapper < kSearchMappers; mapper += kMappersPerUnit)
                units.push_back({&l, &tables.back(), tails.back().data(), split, mapper});
    }

    // Each thread takes the next unit until none is left.
    std::atomic<std::size_t> next{0};
    std::mutex merge;
    std::vector<Hit> hits;
    auto work = [&](const SearchProgress* tell) {
        std::vector<Hit> found;
        for (std::size_t u = next++; u < units.size(); u = next++) {
            searchUnit(units[u], found);
            if (tell && *tell) (*tell)(std::min(next.load(), units.size()), units.size());
        }
        std::lock_guard<std::mutex> lock(merge);
        hits.insert(hits.end(), found.begin(), found.end());
    };
    std::vector<std::thread> pool;
    platform::startThreadsWithoutInterrupts([&] {
        for (unsigned i = 1; i < std::max(threads, 1u); ++i) pool.emplace_back(work, nullptr);
    });
    work(&progress);
    for (std::thread& t : pool) t.join();

    // The same result whatever the threads' order: the least header of an image first.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.entry != b.entry ? a.entry < b.entry : a.header < b.header; });
    std::vector<SearchResult> results(entries.size());
    for (const Hit& h : hits) {
        SearchResult& r = results[h.entry];
        if (r.hits++ == 0) r.header = h.header;
    }
    return results;
}

}  // namespace importer
