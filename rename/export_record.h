// The export's record, YorbExport.txt in the export folder: one line for
// each file the export wrote there, so that the next export into the folder
// knows which files are its own, which sources it may pass over unread, and
// which of its files were changed on the device since.
//
// The first line names the format ("YorbNES export record 2"); each further
// line is one file, its fields separated by tabs and escaped as the undo
// journal escapes them:
//   path size time sha1 crc form canonical source source-size source-time images
// path: the file below the export folder, '/' between folders; time: its
// modification time as seconds since 1970-01-01 UTC, a dot and nine digits
// of nanoseconds; sha1: of the whole file, 40 lower-case hex digits; crc:
// the image's catalogue CRC, 8 lower-case hex digits; form: the header form
// the file was written in; canonical: the canonical header it was made from,
// in hex; source: the file it was read from, from the collection's folder
// ('/' between folders; for an archive, the archive), with its size and
// time; images: how many images the export took from that source (an
// archive may hold several, and not every one of them gets a file).
//
// A line with an empty path is a copy: a source of one image whose image
// has its file from another source ("", "copy", crc, source, source-size,
// source-time), so that the next export need not read it again either; or
// a source of one image that gave no file because its image has no proven
// header ("", "unproven", crc, source, source-size, source-time, member,
// header-data), with the archive member it was read from ("" for a plain
// file) and the header data's line for the image as it was then ("-" where
// the header data had none): while that line is still the header data's,
// the image is still unproven, and the source need not be read either.
//
// Records of format 1 (no unproven lines) are read as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/ines.h"

// A modification time that reads the same on every system.
struct FileTime {
    std::int64_t seconds = 0;      // since 1970-01-01 UTC
    std::int64_t nanoseconds = 0;  // 0 to 999999999
    bool operator==(const FileTime&) const = default;
};

struct ExportedFile {
    std::string path;  // "" for a copy or an unproven source (a source without a file of its own)
    std::uint64_t size = 0;
    FileTime time;
    std::string sha1;
    std::uint32_t crc = 0;
    HeaderForm form = HeaderForm::Nes2;
    InesHeader canonical{};
    std::string source;
    std::uint64_t sourceSize = 0;
    FileTime sourceTime;
    std::uint32_t sourceImages = 1;
    // An unproven source: the member its image was read from, and the header
    // data's line for the image ("-" for none) when the line was written.
    bool unproven = false;
    std::string member;
    std::string headerData;
    bool operator==(const ExportedFile&) const = default;
};

inline constexpr const char* kExportRecordFile = "YorbExport.txt";
inline constexpr const char* kExportRecordFormat = "YorbNES export record 2";
inline constexpr const char* kExportRecordFormat1 = "YorbNES export record 1";  // still read

// The record's whole text: its first line, then a line for each file.
std::string formatExportRecord(const std::vector<ExportedFile>& files);
// The line of one file, with its line end.
std::string exportRecordLine(const ExportedFile& file);

// The files of a record's text; nothing when the text is not a record of
// this format, with `damage` saying where it is not ("line 3 cannot be
// read"). Fields after a line's own are passed over.
std::optional<std::vector<ExportedFile>> parseExportRecord(const std::string& text, std::string& damage);
