// The header tests' fixture: images of one 16 KiB PRG bank, iNES headers
// written out by hand, a catalogue with header data for three of them, and
// an archive to repair an image in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/header_data.h"
#include "db/ines.h"
#include "scan/archive_report.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

constexpr std::size_t kDataLength = 16384;  // one 16 KiB PRG bank, no CHR
constexpr std::size_t kImageLength = 16 + kDataLength;

inline test::Bytes dataOf(std::uint32_t seed) {
    test::Bytes image = test::makeImage(kImageLength, seed, 1, 0);
    return test::Bytes(image.begin() + 16, image.end());
}

inline test::Bytes joined(const InesHeader& header, const test::Bytes& data) {
    test::Bytes b(header.begin(), header.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline std::uint32_t crcOf(const test::Bytes& b) { return test::referenceCrc(b.data(), b.size()); }

// An iNES 1.0 header written out by hand (bytes 8 to 15 zero).
inline InesHeader ines1(int mapper, bool vertical, bool battery, int prg = 1, int chr = 0) {
    InesHeader h{'N', 'E', 'S', 0x1a};
    h[4] = static_cast<std::uint8_t>(prg);
    h[5] = static_cast<std::uint8_t>(chr);
    h[6] = static_cast<std::uint8_t>((mapper & 0x0f) << 4 | (vertical ? 1 : 0) | (battery ? 2 : 0));
    h[7] = static_cast<std::uint8_t>(mapper & 0xf0);
    return h;
}

inline InesFacts factsOf(int mapper, bool vertical, bool battery) {
    InesFacts f;
    f.mapper = static_cast<std::uint16_t>(mapper);
    f.prgRomUnits = 1;
    f.verticalMirroring = vertical;
    f.battery = battery;
    return f;
}

// The fixture catalogue: Alpha has a verified canonical header, Beta only
// the catalogue's facts (its header data line says "-"), Gamma neither.
struct Fixture {
    test::Bytes alpha = dataOf(1), beta = dataOf(2), gamma = dataOf(3), stranger = dataOf(4);
    InesHeader alphaCanonical = encodeNes2Header(factsOf(4, true, true));
    std::uint32_t alphaHeadered = crcOf(joined(alphaCanonical, alpha));
    std::uint32_t betaHeadered = crcOf(joined(encodeNes2Header(factsOf(1, false, false)), beta));

    std::string catalogue() const {
        return test::catalogueLine(crcOf(alpha), "Alpha (USA)", "VB..", 4, 1, 0) + "\n" +
               test::catalogueLine(crcOf(beta), "Beta (Japan)", "H...", 1, 1, 0) + "\n" +
               test::catalogueLine(crcOf(gamma), "Gamma (Europe)", "H...", 0, 0, 0) + "\n";
    }
    // The header data with the SHA-1 of each canonical image, in catalogue
    // order; `older`: in the older form without it; `searched`: Alpha's
    // header marked as found by the search.
    std::string headerData(bool older = false, bool searched = false) const {
        auto sha1 = [&](const test::Bytes& canonicalImage, bool marked) {
            return older ? std::string() : " " + test::sha1Text(canonicalImage) + (marked ? " s" : "");
        };
        return test::crcText(crcOf(alpha)) + " " + test::crcText(alphaHeadered) + " " + headerHex(alphaCanonical) +
               sha1(joined(alphaCanonical, alpha), searched) + "\n" +
               test::crcText(crcOf(beta)) + " " + test::crcText(betaHeadered) + " -" +
               sha1(joined(encodeNes2Header(factsOf(1, false, false)), beta), false) + "\n";
    }
};

// A header with `text` written into it from byte `at`.
inline InesHeader withText(InesHeader h, std::size_t at, const char* text) {
    for (std::size_t i = 0; text[i] && at + i < h.size(); ++i) h[at + i] = static_cast<std::uint8_t>(text[i]);
    return h;
}

// An archive of the image `member` between two other members, with extra
// fields, a file comment and an archive comment that a rebuild must keep.
const test::Bytes kComment = test::bytesOf("archive comment, kept");
const test::Bytes kTimeExtra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40};  // "UT": a time stamp

inline test::Bytes zipOf(const std::string& member, const test::Bytes& image) {
    test::ZipBuilder z;
    z.add("readme.txt", test::bytesOf("Read me first.\r\n"), true).centralExtra = kTimeExtra;
    test::ZipMember& m = z.add(member, image, true);
    m.localExtra = kTimeExtra;
    m.centralExtra = kTimeExtra;
    m.fileComment = "the image";
    z.add("notes.txt", test::bytesOf("Behind the image, so it moves when the image member grows.\n"), false);
    z.comment(kComment);
    return z.build();
}

// The first member of an archive whose name is `wanted`, read with the
// program's own reader; its directory CRC must be the CRC of what it
// unpacks to.
inline test::Bytes memberWhere(const std::string& path, const std::function<bool(const std::string&)>& wanted) {
    test::TestContext t;
    std::unique_ptr<ZipReader> archive = openZip(t.ctx, path);
    test::Bytes data;
    if (!archive) return data;
    while (nextMember(t.ctx, *archive)) {
        const ZipEntry* e = &archive->record();
        if (!wanted(e->name)) continue;
        data.resize(std::max<std::size_t>(e->uncompressedSize, 1));
        if (readMember(t.ctx, *archive, data.data(), nullptr) != 0) data.clear();
        data.resize(e->uncompressedSize);
        if (crcOf(data) != e->crc32) data.clear();
        break;
    }
    return data;
}

// The image's first 16 bytes as a header, in hex.
inline std::string hexOf(const test::Bytes& image) {
    InesHeader h{};
    std::copy(image.begin(), image.begin() + 16, h.begin());
    return headerHex(h);
}

}  // namespace
