/*
 * Packs the generator's members into one archive, compressing each itself and handing the result
 * to zipw::ZipBuilder as a ready payload. The builder still derives CRC and uncompressed size from
 * the original data, so a payload spoiled on the way contradicts intact headers.
 */
#include "tools/generator/zipwriter.h"

#include <zlib.h>


#include "tools/zipwriter/zip_builder.h"

namespace gen {

namespace {

constexpr std::uint16_t kVersion = 20;  // 2.0: deflate, for every member

// True when `stream` inflates to exactly `expected`.
bool inflatesTo(const Bytes& stream, const Bytes& expected) {
    // A window of -15 means raw deflate, without zlib header or trailer.
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
    // The spare byte exposes a stream that yields more than expected.
    Bytes out(expected.size() + 1);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return r == Z_STREAM_END && out == expected;
}

// Spoils a stretch of a deflate stream, headers untouched, until it no
// longer inflates to the member's data (the headers still promise it).
void spoil(Bytes& body, const Bytes& original, std::size_t at) {
    // Moves on after each round, because flipping the same bytes again would restore them. With
    // 100 bytes and `at` 250, bytes 50 to 99 are flipped.
    do {
        at %= body.size();
        for (std::size_t i = at; i < body.size() && i < at + 64; ++i) body[i] ^= 0xa5;
        at += 4099;
    } while (inflatesTo(body, original));
}

}  // namespace

Bytes buildZip(const std::vector<ZipMember>& members, int level, long damageAt, bool zstandard) {
    zipw::ZipBuilder zip;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const ZipMember& member = members[m];
        const bool zstandardMember = zstandard && member.deflate;
        Bytes body = zstandardMember  ? zipw::zstandardFrame(member.data)
                     : member.deflate ? zipw::deflateRaw(member.data, level)
                                      : member.data;
        // An empty body has no byte to flip, and spoil() would divide by its size.
        if (m == 0 && damageAt >= 0 && !body.empty()) spoil(body, member.data, static_cast<std::size_t>(damageAt));
        zipw::ZipMember& written = zip.add(member.name, member.data, member.deflate);
        written.zstandard = zstandardMember;
        written.payload = std::move(body);
        // Stored members get 20 too; Zstandard members keep the builder's default.
        if (!zstandardMember) written.versionNeeded = kVersion;
        written.internalAttributes = member.text ? 1 : 0;
    }
    return zip.build();
}

}  // namespace gen
