// The header repair of an archive keeps the archive's form: a TorrentZip
// archive stays one, a Zstandard image member stays one, and any other
// archive keeps everything but its image member's data.
#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "header_fixture.h"
#include "rename/headerfix.h"
#include "scan/archive_report.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

// The archive's fields as the test reads them itself, at the offsets the
// ZIP format gives them.
std::uint16_t at16(const test::Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

std::uint32_t at32(const test::Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(at16(b, at)) | static_cast<std::uint32_t>(at16(b, at + 2)) << 16;
}

test::Bytes slice(const test::Bytes& b, std::size_t at, std::size_t length) {
    return test::Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

std::string text(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// One member: its directory record's fields, its local header and its data.
struct Read {
    std::string name;
    std::uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0, packedSize = 0, size = 0;
    std::uint16_t extraLength = 0, commentLength = 0, disk = 0, internal = 0;
    std::uint32_t external = 0, localAt = 0;
    test::Bytes local;   // the local header's fixed part and name
    test::Bytes record;  // the whole directory record
    test::Bytes packed;  // the data as stored
    std::size_t dataEnd = 0;
};

// An archive read from its end record, which holds no ZIP64 fields.
struct ReadZip {
    std::vector<Read> members;
    std::uint32_t directoryAt = 0, directorySize = 0;
    std::uint16_t thisDisk = 0, directoryDisk = 0, entriesHere = 0, entries = 0;
    test::Bytes comment;
    std::size_t endAt = 0;
};

ReadZip readZip(const test::Bytes& zip) {
    ReadZip z;
    if (zip.size() < 22) {
        ADD_FAILURE() << "no archive";
        return z;
    }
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
        const std::size_t recordSize = 46u + nameLength + m.extraLength + m.commentLength;
        m.record = slice(zip, at, recordSize);
        at += recordSize;
        EXPECT_EQ(at32(zip, m.localAt), 0x04034b50u) << m.name;
        const std::size_t localSize = 30u + at16(zip, m.localAt + 26) + at16(zip, m.localAt + 28);
        m.local = slice(zip, m.localAt, localSize);
        m.packed = slice(zip, m.localAt + localSize, m.packedSize);
        m.dataEnd = m.localAt + localSize + m.packedSize;
        z.members.push_back(m);
    }
    EXPECT_EQ(at, std::size_t{z.directoryAt} + z.directorySize);
    return z;
}

test::Bytes inflated(const test::Bytes& packed, std::size_t size) {
    test::Bytes out(size + 1);
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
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
    std::snprintf(buf, sizeof buf, "TORRENTZIPPED-%08X", static_cast<unsigned>(crc));
    return buf;
}

// Checks every field the TorrentZip form fixes, as the format defines it.
void expectTorrentZip(const test::Bytes& zip) {
    const ReadZip z = readZip(zip);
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
        EXPECT_EQ(slice(m.local, 4, 26), slice(m.record, 6, 26));
        EXPECT_EQ(text(slice(m.local, 30, m.local.size() - 30)), m.name);
        EXPECT_EQ(m.localAt, next) << "no data descriptor, no gap";
        next = m.dataEnd;
        const test::Bytes data = inflated(m.packed, m.size);
        EXPECT_EQ(data.size(), m.size);
        EXPECT_EQ(test::referenceCrc(data.data(), data.size()), m.crc);
        if (i > 0) {
            EXPECT_LT(lowered(z.members[i - 1].name), lowered(m.name));
        }
    }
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
    test::ZipMember& m = z.add(s.name, s.data, s.form != Form::Stored);
    if (s.form != Form::Stored) {
        m.payload = test::deflateRaw(s.data, 1);
        m.flags = 2;
    }
    m.modTime = s.form == Form::Dated ? 0x6000 : 0xBC00;
    m.modDate = 0x2198;
    m.versionMadeBy = s.form == Form::Attributes ? 0x031e : 0;
    m.externalAttributes = s.form == Form::Attributes ? 0x81a40000 : 0;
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
    z.comment(torrentComment(0));
    const test::Bytes draft = z.build();
    std::uint32_t crc = test::referenceCrc(draft.data() + z.directoryOffset, z.directorySize);
    if (comment == Comment::WrongCrc) crc ^= 1;
    std::string stated = torrentComment(crc);
    if (comment == Comment::LowerCase)
        for (std::size_t i = std::string("TORRENTZIPPED-").size(); i < stated.size(); ++i)
            if (stated[i] >= 'A' && stated[i] <= 'F') stated[i] = static_cast<char>(stated[i] + 32);
    EXPECT_TRUE(comment != Comment::LowerCase || stated != torrentComment(crc)) << "the CRC has no letter to lower";
    z.comment(stated);
    return z.build();
}

class ArchiveRepair : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir dir;
    test::TestContext t{dir.path()};
    test::Bytes wrong = joined(ines1(1, false, true), f.alpha);
    test::Bytes repaired = joined(f.alphaCanonical, f.alpha);

    // The archive rebuilt with its image repaired, as the repair makes it.
    test::Bytes rebuilt(const test::Bytes& zip) {
        const std::string path = dir / "game.zip";
        test::writeFile(path, zip);
        std::string why;
        const std::vector<std::uint8_t> out = rebuildArchive(t.ctx, path, text(zip), repaired, why);
        EXPECT_EQ(why, "");
        return out;
    }
};

