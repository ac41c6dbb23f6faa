// The header repair: an archive keeps its form (a TorrentZip archive stays
// one, a Zstandard image member stays one, and any other archive keeps
// everything but its image member's data); a repair that fails half way
// leaves the original as it was; and a repair replaces only the file it
// read, while the collection changes under the run.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "header_fixture.h"
#include "platform/fs.h"
#include "rename/headerfix.h"
#include "scan/archive_report.h"
#include "support/collection.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// The archive's fields as the test reads them itself, at the offsets the
// ZIP format gives them.
std::uint16_t at16(const test::Bytes& b, std::size_t at) {
    // Little-endian: the bytes 50 4b give 0x4b50. at() throws when an offset lies outside the
    // archive, so a wrong offset fails the test and does not read stray memory.
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

std::uint32_t at32(const test::Bytes& b, std::size_t at) {
    // Built from two halves, so the bytes 50 4b 03 04 give 0x04034b50. The upper half is widened
    // before the shift, as a 16-bit value would be promoted to a signed int.
    return static_cast<std::uint32_t>(at16(b, at)) | static_cast<std::uint32_t>(at16(b, at + 2)) << 16;
}

test::Bytes slice(const test::Bytes& b, std::size_t at, std::size_t length) {
    // Unlike at16 this does not check its range: `at + length` must not go past the end of `b`.
    return test::Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

std::string text(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// One member: its directory record's fields, its local header and its data.
struct Read {
    std::string name;
    // These and the sizes and attributes below come from the directory record, not from the local
    // header, which is kept as raw bytes for comparison.
    std::uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0, packedSize = 0, size = 0;
    std::uint16_t extraLength = 0, commentLength = 0, disk = 0, internal = 0;
    // `localAt` is the offset of the member's local header from the start of the archive.
    std::uint32_t external = 0, localAt = 0;
    test::Bytes local;   // the local header's fixed part and name
    test::Bytes record;  // the whole directory record
    test::Bytes packed;  // the data as stored
    // Offset of the first byte behind the data. In an archive without gaps this is where the next
    // local header, or the directory, begins.
    std::size_t dataEnd = 0;
};

// An archive read from its end record, which holds no ZIP64 fields.
struct ReadZip {
    // In the directory's order, which need not be the order of the data in the file.
    std::vector<Read> members;
    std::uint32_t directoryAt = 0, directorySize = 0;
    std::uint16_t thisDisk = 0, directoryDisk = 0, entriesHere = 0, entries = 0;
    test::Bytes comment;
    std::size_t endAt = 0;
};

ReadZip readZip(const test::Bytes& zip) {
    ReadZip z;
    // 22 bytes is the end record without a comment, the least an archive can have. The function
    // returns a value, so it reports the failure and returns an empty result where an ASSERT could
    // not be used.
    if (zip.size() < 22) {
        ADD_FAILURE() << "no archive";
        return z;
    }
    // Starts at the last place an end record fits and goes backwards past the comment. A
    // TorrentZip comment is 22 characters long, so there the record is found 44 bytes before the
    // end.
    std::size_t end = zip.size() - 22;
    while (end > 0 && at32(zip, end) != 0x06054b50) --end;
    z.endAt = end;
    z.thisDisk = at16(zip, end + 4);
    z.directoryDisk = at16(zip, end + 6);
    z.entriesHere = at16(zip, end + 8);
    z.entries = at16(zip, end + 10);
    z.directorySize = at32(zip, end + 12);
    z.directoryAt = at32(zip, end + 16);
    z.comment = slice(zip, end + 22, at16(zip, end + 20));
    // From here `at` moves through the directory record by record, while the local headers are
    // reached through the offsets in the records.
    std::size_t at = z.directoryAt;
    for (int i = 0; i < z.entries; ++i) {
        EXPECT_EQ(at32(zip, at), 0x02014b50u);
        Read m;
        m.madeBy = at16(zip, at + 4);
        m.versionNeeded = at16(zip, at + 6);
        m.flags = at16(zip, at + 8);
        m.method = at16(zip, at + 10);
        m.time = at16(zip, at + 12);
        m.date = at16(zip, at + 14);
        m.crc = at32(zip, at + 16);
        m.packedSize = at32(zip, at + 20);
        m.size = at32(zip, at + 24);
        const std::uint16_t nameLength = at16(zip, at + 28);
        m.extraLength = at16(zip, at + 30);
        m.commentLength = at16(zip, at + 32);
        m.disk = at16(zip, at + 34);
        m.internal = at16(zip, at + 36);
        m.external = at32(zip, at + 38);
        m.localAt = at32(zip, at + 42);
        m.name = text(slice(zip, at + 46, nameLength));
        // A record is 46 fixed bytes followed by name, extra field and comment. All three lengths
        // count, or the next record would be looked for in the wrong place.
        const std::size_t recordSize = 46u + nameLength + m.extraLength + m.commentLength;
        m.record = slice(zip, at, recordSize);
        at += recordSize;
        EXPECT_EQ(at32(zip, m.localAt), 0x04034b50u) << m.name;
        // The lengths are read from the local header itself, since its extra field may differ in
        // length from the one in the directory.
        const std::size_t localSize = 30u + at16(zip, m.localAt + 26) + at16(zip, m.localAt + 28);
        m.local = slice(zip, m.localAt, localSize);
        // The length is the directory's, which is valid even where a local header leaves its sizes
        // to a data descriptor.
        m.packed = slice(zip, m.localAt + localSize, m.packedSize);
        m.dataEnd = m.localAt + localSize + m.packedSize;
        z.members.push_back(m);
    }
    // The walk over all records must end exactly where the end record says the directory does.
    EXPECT_EQ(at, std::size_t{z.directoryAt} + z.directorySize);
    return z;
}

test::Bytes inflated(const test::Bytes& packed, std::size_t size) {
    // One byte more than expected, so that a stream holding too much gives a longer result and
    // does not pass as complete. It also gives zlib a real buffer when `size` is 0.
    test::Bytes out(size + 1);
    z_stream s{};
    // Negative window bits mean raw deflate without the zlib header and checksum, which is how ZIP
    // stores it.
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    // Z_STREAM_END is the only good result. A damaged, cut or overlong stream gives empty data,
    // which then fails the callers' comparisons of size and CRC.
    if (result != Z_STREAM_END) out.clear();
    return out;
}

std::string lowered(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return name;
}

std::string torrentComment(std::uint32_t crc) {
    char buf[32];
    // Always 14 + 8 = 22 characters, as %08X fills up with zeros: CRC 0 gives
    // "TORRENTZIPPED-00000000". The digits are upper case, which the form requires.
    std::snprintf(buf, sizeof buf, "TORRENTZIPPED-%08X", static_cast<unsigned>(crc));
    return buf;
}

// Checks every field the TorrentZip form fixes, as the format defines it.
void expectTorrentZip(const test::Bytes& zip) {
    const ReadZip z = readZip(zip);
    // The CRC in the comment covers exactly the directory's bytes, without the end record, so any
    // change to a record makes the comment wrong.
    const test::Bytes directory = slice(zip, z.directoryAt, z.directorySize);
    EXPECT_EQ(text(z.comment), torrentComment(test::referenceCrc(directory.data(), directory.size())));
    EXPECT_EQ(z.endAt + 22 + z.comment.size(), zip.size()) << "nothing behind the comment";
    EXPECT_EQ(z.thisDisk, 0);
    EXPECT_EQ(z.directoryDisk, 0);
    EXPECT_EQ(z.entriesHere, z.members.size());
    std::size_t next = 0;  // members follow each other from the first byte, then the directory
    for (std::size_t i = 0; i < z.members.size(); ++i) {
        const Read& m = z.members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.madeBy, 0);
        EXPECT_EQ(m.versionNeeded, 20);
        EXPECT_EQ(m.flags, 2);
        EXPECT_EQ(m.method, 8);
        // In DOS format 0xBC00 is 23:32:00 and 0x2198 is 24 December 1996, the same fixed stamp
        // for each member.
        EXPECT_EQ(m.time, 0xBC00);
        EXPECT_EQ(m.date, 0x2198);
        EXPECT_EQ(m.extraLength, 0);
        EXPECT_EQ(m.commentLength, 0);
        EXPECT_EQ(m.disk, 0);
        EXPECT_EQ(m.internal, 0);
        EXPECT_EQ(m.external, 0u);
        // The local header repeats the record's fields from "version needed"
        // to the extra field's length, and the name.
        EXPECT_EQ(m.local.size(), 30 + m.name.size());
        // The offsets differ by two because the record begins with "made by", which a local header
        // does not have. The 26 bytes take in flags, method, time, date, CRC, both sizes and the
        // lengths of name and extra field.
        EXPECT_EQ(slice(m.local, 4, 26), slice(m.record, 6, 26));
        EXPECT_EQ(text(slice(m.local, 30, m.local.size() - 30)), m.name);
        // `next` starts at 0, so the first member must begin at the first byte of the file.
        EXPECT_EQ(m.localAt, next) << "no data descriptor, no gap";
        next = m.dataEnd;
        const test::Bytes data = inflated(m.packed, m.size);
        EXPECT_EQ(data.size(), m.size);
        EXPECT_EQ(test::referenceCrc(data.data(), data.size()), m.crc);
        if (i > 0) {
            // Strictly ascending without regard to case, so two names that differ only in case
            // fail as well.
            EXPECT_LT(lowered(z.members[i - 1].name), lowered(m.name));
        }
    }
    // The directory must follow the last member's data directly.
    EXPECT_EQ(next, z.directoryAt);
}

// The members of a fixture archive, and how each stands to the form.
enum class Form {
    Kept,        // in the form, deflated at zlib's fastest level: kept, its bytes show it was not recompressed
    Stored,      // stored, not deflated
    Dated,       // another time stamp
    Extra,       // an extra field
    Attributes,  // made on Unix, with Unix attributes
    Commented,   // a file comment
    Unreadable,  // packed by a method the reader lacks (bzip2)
};

struct PlannedMember {
    std::string name;
    test::Bytes data;
    Form form;
};

test::ZipMember& addMember(test::ZipBuilder& z, const PlannedMember& s) {
    // The builder deflates the member itself unless it is to be stored; for the other forms its
    // stream is replaced below by one of known level.
    test::ZipMember& m = z.add(s.name, s.data, s.form != Form::Stored);
    if (s.form != Form::Stored) {
        // Level 1 on purpose: the rebuild compresses at level 9, so the level shows whether a
        // member was kept or recompressed. An Unreadable member carries this stream too, and only
        // its method number keeps the reader from unpacking it.
        m.payload = test::deflateRaw(s.data, 1);
        m.flags = 2;
    }
    // Every field is set to the form's value except the one that `form` spoils, so each member
    // departs from the form in one way.
    m.modTime = s.form == Form::Dated ? 0x6000 : 0xBC00;
    m.modDate = 0x2198;
    m.versionMadeBy = s.form == Form::Attributes ? 0x031e : 0;
    // Unix keeps the file mode in the upper 16 bits: 0x81a4 is octal 100644, a regular file.
    m.externalAttributes = s.form == Form::Attributes ? 0x81a40000 : 0;
    // The same bytes go into the local header and the directory record, so the rebuild has to drop
    // both.
    if (s.form == Form::Extra) m.localExtra = m.centralExtra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40};
    if (s.form == Form::Commented) m.fileComment = "a note";
    if (s.form == Form::Unreadable) m.method = 12;
    return m;
}

enum class Comment { Valid, WrongCrc, LowerCase };

// An archive of `planned` in their order, with a TorrentZip comment that is
// right or spoiled as asked.
test::Bytes archiveOf(const std::vector<PlannedMember>& planned, Comment comment) {
    test::ZipBuilder z;
    for (const PlannedMember& s : planned) addMember(z, s);
    // A first build with a placeholder comment is needed to learn the directory's bytes. The
    // comment lies behind the directory, so replacing it afterwards leaves the CRC taken from the
    // draft valid.
    z.comment(torrentComment(0));
    const test::Bytes draft = z.build();
    std::uint32_t crc = test::referenceCrc(draft.data() + z.directoryOffset, z.directorySize);
    // Flips one bit: the comment still has the right shape but states another directory's CRC.
    if (comment == Comment::WrongCrc) crc ^= 1;
    std::string stated = torrentComment(crc);
    // Starts behind the prefix, so only the hex digits change.
    if (comment == Comment::LowerCase)
        for (std::size_t i = std::string("TORRENTZIPPED-").size(); i < stated.size(); ++i)
            if (stated[i] >= 'A' && stated[i] <= 'F') stated[i] = static_cast<char>(stated[i] + 32);
    // If the CRC had only decimal digits, the lowered comment would be a valid one and the case
    // would test nothing.
    EXPECT_TRUE(comment != Comment::LowerCase || stated != torrentComment(crc)) << "the CRC has no letter to lower";
    z.comment(stated);
    return z.build();
}

// Calls the rebuild directly, without the program. `wrong` and `repaired` share Alpha's data and
// differ only in their headers.
class ArchiveRepair : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir dir;
    // Needs `dir`, as the headers below need `f`, so the order of these members matters: they are
    // initialised from top to bottom.
    test::TestContext t{dir.path()};
    // Mapper 1 with horizontal mirroring, where Alpha's canonical header says mapper 4 and
    // vertical. The battery flag is right.
    test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::Bytes repaired = joined(f.alphaCanonical, f.alpha);

    // The archive rebuilt with its image repaired, as the repair makes it.
    test::Bytes rebuilt(const test::Bytes& zip) {
        const std::string path = dir / "game.zip";
        test::writeFile(path, zip);
        std::string why;
        // The rebuild takes both the path and the contents, so the file on disk must hold the same
        // bytes as `zip`.
        const std::vector<std::uint8_t> out = rebuildArchive(t.ctx, path, text(zip), repaired, why);
        EXPECT_EQ(why, "");
        return out;
    }
};

