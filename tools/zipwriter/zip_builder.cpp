/*
 * Turns descriptions of ZIP members into archive bytes, where a value set by hand wins over the
 * computed one. ZipBuilder collects the members, and build() then writes local headers with their
 * data, the central directory, an optional ZIP64 end record with its locator, and the end record.
 * For each member it takes the bytes from payloadOf and the header values from fieldsOf. The
 * zip64Like functions write nothing themselves: they set a member's or the builder's overrides, so
 * they have to run before build(). The remaining functions make compressed streams, some laid out
 * by hand to reach an exact length or window size.
 */
#include "tools/zipwriter/zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "archive/zip_write.h"

namespace zipw {

namespace {

using zip::push16;
using zip::push32;

// Appends a little-endian field of 64 bits (ZIP64's).
void push64(Bytes& out, std::uint64_t v) {
    // The low half goes first, which keeps the whole field little-endian.
    push32(out, static_cast<std::uint32_t>(v));
    push32(out, static_cast<std::uint32_t>(v >> 32));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void append(Bytes& out, const std::string& more) { out.insert(out.end(), more.begin(), more.end()); }

// The values a member's headers carry.
struct Fields {
    // Written as it is; the sizes below may disagree with its length when a member overrides them.
    Bytes payload;
    std::uint16_t version, flags, method, time, date;
    std::uint32_t crc, compressed, uncompressed;
};

Fields fieldsOf(const ZipMember& m) {
    Fields f;
    // The payload comes first because the default compressed size is its length, not that of the
    // content.
    f.payload = payloadOf(m);
    if (m.zstandard) {
        f.version = m.versionNeeded.value_or(zip::kVersionZstandard);
        f.method = m.method.value_or(zip::kZstandard);
    } else {
        f.version = m.versionNeeded.value_or(m.deflate ? zip::kVersionDeflate : 10);
        f.method = m.method.value_or(m.deflate ? zip::kDeflated : zip::kStored);
    }
    // The host is ORed in, so a high byte already present in versionNeeded is merged with it, not
    // replaced.
    f.version = static_cast<std::uint16_t>(f.version | m.versionNeededHost << 8);
    f.flags = m.flags;
    f.crc = m.crc.value_or(static_cast<std::uint32_t>(::crc32(0, m.data.data(), static_cast<uInt>(m.data.size()))));
    f.compressed = m.compressedSize.value_or(static_cast<std::uint32_t>(f.payload.size()));
    f.uncompressed = m.uncompressedSize.value_or(static_cast<std::uint32_t>(m.data.size()));
    // MS-DOS time keeps the hour in the top five bits: 0x6000 >> 11 = 12. In the date 0x5a21 the
    // top seven bits are 45 years after 1980, then come month 1 and day 1.
    f.time = m.modTime.value_or(0x6000);  // 12:00, 1 Jan 2025
    f.date = m.modDate.value_or(0x5a21);
    return f;
}

// The fields a local header and its central directory entry share, from
// "version needed to extract" to "uncompressed size".
void putSharedFields(Bytes& out, const Fields& f) {
    // The caller has already written what precedes these fields: the signature in a local header,
    // the signature and "version made by" in a directory entry.
    push16(out, f.version);
    push16(out, f.flags);
    push16(out, f.method);
    push16(out, f.time);
    push16(out, f.date);
    push32(out, f.crc);
    push32(out, f.compressed);
    push32(out, f.uncompressed);
}

}  // namespace

Bytes deflateRaw(const Bytes& data, int level) {
    Bytes out;
    if (!zip::deflateRaw(data, level, out)) throw std::runtime_error("deflate failed");
    return out;
}

Bytes zstandardFrame(const Bytes& data, int level) {
    Bytes out;
    if (!zip::zstandardFrame(data, level, out)) throw std::runtime_error("Zstandard compression failed");
    return out;
}

Bytes zstandardFrameWithWindow(const Bytes& data, int windowLog) {
    // The window exponent has five bits and counts from 2^10, so 10 to 41 maps to 0 to 31. For
    // example, 27 gives 17 << 3 = 0x88.
    if (windowLog < 10 || windowLog > 41) throw std::invalid_argument("window log out of range");
    Bytes out;
    push32(out, 0xFD2FB528);
    out.push_back(0x80);                                           // 4-byte content size, window descriptor
    out.push_back(static_cast<std::uint8_t>((windowLog - 10) << 3));  // exponent, no mantissa
    push32(out, static_cast<std::uint32_t>(data.size()));
    constexpr std::size_t kLargestBlock = 128 * 1024;
    std::size_t at = 0;
    // The body runs at least once, so empty data still gets a block of size 0 marked as last,
    // which ends the frame.
    do {
        const std::size_t size = std::min(data.size() - at, kLargestBlock);
        const bool last = at + size == data.size();
        // Bit 0 marks the last block, bits 1 and 2 stay 0 for a raw block, and the size starts at
        // bit 3. With 200,000 bytes the second block holds 68,928, so its header is 0x086A01,
        // written as 01 6A 08.
        const std::uint32_t header = static_cast<std::uint32_t>(size << 3) | (last ? 1u : 0u);  // raw block
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    } while (at < data.size());
    return out;
}

Bytes skippableFrame(std::size_t length, std::uint8_t variant) {
    Bytes out;
    // Only the low four bits of the variant count, which keeps the magic within the 16 values
    // reserved for skippable frames.
    push32(out, 0x184D2A50u + (variant & 0x0fu));
    push32(out, static_cast<std::uint32_t>(length));
    for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<std::uint8_t>(0xa5 ^ i));
    return out;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes storedDeflateStream(std::size_t length, Bytes& inflated) {
    if (length < 5) throw std::invalid_argument("a stored block needs 5 bytes");
    Bytes out;
    inflated.clear();
    std::size_t left = length;
    // Declared outside the loop so that the byte sequence 1, 6, 31, 156, 13 and so on continues
    // across block boundaries.
    std::uint8_t next = 1;
    while (left > 0) {
        // A block carries up to 65535 bytes behind its 5 header bytes; keep 5
        // for a further block whenever more remain.
        std::size_t body = std::min<std::size_t>(left - 5, 65535);
        // A rest of 1 to 4 bytes could not hold another block header, and left - 5 would wrap
        // around on the next pass. For length 65543 the body drops from 65535 to 65530, leaving 8
        // bytes: a header and 3 bytes of data.
        if (left - 5 - body > 0 && left - 5 - body < 5) body -= 5;
        const bool last = body + 5 == left;
        out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00, padded to the byte
        push16(out, static_cast<std::uint32_t>(body));
        // A stored block repeats its length as a one's complement; the mask cuts the wider result
        // to 16 bits.
        push16(out, static_cast<std::uint32_t>(~body & 0xffff));
        for (std::size_t i = 0; i < body; ++i) {
            out.push_back(next);
            inflated.push_back(next);
            next = static_cast<std::uint8_t>(next * 5 + 1);
        }
        left -= body + 5;
    }
    return out;
}

Bytes zip64Extra(const std::vector<std::uint64_t>& values) {
    Bytes out;
    push16(out, zip::kZip64ExtraId);
    // The stated size leaves out the four bytes of ID and size, so two values give 16.
    push16(out, static_cast<std::uint32_t>(values.size() * 8));
    for (std::uint64_t v : values) push64(out, v);
    return out;
}

Bytes payloadOf(const ZipMember& m) {
    // A fixed payload is returned untouched, but the method field still follows the member's
    // zstandard and deflate settings unless it is set too.
    if (m.payload) return *m.payload;
    if (m.zstandard) return zstandardFrame(m.data, m.zstandardLevel);
    return m.deflate ? deflateRaw(m.data) : m.data;
}

void zip64LikeInfoZip(ZipBuilder& z, ZipMember& m) {
    // Fixing the payload now gives the extra field its compressed size and spares build() a second
    // compression. Later changes to the member's data no longer reach the archive.
    m.payload = payloadOf(m);
    m.versionNeeded = zip::kVersionZip64;
    m.localCompressedSize = m.localUncompressedSize = zip::kZip64Marker;
    m.localExtra = zip64Extra({m.data.size(), m.payload->size()});
    m.uncompressedSize = zip::kZip64Marker;
    const Bytes timestamp{'U', 'T', 5, 0, 3, 0x25, 0x05, 0x3b, 0x6b};
    // The timestamp stands in front, so a reader has to step over nine bytes to find the ZIP64
    // field. It holds one value only, because the directory entry still states the real compressed
    // size.
    m.centralExtra = joined(timestamp, zip64Extra({m.data.size()}));
    // This affects the whole archive and replaces any ZIP64 end overrides set earlier.
    z.zip64End = Zip64EndFields{};
    z.end.directoryOffset = zip::kZip64Marker;
}

void zip64LikePython(ZipMember& m) {
    m.payload = payloadOf(m);
    m.versionNeeded = zip::kVersionZip64;
    m.localCompressedSize = m.localUncompressedSize = zip::kZip64Marker;
    m.localExtra = zip64Extra({m.data.size(), m.payload->size()});
}

void zip64LikeStreamingWriter(ZipMember& m) {
    const Bytes packed = payloadOf(m);
    Bytes descriptor;
    push32(descriptor, zip::kDataDescriptorSignature);
    const auto crc = static_cast<std::uint32_t>(::crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
    push32(descriptor, m.crc.value_or(crc));
    push64(descriptor, packed.size());
    push64(descriptor, m.data.size());
    // The descriptor travels as part of the payload, 24 bytes behind the packed data. A second
    // call for the same member would take it for data and append another.
    m.payload = joined(packed, descriptor);
    m.versionNeeded = zip::kVersionZip64;
    m.flags = static_cast<std::uint16_t>(m.flags | zip::kFlagDataDescriptor);
    // Zeros have to be set explicitly, since unset local sizes would fall back to the markers set
    // for the directory below.
    m.localCompressedSize = m.localUncompressedSize = 0;
    m.compressedSize = m.uncompressedSize = zip::kZip64Marker;
    // The true packed size, without the descriptor, is stated here.
    m.centralExtra = zip64Extra({m.data.size(), packed.size()});
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes truncated(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

ZipMember& ZipBuilder::add(const std::string& name, const Bytes& data, bool deflate) {
    // A deque does not move its elements when it grows at the end, which keeps references handed
    // out earlier usable.
    ZipMember& m = members_.emplace_back();
    m.name = name;
    m.data = data;
    m.deflate = deflate;
    return m;
}

ZipMember& ZipBuilder::addZstandard(const std::string& name, const Bytes& data) {
    ZipMember& m = add(name, data, false);
    m.zstandard = true;
    return m;
}

ZipMember& ZipBuilder::addDirectory(const std::string& name) {
    // The slash is not added here; the caller's name must end in one, as build() picks the
    // directory attribute by it.
    ZipMember& m = add(name, {}, false);
    return m;
}

ZipBuilder& ZipBuilder::comment(const std::string& text) { return comment(bytesOf(text)); }

ZipBuilder& ZipBuilder::comment(const Bytes& bytes) {
    comment_ = bytes;
    return *this;
}

Bytes ZipBuilder::build() const {
    Bytes out;
    std::vector<Fields> fields;
    // Each build starts the recorded positions afresh, and the directory loop below reads them by
    // member index.
    localHeaderOffsets.clear();

    for (const ZipMember& m : members_) {
        const Fields f = fieldsOf(m);
        localHeaderOffsets.push_back(static_cast<std::uint32_t>(out.size()));
        push32(out, zip::kLocalSignature);
        // The local overrides go into a copy, so that the directory entry written from `f` later
        // does not pick them up.
        Fields local = f;
        local.compressed = m.localCompressedSize.value_or(f.compressed);
        local.uncompressed = m.localUncompressedSize.value_or(f.uncompressed);
        putSharedFields(out, local);
        push16(out, static_cast<std::uint32_t>(m.name.size()));
        // An override changes only the stated length; the extra bytes are still written in full.
        push16(out, m.localExtraLength.value_or(static_cast<std::uint16_t>(m.localExtra.size())));
        append(out, m.name);
        append(out, m.localExtra);
        append(out, f.payload);
        fields.push_back(f);
    }

    directoryOffset = static_cast<std::uint32_t>(out.size());
    std::size_t i = 0;
    for (const ZipMember& m : members_) {
        const Fields& f = fields[i];
        push32(out, zip::kCentralSignature);
        push16(out, m.versionMadeBy.value_or(20));
        putSharedFields(out, f);
        push16(out, static_cast<std::uint32_t>(m.name.size()));
        push16(out, static_cast<std::uint32_t>(m.centralExtra.size()));
        push16(out, static_cast<std::uint32_t>(m.fileComment.size()));
        push16(out, m.diskNumberStart);
        push16(out, m.internalAttributes);
        push32(out, m.externalAttributes.value_or(!m.name.empty() && m.name.back() == '/' ? 0x10 : 0x20));
        push32(out, m.localHeaderOffset.value_or(localHeaderOffsets[i]));
        append(out, m.name);
        append(out, m.centralExtra);
        append(out, m.fileComment);
        ++i;
    }
    // Taken before any ZIP64 record is appended, so that only directory entries count.
    directorySize = static_cast<std::uint32_t>(out.size()) - directoryOffset;

    const auto count = static_cast<std::uint16_t>(members_.size());
    if (zip64End) {
        const Zip64EndFields& z = *zip64End;
        zip64EndOffset = static_cast<std::uint32_t>(out.size());
        push32(out, z.signature.value_or(zip::kZip64EndSignature));
        // The size leaves out the signature and the size field itself, 12 bytes together. Ten
        // bytes of extensible data make it 54.
        push64(out, z.recordSize.value_or(zip::kZip64EndRecordSize - 12 + z.extensibleData.size()));
        push16(out, zip::kVersionZip64);  // version made by
        push16(out, zip::kVersionZip64);  // version needed to extract
        push32(out, z.thisDisk.value_or(0));
        push32(out, z.directoryDisk.value_or(0));
        push64(out, z.entriesOnDisk.value_or(members_.size()));
        push64(out, z.totalEntries.value_or(members_.size()));
        push64(out, z.directorySize.value_or(directorySize));
        push64(out, z.directoryOffset.value_or(directoryOffset));
        append(out, z.extensibleData);
        push32(out, zip::kZip64LocatorSignature);
        push32(out, z.locatorDisk.value_or(0));
        push64(out, z.recordOffset.value_or(zip64EndOffset));
        push32(out, z.diskCount.value_or(1));
    }
    endRecordOffset = static_cast<std::uint32_t>(out.size());
    push32(out, zip::kEndSignature);
    push16(out, end.thisDisk.value_or(0));
    push16(out, end.directoryDisk.value_or(0));
    push16(out, end.entriesOnDisk.value_or(count));
    push16(out, end.totalEntries.value_or(count));
    push32(out, end.directorySize.value_or(directorySize));
    push32(out, end.directoryOffset.value_or(directoryOffset));
    // The length covers the comment alone; the trailer follows uncounted.
    push16(out, end.commentLength.value_or(static_cast<std::uint16_t>(comment_.size())));
    append(out, comment_);
    append(out, trailer);
    return out;
}

}  // namespace zipw
