#include "tools/generator/zipwriter.h"

#include <zlib.h>

#include <stdexcept>

#include "tools/generator/forge.h"

namespace gen {

namespace {

// Every member carries the same time stamp (2001-01-01 12:00:00, MS-DOS
// form) so that the archive's bytes depend on the seed only.
constexpr std::uint16_t kDosTime = 12 << 11;
constexpr std::uint16_t kDosDate = ((2001 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kVersion = 20;  // 2.0: deflate

void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void putName(Bytes& out, const std::string& name) { out.insert(out.end(), name.begin(), name.end()); }

// True when `stream` inflates to exactly `expected`.
bool inflatesTo(const Bytes& stream, const Bytes& expected) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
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
    do {
        at %= body.size();
        for (std::size_t i = at; i < body.size() && i < at + 64; ++i) body[i] ^= 0xa5;
        at += 4099;
    } while (inflatesTo(body, original));
}

}  // namespace

Bytes deflateRaw(const Bytes& data, int level) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (r != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

Bytes buildZip(const std::vector<ZipMember>& members, int level, long damageAt) {
    struct Written {
        std::uint32_t crc, compressed, uncompressed, offset;
        std::uint16_t method;
    };
    Bytes out;
    std::vector<Written> written;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const ZipMember& member = members[m];
        Written w{};
        w.crc = crc32(0, member.data.data(), member.data.size());
        w.uncompressed = static_cast<std::uint32_t>(member.data.size());
        w.offset = static_cast<std::uint32_t>(out.size());
        w.method = member.deflate ? 8 : 0;
        Bytes body = member.deflate ? deflateRaw(member.data, level) : member.data;
        if (m == 0 && damageAt >= 0 && !body.empty()) spoil(body, member.data, static_cast<std::size_t>(damageAt));
        w.compressed = static_cast<std::uint32_t>(body.size());

        put32(out, 0x04034b50);
        put16(out, kVersion);
        put16(out, 0);  // general purpose flags
        put16(out, w.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, w.crc);
        put32(out, w.compressed);
        put32(out, w.uncompressed);
        put16(out, static_cast<std::uint32_t>(member.name.size()));
        put16(out, 0);  // extra field length
        putName(out, member.name);
        out.insert(out.end(), body.begin(), body.end());
        written.push_back(w);
    }

    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
        const Written& w = written[m];
        put32(out, 0x02014b50);
        put16(out, kVersion);  // made by: 2.0, MS-DOS attributes
        put16(out, kVersion);  // needed to extract
        put16(out, 0);
        put16(out, w.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, w.crc);
        put32(out, w.compressed);
        put32(out, w.uncompressed);
        put16(out, static_cast<std::uint32_t>(members[m].name.size()));
        put16(out, 0);                           // extra field length
        put16(out, 0);                           // file comment length
        put16(out, 0);                           // disk number start
        put16(out, members[m].text ? 1 : 0);     // internal attributes
        put32(out, 0x20);                        // external: MS-DOS "archive"
        put32(out, w.offset);
        putName(out, members[m].name);
    }
    const std::uint32_t directorySize = static_cast<std::uint32_t>(out.size()) - directoryOffset;

    put32(out, 0x06054b50);
    put16(out, 0);  // number of this disk
    put16(out, 0);  // disk with the central directory
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0);  // comment length
    return out;
}

}  // namespace gen