// Text of `length` bytes whose deflate stream differs with the level.
test::Bytes wordsOf(std::size_t length) {
    const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
    std::string out;
    // Adds whole words until the length is reached, so the text can be up to seven bytes longer
    // than asked.
    for (std::uint32_t x = 1; out.size() < length;) {
        // A fixed start value gives the same text on each run. The first step makes x 1103527590;
        // shifted by 16 that is 16838, and modulo 8 it is 6, so the text begins with "eta ". The
        // lowest bits are not used because in such a generator they repeat after a few steps.
        x = (x * 1103515245u + 12345u) & 0x7fffffff;
        out += words[(x >> 16) % 8];
    }
    return test::bytesOf(out);
}

TEST_F(ArchiveRepair, ATorrentZipArchiveIsRebuiltInTheForm) {
    const test::Bytes readme = test::bytesOf("Read me first.\r\n"), notes = wordsOf(20000), empty;
    // Makes sure the notes tell the two levels apart; otherwise the comparison with level 9 below
    // could not show that the right one was used.
    ASSERT_NE(test::deflateRaw(notes, 9), test::deflateRaw(notes, Z_DEFAULT_COMPRESSION));
    struct Case {
        const char* what;
        std::vector<PlannedMember> members;  // the image is the first ".nes" member
        std::vector<std::string> order;
    };
    // The last case checks the order without regard to case. In plain byte order "Beta/" and
    // "README" would come before "alpha.nes", and "b.txt" comes before "Beta/" because a dot sorts
    // before "e".
    const std::vector<Case> cases = {
        {"one member in the form", {{"Alpha.nes", wrong, Form::Kept}}, {"Alpha.nes"}},
        {"one member stored", {{"Alpha.nes", wrong, Form::Stored}}, {"Alpha.nes"}},
        {"several members in the form",
         {{"alpha.nes", wrong, Form::Kept}, {"Readme.txt", readme, Form::Kept}, {"zeta.txt", notes, Form::Kept}},
         {"alpha.nes", "Readme.txt", "zeta.txt"}},
        {"several members out of the form and out of order",
         {{"Zeta.txt", notes, Form::Kept},
          {"README", readme, Form::Dated},
          {"alpha.nes", wrong, Form::Dated},
          {"Beta/", empty, Form::Stored},
          {"b.txt", readme, Form::Extra},
          {"c.txt", notes, Form::Attributes},
          {"D.txt", readme, Form::Commented}},
         {"alpha.nes", "b.txt", "Beta/", "c.txt", "D.txt", "README", "Zeta.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Bytes out = rebuilt(archiveOf(c.members, Comment::Valid));
        expectTorrentZip(out);
        const ReadZip z = readZip(out);
        std::vector<std::string> names;
        for (const Read& m : z.members) names.push_back(m.name);
        EXPECT_EQ(names, c.order);
        for (const Read& m : z.members) {
            SCOPED_TRACE(m.name);
            // Looked up by name, as the rebuild may have moved the member away from its planned
            // place.
            const PlannedMember& s = *std::find_if(c.members.begin(), c.members.end(),
                                          [&](const PlannedMember& p) { return p.name == m.name; });
            const bool image = m.name.ends_with(".nes");
            const test::Bytes& data = image ? repaired : s.data;
            // zlib's best compression, raw, memory level 8, default strategy;
            // a member in the form keeps its own deflate stream.
            EXPECT_EQ(m.packed, !image && s.form == Form::Kept ? test::deflateRaw(data, 1) : test::deflateRaw(data, 9));
            EXPECT_EQ(inflated(m.packed, m.size), data);
        }
    }
}

TEST_F(ArchiveRepair, AnArchiveWhoseCommentDoesNotProveTheFormIsRebuiltAsBefore) {
    // Out of order and partly out of the form, so a rebuild that wrongly took the archive for a
    // TorrentZip one would sort or clean up these members and be noticed.
    const std::vector<PlannedMember> members = {{"Zeta.txt", test::bytesOf("zeta\n"), Form::Kept},
                                       {"alpha.nes", wrong, Form::Extra},
                                       {"README", test::bytesOf("read me\n"), Form::Dated}};
    for (Comment comment : {Comment::WrongCrc, Comment::LowerCase}) {
        SCOPED_TRACE(comment == Comment::WrongCrc ? "another CRC" : "lower-case hex");
        const test::Bytes before = archiveOf(members, comment);
        const test::Bytes out = rebuilt(before);
        const ReadZip old = readZip(before), z = readZip(out);
        // The comment is carried over as it stands and not corrected.
        EXPECT_EQ(z.comment, old.comment);
        ASSERT_EQ(z.members.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const Read &m = z.members[i], &was = old.members[i];
            EXPECT_EQ(m.name, was.name);
            if (i == 1) {  // the image: deflated anew at zlib's default level, its name, time and extra field kept
                EXPECT_EQ(m.packed, test::deflateRaw(repaired, Z_DEFAULT_COMPRESSION));
                // Offset 10 of a local header holds time and date, four bytes together. CRC and
                // sizes follow them and are left out, as they change with the image.
                EXPECT_EQ(text(slice(m.local, 10, 4)), text(slice(was.local, 10, 4)));
                EXPECT_EQ(text(slice(m.local, 30, m.local.size() - 30)), text(slice(was.local, 30, was.local.size() - 30)));
                continue;
            }
            // The local header is compared whole, so the stamp of the Dated member must survive
            // too.
            EXPECT_EQ(m.local, was.local);
            EXPECT_EQ(m.packed, was.packed);
        }
    }
}

TEST_F(ArchiveRepair, ATorrentZipMemberThatCannotBeUnpackedRefusesTheRebuild) {
    // The comment is valid, so the archive has to come out in the form, and the bzip2 member would
    // have to be unpacked for that. The rebuild gives no archive at all rather than one with that
    // member left as it was.
    const test::Bytes zip = archiveOf(
        {{"alpha.nes", wrong, Form::Kept}, {"bzip2.txt", test::bytesOf("a method this reader lacks"), Form::Unreadable}},
        Comment::Valid);
    test::writeFile(dir / "game.zip", zip);
    std::string why;
    // Called directly, because the fixture's helper expects a rebuild without a complaint.
    EXPECT_TRUE(rebuildArchive(t.ctx, dir / "game.zip", text(zip), repaired, why).empty());
    EXPECT_EQ(why, "a member cannot be unpacked to be recompressed");
}

test::Bytes zstandardOf(const test::Bytes& data, int level) {
    // The bound is the most the compressed data can take, so the output always fits; the second
    // resize cuts it to the length written.
    test::Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
    return out;
}

TEST_F(ArchiveRepair, AZstandardImageMemberIsRecompressedWithZstandard) {
    test::ZipBuilder z;
    z.add("readme.txt", test::bytesOf("Read me first.\r\n"), true);
    // Each member is filled in completely before the next add, so the test does not rely on an
    // earlier reference staying valid.
    test::ZipMember& image = z.add("Alpha.nes", wrong);
    image.method = 93;
    image.versionNeeded = 63;
    // Level 3 here and level 19 expected below, so a frame made anew can be told from settings
    // simply carried over.
    image.payload = zstandardOf(wrong, 3);
    test::ZipMember& notes = z.add("notes.txt", test::bytesOf("another Zstandard member, behind the image"));
    notes.method = 93;
    // Zstandard too, but at level 1 and not the image: its frame must be copied and not compressed
    // again.
    notes.payload = zstandardOf(notes.data, 1);
    z.comment("kept as it was");
    const test::Bytes before = z.build();
    const test::Bytes out = rebuilt(before);

    const ReadZip old = readZip(before), now = readZip(out);
    ASSERT_EQ(now.members.size(), 3u);
    const Read& m = now.members[1];
    EXPECT_EQ(m.method, 93);
    EXPECT_EQ(m.versionNeeded, 63);
    EXPECT_EQ(m.size, repaired.size());
    EXPECT_EQ(m.crc, crcOf(repaired));
    // One frame, at level 19, that states its content size.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(m.packed.data(), m.packed.size()), m.packed.size());
    EXPECT_EQ(ZSTD_getFrameContentSize(m.packed.data(), m.packed.size()), repaired.size());
    EXPECT_EQ(m.packed, zstandardOf(repaired, 19));
    test::Bytes back(repaired.size());
    EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), m.packed.data(), m.packed.size()), repaired.size());
    EXPECT_EQ(back, repaired);
    // The other members' bytes, and the comment, as they were.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(now.members[i].local, old.members[i].local);
        EXPECT_EQ(now.members[i].packed, old.members[i].packed);
        // Stops before offset 42, where the record holds the offset of the local header. That
        // offset may change for notes.txt, as it lies behind the image, whose packed size changes.
        EXPECT_EQ(slice(now.members[i].record, 0, 42), slice(old.members[i].record, 0, 42));
    }
    EXPECT_EQ(text(now.comment), "kept as it was");
}

