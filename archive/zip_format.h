// The ZIP format (PKWARE APPNOTE) as far as this program reads and writes
// it: record signatures and sizes, where each field lies in a record, and
// the little-endian numbers they are written in. The reader, the writer
// (archive/zip_write.h) and the test builder all use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zip {

// Records: local file header, central directory file header, end of
// central directory record. Their fixed parts; the name, extra field and
// comment follow.
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;  // in front of a data descriptor
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;

// ZIP64 (APPNOTE 4.3.14, 4.3.15, 4.5.3): the end of central directory
// record of 64-bit counts, sizes and offsets, the locator that lies right
// before the end record and tells where that record is, and the extra
// field that holds a header's 64-bit sizes and offset.
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Field offsets in the ZIP64 end of central directory record.
namespace zip64end {
inline constexpr std::size_t kRecordSize = 4;  // 8 bytes: the record's size behind this field
inline constexpr std::size_t kThisDisk = 16;  // 4 bytes
inline constexpr std::size_t kDirectoryDisk = 20;  // 4 bytes
inline constexpr std::size_t kEntriesOnDisk = 24;  // 8 bytes each from here on
inline constexpr std::size_t kTotalEntries = 32;
inline constexpr std::size_t kDirectorySize = 40;
inline constexpr std::size_t kDirectoryOffset = 48;
inline constexpr std::size_t kFieldsBehindSize = kZip64EndRecordSize - 12;  // the least the size field can say
}  // namespace zip64end

// Field offsets in the ZIP64 end of central directory locator.
namespace locator {
inline constexpr std::size_t kRecordDisk = 4;    // 4 bytes
inline constexpr std::size_t kRecordOffset = 8;  // 8 bytes
inline constexpr std::size_t kDiskCount = 16;    // 4 bytes
}  // namespace locator

// Field offsets in a local file header.
namespace local {
inline constexpr std::size_t kVersionNeeded = 4;
inline constexpr std::size_t kFlags = 6;
inline constexpr std::size_t kMethod = 8;
inline constexpr std::size_t kModTime = 10;
inline constexpr std::size_t kModDate = 12;
inline constexpr std::size_t kCrc = 14;
inline constexpr std::size_t kCompressedSize = 18;
inline constexpr std::size_t kUncompressedSize = 22;
inline constexpr std::size_t kNameLength = 26;
inline constexpr std::size_t kExtraLength = 28;
}  // namespace local

// Field offsets in a central directory file header.
namespace central {
inline constexpr std::size_t kVersionMadeBy = 4;  // low byte the version, high byte the system
inline constexpr std::size_t kVersionNeeded = 6;
inline constexpr std::size_t kFlags = 8;
inline constexpr std::size_t kMethod = 10;
inline constexpr std::size_t kModTime = 12;
inline constexpr std::size_t kModDate = 14;
inline constexpr std::size_t kCrc = 16;
inline constexpr std::size_t kCompressedSize = 20;
inline constexpr std::size_t kUncompressedSize = 24;
inline constexpr std::size_t kNameLength = 28;
inline constexpr std::size_t kExtraLength = 30;
inline constexpr std::size_t kCommentLength = 32;
inline constexpr std::size_t kDiskNumberStart = 34;
inline constexpr std::size_t kInternalAttributes = 36;
inline constexpr std::size_t kExternalAttributes = 38;
inline constexpr std::size_t kLocalHeaderOffset = 42;
}  // namespace central

// Field offsets in the end of central directory record.
namespace end {
inline constexpr std::size_t kThisDisk = 4;
inline constexpr std::size_t kDirectoryDisk = 6;
inline constexpr std::size_t kEntriesOnDisk = 8;
inline constexpr std::size_t kTotalEntries = 10;
inline constexpr std::size_t kDirectorySize = 12;
inline constexpr std::size_t kDirectoryOffset = 16;
inline constexpr std::size_t kCommentLength = 20;
}  // namespace end

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
inline constexpr std::uint16_t kZstandard = 93;
inline constexpr std::uint16_t kVersionZstandard = 63;  // 6.3: what APPNOTE names for method 93
inline constexpr std::uint16_t kVersionDeflate = 20;  // 2.0: what deflate needs to extract
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;
inline constexpr std::uint32_t kZip64Marker = 0xffffffff;  // a 32-bit field whose value lies in a ZIP64 record
inline constexpr std::uint16_t kZip64Marker16 = 0xffff;     // the same for a 16-bit field
inline constexpr std::uint16_t kVersionZip64 = 45;          // 4.5: what ZIP64 records need to extract
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// Little-endian numbers of 16 and 32 bits at `p`.
inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t get64(const std::uint8_t* p) { return get32(p) | std::uint64_t{get32(p + 4)} << 32; }

// The data of the block `id` in the extra field `extra` of `length` bytes:
// blocks are a 2-byte header ID, a 2-byte data size and the data. None when
// no block has that ID before the blocks stop making sense. A block whose
// data runs past the field is handed out as far as the field holds it, its
// `size` then below `declared`.
struct ExtraBlock {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t declared = 0;
};

inline std::optional<ExtraBlock> findExtraBlock(const std::uint8_t* extra, std::size_t length, std::uint16_t id) {
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::size_t declared = get16(extra + at + 2);
        const std::size_t left = length - at - 4;
        if (get16(extra + at) == id) return ExtraBlock{extra + at + 4, declared < left ? declared : left, declared};
        if (declared > left) break;
        at += 4 + declared;
    }
    return std::nullopt;
}

inline void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, v >> 16);
}

// Whether the local header at `p`, of which `available` bytes from its
// start are at hand, uses ZIP64 records: a size at the marker, or a ZIP64
// extra field.
inline bool localHeaderUsesZip64(const std::uint8_t* p, std::size_t available) {
    if (available < kLocalHeaderSize) return false;
    if (get32(p + local::kCompressedSize) == kZip64Marker || get32(p + local::kUncompressedSize) == kZip64Marker)
        return true;
    const std::size_t extraAt = kLocalHeaderSize + get16(p + local::kNameLength);
    if (extraAt >= available) return false;
    const std::size_t length = get16(p + local::kExtraLength);
    return findExtraBlock(p + extraAt, length < available - extraAt ? length : available - extraAt, kZip64ExtraId)
        .has_value();
}

}  // namespace zip