// Text of `length` bytes whose deflate stream differs with the level.
test::Bytes wordsOf(std::size_t length) {
    const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
    std::string out;
    for (std::uint32_t x = 1; out.size() < length;) {
        x = (x * 1103515245u + 12345u) & 0x7fffffff;
        out += words[(x >> 16) % 8];
    }
    return test::bytesOf(out);
}

TEST_F(ArchiveRepair, ATorrentZipArchiveIsRebuiltInTheForm) {
    const test::Bytes readme = test::bytesOf("Read me first.\r\n"), notes = wordsOf(20000), empty;
    ASSERT_NE(test::deflateRaw(notes, 9), test::deflateRaw(notes, Z_DEFAULT_COMPRESSION));
    struct Case {
        const char* what;
        std::vector<PlannedMember> members;  // the image is the first ".nes" member
        std::vector<std::string> order;
    };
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
    const std::vector<PlannedMember> members = {{"Zeta.txt", test::bytesOf("zeta\n"), Form::Kept},
                                       {"alpha.nes", wrong, Form::Extra},
                                       {"README", test::bytesOf("read me\n"), Form::Dated}};
    for (Comment comment : {Comment::WrongCrc, Comment::LowerCase}) {
        SCOPED_TRACE(comment == Comment::WrongCrc ? "another CRC" : "lower-case hex");
        const test::Bytes before = archiveOf(members, comment);
        const test::Bytes out = rebuilt(before);
        const ReadZip old = readZip(before), z = readZip(out);
        EXPECT_EQ(z.comment, old.comment);
        ASSERT_EQ(z.members.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const Read &m = z.members[i], &was = old.members[i];
            EXPECT_EQ(m.name, was.name);
            if (i == 1) {  // the image: deflated anew at zlib's default level, its name, time and extra field kept
                EXPECT_EQ(m.packed, test::deflateRaw(repaired, Z_DEFAULT_COMPRESSION));
                EXPECT_EQ(text(slice(m.local, 10, 4)), text(slice(was.local, 10, 4)));
                EXPECT_EQ(text(slice(m.local, 30, m.local.size() - 30)), text(slice(was.local, 30, was.local.size() - 30)));
                continue;
            }
            EXPECT_EQ(m.local, was.local);
            EXPECT_EQ(m.packed, was.packed);
        }
    }
}

TEST_F(ArchiveRepair, ATorrentZipMemberThatCannotBeUnpackedRefusesTheRebuild) {
    const test::Bytes zip = archiveOf(
        {{"alpha.nes", wrong, Form::Kept}, {"bzip2.txt", test::bytesOf("a method this reader lacks"), Form::Unreadable}},
        Comment::Valid);
    test::writeFile(dir / "game.zip", zip);
    std::string why;
    EXPECT_TRUE(rebuildArchive(t.ctx, dir / "game.zip", text(zip), repaired, why).empty());
    EXPECT_EQ(why, "a member cannot be unpacked to be recompressed");
}

test::Bytes zstandardOf(const test::Bytes& data, int level) {
    test::Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
    return out;
}

TEST_F(ArchiveRepair, AZstandardImageMemberIsRecompressedWithZstandard) {
    test::ZipBuilder z;
    z.add("readme.txt", test::bytesOf("Read me first.\r\n"), true);
    test::ZipMember& image = z.add("Alpha.nes", wrong);
    image.method = 93;
    image.versionNeeded = 63;
    image.payload = zstandardOf(wrong, 3);
    test::ZipMember& notes = z.add("notes.txt", test::bytesOf("another Zstandard member, behind the image"));
    notes.method = 93;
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
        EXPECT_EQ(slice(now.members[i].record, 0, 42), slice(old.members[i].record, 0, 42));
    }
    EXPECT_EQ(text(now.comment), "kept as it was");
}

// End to end: `headers fix` on an archive, and its undo.
class ArchiveRepairRun : public ::testing::Test {
protected:
    Fixture f;
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", f.catalogue());
        test::writeFile(home / "YorbNES.hdr", f.headerData());
    }
};

TEST_F(ArchiveRepairRun, HeadersFixKeepsTheTorrentZipFormAndUndoRestoresTheOldBytes) {
    const test::Bytes before = archiveOf({{"Readme.txt", test::bytesOf("Read me first.\r\n"), Form::Kept},
                                          {"alpha.nes", joined(ines1(1, false, true), f.alpha), Form::Kept}},
                                         Comment::Valid);
    test::writeFile(work / "Alpha.zip", before);

    const test::RunResult fix = test::run(program, {"headers", "fix"}, work.path());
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
    EXPECT_NE(journal.find("\t" + std::to_string(after.size()) + "\t" + test::crcText(crcOf(repaired)) + "\n"),
              std::string::npos)
        << journal;

    const test::RunResult undo = test::run(program, {"--undo"}, work.path());
    EXPECT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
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
    if (imageAsRead(work.path(), "Alpha.zip") != wrong) GTEST_SKIP() << "this build's ZIP reader reads no Zstandard member";

    const test::RunResult fix = test::run(program, {"headers", "fix"}, work.path());
    EXPECT_NE(fix.out.find("Alpha.zip: wrong (Alpha (USA)): mapper 1, should be 4; mirroring H, should be V - repaired\n"),
              std::string::npos)
        << fix.out << fix.err;
    const std::string after = test::readFile(work / "Alpha.zip");
    const ReadZip old = readZip(before), now = readZip(test::Bytes(after.begin(), after.end()));
    ASSERT_EQ(now.members.size(), 3u);
    EXPECT_EQ(now.members[1].method, 93);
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