// End to end: `headers fix` on an archive, and its undo.
class ArchiveRepairRun : public ::testing::Test {
protected:
    Fixture f;
    // `home` holds the program with its catalogue and header data, `work` the archives it is run
    // on, so the program's own files are not among those it goes through.
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", f.catalogue());
        test::writeFile(home / "YorbNES.hdr", f.headerData());
    }
};

TEST_F(ArchiveRepairRun, HeadersFixKeepsTheTorrentZipFormAndUndoRestoresTheOldBytes) {
    // The comment is valid although "Readme.txt" stands before "alpha.nes". The repair therefore
    // has to swap the two, which is why the image is member 0 further down.
    const test::Bytes before = archiveOf({{"Readme.txt", test::bytesOf("Read me first.\r\n"), Form::Kept},
                                          {"alpha.nes", joined(ines1(1, false, true), f.alpha), Form::Kept}},
                                         Comment::Valid);
    test::writeFile(work / "Alpha.zip", before);

    const test::RunResult fix = test::run(program, {"headers", "fix"}, work.path());
    // Only what differs is named: the battery flag was right and does not appear.
    EXPECT_NE(fix.out.find("Alpha.zip: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - repaired\n"),
              std::string::npos)
        << fix.out << fix.err;
    const std::string after = test::readFile(work / "Alpha.zip");
    const test::Bytes repaired(after.begin(), after.end());
    expectTorrentZip(repaired);
    const ReadZip z = readZip(repaired);
    ASSERT_EQ(z.members.size(), 2u);
    EXPECT_EQ(inflated(z.members[0].packed, z.members[0].size), joined(f.alphaCanonical, f.alpha));
    // The journal's line names the member, and the size and CRC of the archive as the repair left it.
    const std::string journal = test::readText(work / "NESUndo.txt");
    EXPECT_NE(journal.find("header\tAlpha.zip:alpha.nes\t"), std::string::npos) << journal;
    // The two values end the line. They describe the archive after the repair, so they are
    // computed here from the bytes read back from disk.
    EXPECT_NE(journal.find("\t" + std::to_string(after.size()) + "\t" + test::crcText(crcOf(repaired)) + "\n"),
              std::string::npos)
        << journal;

    const test::RunResult undo = test::run(program, {"--undo"}, work.path());
    EXPECT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
    // Byte for byte, so undo has to bring back the old member order and the old streams, not just
    // the old header.
    EXPECT_EQ(test::readFile(work / "Alpha.zip"), text(before));
}

