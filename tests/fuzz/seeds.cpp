// Writes the seed corpus of the ZIP harness into a folder: small archives of
// every member form the reader knows (stored, deflated, Zstandard in one
// frame or several with skippable ones, the host system named in "version
// needed to extract", ZIP64 records), whole and damaged, from which the
// fuzzer's mutations start.
//
//   build-fuzz/bin/zip_fuzz_seeds corpus
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/zipwriter/zip_builder.h"

namespace {

using zipw::Bytes;
using zipw::ZipMember;

// A small image: the iNES header, then a few patterned banks' worth of bytes.
Bytes image(std::size_t length, std::uint8_t seed) {
    // The vector starts zeroed, and a length below 16 would keep just the front of the header.
    Bytes b(length);
    const std::uint8_t header[16] = {'N', 'E', 'S', 0x1a, 1, 0, 0x41, 0};
    // The shift binds tighter than the exclusive or, so this is (i * seed) ^ (i >> 7), cut to its
    // low byte. With seed 3, byte 200 is 600 ^ 1 = 0x259, stored as 0x59.
    for (std::size_t i = 0; i < length; ++i) b[i] = i < 16 ? header[i] : static_cast<std::uint8_t>(i * seed ^ i >> 7);
    return b;
}

// One corpus file: main hands a new builder to `members`, builds the archive and puts `name` into
// the file's name, so two seeds with one name would overwrite each other.
struct Seed {
    const char* name;
    std::function<void(zipw::ZipBuilder&)> members;
};

}  // namespace

// Returns 2 for a wrong argument count and 1 at the first file that cannot be written, leaving the
// earlier seeds in place. The folder must exist already, as opening an output stream creates none.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const Bytes small = image(600, 3);
    const Bytes text = zipw::bytesOf("an image's notes\n");
    // The lambdas hold `small` and `text` by reference and run only in the loop below, so both
    // must outlive this table.
    const std::vector<Seed> seeds = {
        {"stored", [&](auto& z) { z.add("a.nes", small); }},
        {"deflated", [&](auto& z) { z.add("a.nes", small, true); }},
        {"deflated-host", [&](auto& z) { z.add("a.nes", small, true).versionNeeded = 0x0314; }},
        {"zstd", [&](auto& z) { z.addZstandard("a.nes", small); }},
        {"zstd-host", [&](auto& z) { z.addZstandard("a.nes", small).versionNeededHost = 3; }},
        {"zstd-fast", [&](auto& z) { z.addZstandard("a.nes", small).zstandardLevel = 1; }},
        {"zstd-two", [&](auto& z) {
             z.addZstandard("a.nes", small);
             z.addZstandard("b.txt", text);
         }},
        {"zstd-mixed", [&](auto& z) {
             z.add("a.txt", text);
             z.add("b.nes", small, true);
             z.addZstandard("c.nes", image(900, 5));
         }},
        {"zstd-cut", [&](auto& z) {
             ZipMember& m = z.addZstandard("a.nes", small);
             // The frame is cut to 40 bytes, so it ends before the image it was made from is
             // complete.
             m.payload = zipw::truncated(zipw::zstandardFrame(small), 40);
         }},
        {"zstd-longer", [&](auto& z) { z.addZstandard("a.nes", small).uncompressedSize = 500; }},
        {"zstd-shorter", [&](auto& z) { z.addZstandard("a.nes", small).uncompressedSize = 700; }},
        {"zstd-trailing", [&](auto& z) {
             ZipMember& m = z.addZstandard("a.nes", small);
             m.payload = zipw::zstandardFrame(small);
             // The count comes first: seven bytes of 0x28 go behind the finished frame. The
             // payload is assigned beforehand because the arrow needs one to be there.
             m.payload->insert(m.payload->end(), 7, 0x28);
         }},
        // A member's data as a sequence of frames.
        {"zstd-frames", [&](auto& z) {
             // Splits the 600 bytes into 200 and 400, each compressed as a frame of its own, so a
             // reader that stops after the first frame gets 200 bytes of the member.
             const Bytes head(small.begin(), small.begin() + 200), rest(small.begin() + 200, small.end());
             z.addZstandard("a.nes", small).payload =
                 zipw::joined(zipw::zstandardFrame(head), zipw::zstandardFrame(rest));
         }},
        {"zstd-skippable", [&](auto& z) {
             // Skippable frames unpack to nothing, so with one before and one behind the data
             // frame the member's content is still the 600 bytes.
             const Bytes frames = zipw::joined(zipw::skippableFrame(12), zipw::zstandardFrame(small));
             z.addZstandard("a.nes", small).payload = zipw::joined(frames, zipw::skippableFrame(5, 15));
         }},
        {"zstd-skippable-past", [&](auto& z) {
             // Keeps only the skippable frame's 8-byte header, magic number and length. The length
             // still covers 4000 bytes, more than the compressed image behind it has, so skipping
             // it leads past the member's end.
             const Bytes header = zipw::truncated(zipw::skippableFrame(4000, 7), 8);
             z.addZstandard("a.nes", small).payload = zipw::joined(header, zipw::zstandardFrame(small));
         }},
        {"zstd-window", [&](auto& z) {
             z.addZstandard("a.nes", small).payload = zipw::zstandardFrameWithWindow(small, 27);
         }},
        // ZIP64 records as their writers put them, and one that contradicts itself.
        {"zip64-infozip", [&](auto& z) {
             z.add("a.txt", text);
             zipw::zip64LikeInfoZip(z, z.add("b.nes", small, true));
         }},
        {"zip64-python", [&](auto& z) { zipw::zip64LikePython(z.add("a.nes", small, true)); }},
        {"zip64-streaming", [&](auto& z) { zipw::zip64LikeStreamingWriter(z.addZstandard("a.nes", small)); }},
        {"zip64-offset-disk", [&](auto& z) {
             ZipMember& m = z.add("a.nes", small);
             // All ones in an old field sends the reader to the ZIP64 extra field for the value.
             m.localHeaderOffset = 0xffffffff;
             m.diskNumberStart = 0xffff;
             // The sizes stay in the ordinary record, so the extra field is given just offset and
             // disk. Both are 0, as the only member starts the archive on the first disk.
             m.centralExtra = zipw::zip64Extra({0, 0});
             z.zip64End = zipw::Zip64EndFields{};
             z.end.thisDisk = z.end.directoryDisk = z.end.entriesOnDisk = z.end.totalEntries = 0xffff;
             z.end.directorySize = z.end.directoryOffset = 0xffffffff;
         }},
        {"zip64-count-disagrees", [&](auto& z) {
             zipw::zip64LikeInfoZip(z, z.add("a.nes", small, true));
             // One member was added, but the ZIP64 end record now counts three. The helper has to
             // run first, since this line changes the record it set up.
             z.zip64End->totalEntries = 3;
         }},
    };
    for (const Seed& s : seeds) {
        // A new builder for each seed keeps members and end record fields from carrying over into
        // the next archive.
        zipw::ZipBuilder z;
        s.members(z);
        const Bytes bytes = z.build();
        const std::string path = std::string(argv[1]) + "/seed-" + s.name + ".zip";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
