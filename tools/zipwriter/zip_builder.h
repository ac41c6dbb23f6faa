// Builds ZIP archives (PKWARE APPNOTE) byte by byte: local headers, central
// directory and end record, members stored, deflated with zlib or
// compressed with Zstandard (method 93, one frame by libzstd). Every
// field can be set by hand, so that the tests and the collection generator
// can also write archives damaged in exactly the way they want.
//
//   zipw::ZipBuilder z;
//   z.add("a.nes", image, /*deflate=*/true);
//   z.add("b.nes", other).versionNeeded = 21;   // knobs on the returned member
//   z.addZstandard("c.nes", third).versionNeededHost = 3;  // needs 0x033f: 6.3 on Unix
//   z.comment("hello");
//   z.end.totalEntries = 0;                      // knobs on the end record
//   zipw::Bytes zip = z.build();
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zipw {

using Bytes = std::vector<std::uint8_t>;

// Raw deflate data (no zlib header or trailer), as ZIP method 8 stores it.
Bytes deflateRaw(const Bytes& data, int level = 6);

// One Zstandard frame that states its content size, as ZIP method 93 stores it.
Bytes zstandardFrame(const Bytes& data, int level = 19);

// One Zstandard frame written by hand: its header states the content size
// and asks for a window of 2^windowLog bytes (libzstd would shrink the
// window to the content), then the data in raw blocks.
Bytes zstandardFrameWithWindow(const Bytes& data, int windowLog);

// A skippable frame (magic 0x184D2A50 + variant) carrying `length` bytes.
Bytes skippableFrame(std::size_t length, std::uint8_t variant = 0);

// `a` followed by `b`.
Bytes joined(Bytes a, const Bytes& b);

// A raw deflate stream of stored blocks that is exactly `length` bytes long
// (at least 5); returns the data it inflates to in `inflated`.
Bytes storedDeflateStream(std::size_t length, Bytes& inflated);

Bytes bytesOf(const std::string& text);

// The first `length` bytes of `bytes`.
Bytes truncated(const Bytes& bytes, std::size_t length);

// One member. The fields left unset are computed from `data`; a set field is
// written as given, in the local header and the central directory alike
// (except where noted).
struct ZipMember {
    std::string name;
    Bytes data;  // the uncompressed content
    bool deflate = false;
    bool zstandard = false;  // one Zstandard frame (method 93); wins over `deflate`
    int zstandardLevel = 19;

    std::optional<Bytes> payload;  // bytes written as the member's data (default: data, deflated or not)
    std::optional<std::uint16_t> versionNeeded;  // whole field; default 63 Zstandard, 20 deflated, 10 stored
    std::uint8_t versionNeededHost = 0;          // ORed into the field's high byte: the host system
    std::optional<std::uint16_t> method;         // default 93 Zstandard, 8 deflated, 0 stored
    std::uint16_t flags = 0;                     // general purpose bits (1: encrypted)
    std::optional<std::uint16_t> modTime;        // MS-DOS time and date; default 12:00, 1 Jan 2025
    std::optional<std::uint16_t> modDate;
    std::optional<std::uint16_t> versionMadeBy;       // central directory only; default 20 (2.0, MS-DOS)
    std::optional<std::uint32_t> externalAttributes;  // central directory only; default the MS-DOS archive or directory bit
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> compressedSize;    // default: payload length
    std::optional<std::uint32_t> uncompressedSize;  // default: data length
    std::optional<std::uint32_t> localCompressedSize;    // local header only; default: compressedSize
    std::optional<std::uint32_t> localUncompressedSize;  // local header only; default: uncompressedSize
    std::uint16_t diskNumberStart = 0;              // central directory only
    std::uint16_t internalAttributes = 0;           // central directory only (1: text)
    std::optional<std::uint32_t> localHeaderOffset;  // central directory only
    std::optional<std::uint16_t> localExtraLength;   // local header only; default: localExtra length
    Bytes localExtra;
    Bytes centralExtra;
    std::string fileComment;
};

// Overrides for the end of central directory record.
struct ZipEndFields {
    std::optional<std::uint16_t> thisDisk;
    std::optional<std::uint16_t> directoryDisk;
    std::optional<std::uint16_t> entriesOnDisk;
    std::optional<std::uint16_t> totalEntries;
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;
    std::optional<std::uint16_t> commentLength;
};

// A ZIP64 extended information extra field (header ID 0x0001) holding
// `values`, eight bytes each, in the order given.
Bytes zip64Extra(const std::vector<std::uint64_t>& values);

// A ZIP64 end of central directory record and its locator, written between
// the directory and the end record. Unset fields are the archive's own.
struct Zip64EndFields {
    std::optional<std::uint32_t> signature;      // default 0x06064b50
    std::optional<std::uint64_t> recordSize;     // size of the rest of the record; default 44
    std::optional<std::uint32_t> thisDisk;
    std::optional<std::uint32_t> directoryDisk;
    std::optional<std::uint64_t> entriesOnDisk;
    std::optional<std::uint64_t> totalEntries;
    std::optional<std::uint64_t> directorySize;
    std::optional<std::uint64_t> directoryOffset;
    Bytes extensibleData;                        // behind the record's fixed part
    std::optional<std::uint32_t> locatorDisk;    // disk with the record; default 0
    std::optional<std::uint64_t> recordOffset;   // where the locator says the record lies
    std::optional<std::uint32_t> diskCount;      // default 1
};

// The member's data as it will be written: its payload, or its content
// compressed as the member says.
Bytes payloadOf(const ZipMember& m);

class ZipBuilder;

// The forms ZIP64 writers give a member (its payload fixed as it is now).
// Info-ZIP's zip -fz: version 4.5, both sizes at the marker in the local
// header and held by its ZIP64 field; in the directory only the
// uncompressed size at the marker, in a ZIP64 field behind an extended
// timestamp; a ZIP64 end record, the end record's directory offset at the
// marker.
void zip64LikeInfoZip(ZipBuilder& z, ZipMember& m);
// Python's zipfile with force_zip64: the local header's sizes at the marker
// and held by its ZIP64 field, version 4.5 stated in both headers, the
// directory's record and the end record without ZIP64.
void zip64LikePython(ZipMember& m);
// A streaming writer: a data descriptor (64-bit sizes) behind the data, no
// sizes in the local header, both at the marker in the directory's record
// and held by its ZIP64 field; version 4.5.
void zip64LikeStreamingWriter(ZipMember& m);

class ZipBuilder {
public:
    // Members are laid out in the order added; references stay valid.
    ZipMember& add(const std::string& name, const Bytes& data, bool deflate = false);
    // A member compressed as one Zstandard frame.
    ZipMember& addZstandard(const std::string& name, const Bytes& data);
    // A directory entry: stored, no data, name ending in '/'.
    ZipMember& addDirectory(const std::string& name);
    ZipBuilder& comment(const std::string& text);
    ZipBuilder& comment(const Bytes& bytes);

    ZipEndFields end;  // end record knobs
    std::optional<Zip64EndFields> zip64End;  // set: a ZIP64 end record and locator are written
    Bytes trailer;     // bytes after the archive comment, outside its length

    Bytes build() const;

    // Where the last build put things.
    mutable std::vector<std::uint32_t> localHeaderOffsets;
    mutable std::uint32_t directoryOffset = 0;
    mutable std::uint32_t directorySize = 0;
    mutable std::uint32_t endRecordOffset = 0;
    mutable std::uint32_t zip64EndOffset = 0;  // when zip64End is set

private:
    std::deque<ZipMember> members_;
    Bytes comment_;
};

}  // namespace zipw