// The image member as the program's own reader unpacks it, or nothing; its
// complaints go to the archive's folder.
test::Bytes imageAsRead(const std::string& folder, const std::string& name) {
    test::TestContext t{folder};
    const std::string path = folder + "/" + name;
    std::unique_ptr<ZipReader> archive = openZip(t.ctx, path);
    test::Bytes data;
    if (!archive) return data;
    while (nextMember(t.ctx, *archive)) {
        const ZipEntry* e = &archive->record();
        if (!e->name.ends_with(".nes")) continue;
        data.resize(std::max<std::size_t>(e->uncompressedSize, 1));
        if (readMember(t.ctx, *archive, data.data(), nullptr) != 0) data.clear();
        data.resize(e->uncompressedSize);
        break;
    }
    return data;
}

TEST_F(ArchiveRepairRun, HeadersFixRepairsAZstandardImageThatTheReaderReadsBack) {
    const test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::ZipBuilder z;
    z.add("readme.txt", test::bytesOf("Read me first.\r\n"), true);
    test::ZipMember& image = z.add("alpha.nes", wrong);
    image.method = 93;
    image.versionNeeded = 63;
    image.payload = zstandardOf(wrong, 3);
    z.add("notes.txt", test::bytesOf("behind the image"));
    const test::Bytes before = z.build();
    test::writeFile(work / "Alpha.zip", before);
    // Asked before the repair, because a reader without Zstandard support could not find the image
    // to repair. The same check shows that the hand-made archive reads back as intended.
    if (imageAsRead(work.path(), "Alpha.zip") != wrong) GTEST_SKIP() << "this build's ZIP reader reads no Zstandard member";

    const test::RunResult fix = test::run(program, {"headers", "fix"}, work.path());
    EXPECT_NE(fix.out.find("Alpha.zip: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - repaired\n"),
              std::string::npos)
        << fix.out << fix.err;
    const std::string after = test::readFile(work / "Alpha.zip");
    const ReadZip old = readZip(before), now = readZip(test::Bytes(after.begin(), after.end()));
    ASSERT_EQ(now.members.size(), 3u);
    EXPECT_EQ(now.members[1].method, 93);
    // Read with the program's own reader this time, so the new frame has to suit the code that
    // will open the archive later.
    EXPECT_EQ(imageAsRead(work.path(), "Alpha.zip"), joined(f.alphaCanonical, f.alpha));
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(now.members[i].local, old.members[i].local);
        EXPECT_EQ(now.members[i].packed, old.members[i].packed);
    }

    const test::RunResult undo = test::run(program, {"--undo"}, work.path());
    EXPECT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
    EXPECT_EQ(test::readFile(work / "Alpha.zip"), text(before));
}

}  // namespace

