// Images split over numbered files: the further parts are appended to the
// image buffer behind the first part, and the joined image is kept as a file.
#include "scan/multipart.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/journal.h"
#include "core/view.h"
#include "platform/fs.h"
#include "scan/candidate.h"
#include "scan/image.h"

namespace {

constexpr std::size_t kPartUnit = 1024;      // parts contribute whole kilobytes only
constexpr std::size_t kPartHeader = 512;     // a part 512 above a whole kilobyte carries a header

enum class Numbering {
    None,    // not a multipart name
    Letter,  // SF...A.078, SF...B.078, ...: the letter before ".078"
    Digit,   // ....1, ....2, ...: the last character
};

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

Numbering chooseNumbering(const std::string& name) {
    if (contains(name, "A.078") || contains(name, "a.078")) {
        const bool sf = name.size() >= 2 && std::tolower(static_cast<unsigned char>(name[0])) == 's' &&
                        std::tolower(static_cast<unsigned char>(name[1])) == 'f';
        return sf ? Numbering::Letter : Numbering::None;
    }
    if (contains(name, ".1")) return Numbering::Digit;
    return Numbering::None;
}

// Index of the character that numbers the parts.
std::size_t partCharIndex(const std::string& name, Numbering numbering) {
    return numbering == Numbering::Letter ? name.size() - 5 : name.size() - 1;
}

// Name of the joined file: the first part's name cut before its last dot
// (and, with letter numbering, before its part letter), then ".smd".
std::string joinedFileName(const std::string& name, Numbering numbering) {
    std::string stem = name.substr(0, name.rfind('.'));
    if (numbering == Numbering::Letter && !stem.empty()) stem.pop_back();
    return stem + ".smd";
}

// Writes the joined image to a new file, recorded in the undo journal first.
// An existing file of that name (or anything else there, a FIFO too) is
// left as it is; a file that could not be written whole is removed again.
void writeJoinedFile(RunContext& ctx, const std::string& path, const std::uint8_t* data, std::size_t length) {
    if (nameTaken(ctx, path)) return;
    if (recordNewFile(ctx, path, length, crc32(0, data, length)) != Recorded::Go) return;
    std::FILE* f = platform::openFile(path, "wbx");
    if (!f) {
        recordFailure(ctx);
        return;
    }
    const bool written = std::fwrite(data, 1, length, f) == length;
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        recordFailure(ctx);
    }
}

}  // namespace

std::size_t joinParts(RunContext& ctx, const Candidate& first, std::size_t length) {
    // Only a first part read from disk into the buffer is joined.
    if (first.fromArchive || !ctx.image.data || length > ctx.image.allocated) return length;
    const std::string& name = first.fileName;

    const Numbering numbering = chooseNumbering(name);
    if (numbering == Numbering::None) return length;

    std::string part = name;
    const std::size_t index = partCharIndex(name, numbering);
    std::uint8_t* buffer = ctx.image.data.get();
    bool anyOpened = false;  // the progress line is printed once
    bool anyJoined = false;  // the joined file is written only when a part was added

    for (;;) {
        // Next part: one more in the part character, without carry; stop
        // rather than wrap around past the last character code.
        if (static_cast<unsigned char>(part[index]) == 0xFF) break;
        part[index] = static_cast<char>(static_cast<unsigned char>(part[index]) + 1);

        // The first missing part ends the sequence; so does a part that is
        // no regular file (a FIFO would never end).
        std::FILE* f = platform::openFile(part, "rb");
        if (!f) break;
        if (!anyOpened && !ctx.options.quiet) std::fprintf(ctx.out, "Scanning Multipart file %s\n", part.c_str());
        anyOpened = true;

        const std::uint64_t size = platform::fileSize(part);
        std::size_t skip = 0, take = 0;
        if (size > kPartHeader) {
            const std::uint64_t rest = size % kPartUnit;
            skip = rest == kPartHeader ? kPartHeader : 0;
            take = static_cast<std::size_t>(size - rest);
        }
        if (take > ctx.image.allocated - length) {
            std::fprintf(ctx.out, "Multipart image too large ... stopping before %s\n", part.c_str());
            std::fclose(f);
            break;
        }
        if (take > 0) {
            std::size_t got = 0;
            if (std::fseek(f, static_cast<long>(skip), SEEK_SET) == 0) got = std::fread(buffer + length, 1, take, f);
            // A part that yields less than its size still counts whole; the
            // missing bytes are zeros, never an earlier image's leftovers.
            if (got < take) std::memset(buffer + length + got, 0, take - got);
        }
        length += take;
        anyJoined = true;
        std::fclose(f);
    }

    if (anyJoined) writeJoinedFile(ctx, joinedFileName(name, numbering), buffer, length);
    return length;
}