// ---------------------------------------------------------------------------
// Repairs that fail half way leave the original as it was.

namespace {

class FailingRepair : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir dir;
    test::TestContext t{dir.path()};
    test::Bytes wrong = joined(ines1(1, false, true), f.alpha);

    HeaderRepair repairOf(const std::string& fileName, bool zipped) const {
        HeaderRepair r;
        r.fileName = fileName;
        r.path = fileName;
        r.zipped = zipped;
        r.image = wrong.data();
        r.length = wrong.size();
        r.identityCrc = crcOf(f.alpha);
        r.header = f.alphaCanonical;
        r.headeredCrc = f.alphaHeadered;
        platform::FileIdentity read;
        if (platform::identifyFile(fileName, read)) r.readIdentity = read;
        return r;
    }

    // Runs the repair of `name` in `folder` and checks that it failed and
    // left only the original, byte for byte.
    void expectFailureLeavesOriginal(const std::string& folder, const std::string& name, bool zipped,
                                     const char* reason) {
        const std::string before = test::readFile(folder + "/" + name);
        const std::vector<std::string> filesBefore = userFiles(folder);
        test::ChangeDir in(folder);
        std::string why;
        EXPECT_FALSE(repairHeader(t.ctx, repairOf(name, zipped), why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_EQ(test::readFile(folder + "/" + name), before);
        EXPECT_EQ(userFiles(folder), filesBefore);
    }

    // The files of `folder` but for the program's own (the undo journal may record the attempt).
    static std::vector<std::string> userFiles(const std::string& folder) {
        std::vector<std::string> files;
        for (const std::string& f : test::listTree(folder))
            if (!test::isProgramFile(f)) files.push_back(f);
        return files;
    }
};

#ifndef _WIN32
// A limit on the size of files this process writes makes the write of the
// new version fail half way, as a full disk does, for root and others alike.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(FailingRepair, AWriteThatStopsHalfWayLeavesTheOriginal) {
    test::writeFile(dir / "wrong.nes", wrong);
    test::writeFile(dir / "wrong.zip", zipOf("wrong.nes", wrong));
    {
        FileSizeLimit limit(8192);
        expectFailureLeavesOriginal(dir.path(), "wrong.nes", false, "cannot write the new version: File too large");
        // The archive's copy kept for undoing is the first thing written.
        expectFailureLeavesOriginal(dir.path(), "wrong.zip", true, "File too large");
    }
    // Without the limit the same repairs go through and prove out.
    test::ChangeDir in(dir.path());
    std::string why;
    EXPECT_TRUE(repairHeader(t.ctx, repairOf("wrong.nes", false), why)) << why;
    EXPECT_TRUE(repairHeader(t.ctx, repairOf("wrong.zip", true), why)) << why;
    const std::string fixed = test::readFile(dir / "wrong.nes");
    EXPECT_EQ(test::referenceCrc(reinterpret_cast<const std::uint8_t*>(fixed.data()), fixed.size()), f.alphaHeadered);
}

TEST_F(FailingRepair, AReadOnlyFolderLeavesTheOriginal) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string folder = dir / "locked";
    test::makeDirs(folder);
    test::writeFile(folder + "/wrong.nes", wrong);
    test::writeFile(folder + "/wrong.zip", zipOf("wrong.nes", wrong));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    expectFailureLeavesOriginal(folder, "wrong.nes", false, "cannot create a temporary file beside it");
    expectFailureLeavesOriginal(folder, "wrong.zip", true, "cannot create a temporary file beside it");
    fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(FailingRepair, AFullFileSystemLeavesTheOriginal) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string folder = dir / "small";
    test::makeDirs(folder);
    // Room for the image and not for a second copy of it.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=24k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    test::writeFile(folder + "/wrong.nes", wrong);
    expectFailureLeavesOriginal(folder, "wrong.nes", false, "cannot write the new version");
    umount(folder.c_str());
}

#else
TEST(FailingRepair, OnWindows) {
    GTEST_SKIP() << "the write limit, read-only folders and small mounts these cases use are Linux's";
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Repairs while the collection changes under the run: each case stops the run
// at a named step (YORBNES_TEST_PAUSE), changes a file there, and lets it go on.

#ifndef _WIN32
namespace {

// Sets a file's modification time back to what it was, as tools that rewrite
// a file and keep its time do.
class KeptTime {
public:
    explicit KeptTime(const std::string& path) : path_(path) { stat(path.c_str(), &before_); }
    ~KeptTime() {
        const timespec times[2] = {before_.st_atim, before_.st_mtim};
        utimensat(AT_FDCWD, path_.c_str(), times, 0);
    }

private:
    std::string path_;
    struct stat before_ {};
};

// Overwrites `bytes` at `offset` of the file, in place.
void overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The member of an archive named exactly `name`.
std::string memberNamed(const std::string& path, const std::string& name) {
    return text(memberWhere(path, [&](const std::string& member) { return member == name; }));
}

// Whether the file holds exactly `expected` (told briefly when not: images
// are long).
testing::AssertionResult holds(const std::string& path, const std::string& expected) {
    const std::string now = test::readFile(path);
    if (now == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << path << " holds " << now.size() << " other bytes than the "
                                       << expected.size() << " expected";
}

class ChangingCollection : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir home, work;
    std::string program = test::installProgram(home.path());
    test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    const std::string wrongLine = "wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V";

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", f.catalogue());
        test::writeFile(home / "YorbNES.hdr", f.headerData());
    }

    // Starts the program with `words`, stopping at `step`; false when it
    // never got there.
    std::unique_ptr<test::Child> startStopped(const std::vector<std::string>& words, const std::string& step,
                                              int threads = 1) {
        return test::startStopped(program, words, work.path(), step, threads);
    }

    test::RunResult goOn(test::Child& child) { return test::goOn(child); }
};

TEST_F(ChangingCollection, ARepairIsOnTheDiskInTheLogBeforeItIsVisible) {
    test::writeFile(work / "wrong.nes", wrong);
    auto child = startStopped({"headers", "fix"}, "repair-recorded:wrong.nes");
    ASSERT_TRUE(child);
    // Killed between the log line and the rename: the line records a repair
    // that was not made, and the file still holds the old header.
    const std::string line = "wrong.nes " + hexOf(wrong) + " " + headerHex(f.alphaCanonical) + "\n";
    EXPECT_EQ(test::readText(work / "NESHeaderLog.txt"), line);
    EXPECT_TRUE(holds(work / "wrong.nes", text(wrong)));
    child->signal(SIGKILL);
    child->finish();
    EXPECT_EQ(test::temporaries(work.path()).size(), 1u);

    // The next run makes it, and clears what the killed one left.
    const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
    EXPECT_NE(r.out.find("wrong.nes: " + wrongLine + " - repaired\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::readText(work / "NESHeaderLog.txt"), line + line);
    EXPECT_TRUE(holds(work / "wrong.nes", text(joined(f.alphaCanonical, f.alpha))));
    EXPECT_EQ(test::temporaries(work.path()), std::vector<std::string>{});
}

TEST_F(ChangingCollection, AnUnwritableLogStopsEveryRepair) {
    if (test::exists("/NESHeaderLog.txt")) GTEST_SKIP() << "a /NESHeaderLog.txt is there already";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;  // given the log's path
        rlim_t fileSizeLimit;
        const char* reason;
    };
    const Case cases[] = {
        {"the log's name is a folder", [](const std::string& log) { test::makeDirs(log); }, RLIM_INFINITY,
         "Is a directory"},
        {"the log cannot grow", [](const std::string& log) { test::writeFile(log, std::string(100000, '\n')); },
         100000, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::writeFile(dir / "junk.nes", joined(withText(ines1(4, true, true), 7, "DiskDude!"), f.alpha));
        test::writeFile(dir / "wrong.nes", wrong);
        c.spoil(dir / "NESHeaderLog.txt");
        const std::vector<std::string> before = test::listTree(dir.path());
        test::RunResult r;
        {
            FileSizeLimit limit(c.fileSizeLimit);
            r = test::run(program, {"headers", "fix"}, dir.path());
        }
        const std::string said = std::string("Cannot write NESHeaderLog.txt: ") + c.reason +
                                 "; no header will be repaired\n";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "told once";
        EXPECT_NE(r.err.find("wrong.nes: " + wrongLine + " - NOT repaired: the repair log cannot be written\n"),
                  std::string::npos);
        EXPECT_NE(r.err.find("junk.nes: junk (Alpha (USA)): bytes 7-15 44 69 73 6b 44 75 64 65 21 \"DiskDude!\" - "
                             "NOT repaired: the repair log cannot be written\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("; 0 repaired, 2 not repaired\n"), std::string::npos);
        // Nothing changed, nothing left behind, and the log went nowhere else.
        EXPECT_TRUE(holds(dir / "wrong.nes", text(wrong)));
        std::vector<std::string> after = test::listTree(dir.path());
        // The undo journal records the attempt, and that it failed.
        after.erase(std::remove(after.begin(), after.end(), "NESHeaders.txt"), after.end());
        after.erase(std::remove(after.begin(), after.end(), "NESUndo.txt"), after.end());
        EXPECT_EQ(after, before);
        EXPECT_FALSE(test::exists("/NESHeaderLog.txt"));
    }
}

// A file that grows after its folder was listed is read whole: named by the
// CRC of all its bytes, and never cut back to the listed length by a repair.
TEST_F(ChangingCollection, AFileThatGrewSinceTheListingIsReadWhole) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        test::writeFile(work / "wrong.nes", wrong);
        auto child = startStopped({"headers", "fix"}, "candidate:wrong.nes", threads);
        ASSERT_TRUE(child);
        const std::string grown = text(wrong) + std::string(65536, 'g');
        test::writeFile(work / "wrong.nes", grown);
        const test::RunResult r = goOn(*child);
        EXPECT_NE(r.out.find("wrong.nes: unknown\n"), std::string::npos) << r.out;
        EXPECT_TRUE(holds(work / "wrong.nes", grown));
    }
}

TEST_F(ChangingCollection, ARepairReplacesOnlyTheFileItRead) {
    struct Case {
        const char* what;
        const char* file;
        const char* step;
        std::function<void(const std::string&)> change;  // given the file's path
    };
    const test::Bytes zipped = zipOf("wrong.nes", wrong);
    const Case cases[] = {
        {"another file moved over it", "wrong.nes", "repair-recorded",
         [&](const std::string& path) {
             test::writeFile(path + ".new", "the user's new file");
             fs::rename(path + ".new", path);
         }},
        {"rewritten in place, same size, its time set back", "wrong.nes", "repair-recorded",
         [&](const std::string& path) {
             KeptTime kept(path);
             overwrite(path, 100, "rewritten");
         }},
        {"an archive changed between the scan's read and the repair's", "wrong.zip", "repair",
         [&](const std::string& path) {
             KeptTime kept(path);
             overwrite(path, zipped.size() - 5, "XXXX");  // in the archive comment
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = work / c.file;
        test::writeFile(path, std::string(c.file).ends_with(".zip") ? zipped : wrong);
        auto child = startStopped({"headers", "fix"}, std::string(c.step) + ":" + c.file);
        ASSERT_TRUE(child);
        c.change(path);
        const std::string changed = test::readFile(path);
        const test::RunResult r = goOn(*child);
        EXPECT_NE(r.err.find(std::string(c.file) + ": " + wrongLine + " - NOT repaired: it changed since it was read\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(holds(path, changed));
        EXPECT_EQ(test::temporaries(work.path()), std::vector<std::string>{});
        fs::remove(path);
    }
}

// The read-ahead takes a file that was rewritten after it was read, with the
// same size and its modification time set back, as the file it is now.
TEST_F(ChangingCollection, ARewriteWithItsTimeSetBackIsSeen) {
    const test::Bytes alpha = joined(ines1(4, true, true), f.alpha), beta = joined(ines1(1, false, false), f.beta);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        test::writeFile(work / "a.nes", alpha);
        auto child = startStopped({"rename"}, "candidate:a.nes", threads);
        ASSERT_TRUE(child);
        {
            KeptTime kept(work / "a.nes");
            overwrite(work / "a.nes", 0, text(beta));
        }
        goOn(*child);
        EXPECT_TRUE(holds(work / "NESRen/Beta (Japan).nes", text(beta)));
        EXPECT_FALSE(test::exists(work / "NESRen/Alpha (USA).nes"));
        fs::remove_all(work / "NESRen");
    }
}

// macOS puts a twin of each file ("._Name", often under "__MACOSX/") into
// the archives it makes; the repair rewrites the member the scan read.
TEST_F(ChangingCollection, TheMemberRepairedIsTheOneTheScanRead) {
    for (const char* twin : {"__MACOSX/._wrong.nes", "._wrong.nes"}) {
        SCOPED_TRACE(twin);
        const std::string attributes(4096, 'A');
        test::ZipBuilder z;
        z.add(twin, test::bytesOf(attributes), true);
        z.add("wrong.nes", wrong, true);
        test::writeFile(work / "wrong.zip", z.build());
        const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
        EXPECT_NE(r.out.find("wrong.zip: " + wrongLine + " - repaired\n"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(memberNamed(work / "wrong.zip", "wrong.nes") == text(joined(f.alphaCanonical, f.alpha)))
            << "the image member is not the repaired image";
        EXPECT_TRUE(memberNamed(work / "wrong.zip", twin) == attributes) << "the twin changed";
    }
}

TEST_F(ChangingCollection, ASecondSignalDuringARepairLeavesNoTemporary) {
    test::writeFile(work / "wrong.nes", wrong);
    auto child = startStopped({"headers", "fix"}, "repair-recorded:wrong.nes");
    ASSERT_TRUE(child);
    ASSERT_EQ(test::temporaries(work.path()).size(), 1u);
    child->signal(SIGINT);
    child->signal(SIGTERM);
    EXPECT_EQ(goOn(*child).status, 128 + SIGTERM);
    EXPECT_EQ(test::temporaries(work.path()), std::vector<std::string>{});
    EXPECT_TRUE(holds(work / "wrong.nes", text(wrong)));
}

// A repair keeps what the file carries besides its bytes: an extended
// attribute of the user's and an ACL (stored as an attribute by the system).
TEST_F(ChangingCollection, ARepairKeepsExtendedAttributesAndTheAcl) {
    const std::string path = work / "wrong.nes";
    test::writeFile(path, wrong);
    const std::string comment = "from my own cartridge";
    // An access ACL: owner rw, user 4242 r, group r, mask r, others nothing.
    const std::uint8_t acl[] = {2, 0, 0, 0,  1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  2, 0, 4, 0, 0x92, 0x10, 0, 0,
                                4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,
                                0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    if (setxattr(path.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    const bool aclSet = setxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    auto attribute = [&](const char* name) {
        std::string value(256, '\0');
        const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    const std::string aclBefore = attribute("system.posix_acl_access");
    const test::RunResult r = test::run(program, {"headers", "fix"}, work.path());
    ASSERT_NE(r.out.find(" - repaired\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(attribute("user.comment"), comment);
    if (aclSet)
        EXPECT_EQ(attribute("system.posix_acl_access"), aclBefore);
    else
        std::cout << "note: no ACLs on this file system\n";
}

}  // namespace
#else
TEST(ChangingCollection, OnWindows) {
    GTEST_SKIP() << "the run pauses at a step by stopping itself (SIGSTOP), which Windows cannot do";
}
#endif
