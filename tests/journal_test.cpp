// The undo journal's lines: each kind written and read back, the escapes
// of names, lines written by older versions and on Windows, and lines that
// do not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/journal_record.h"
#include "support/support.h"

namespace {

// Tab-separated journal lines are tested in both directions: formatRecord turns a record into its
// line, and parseRecord turns a line into a kind plus an optional record. The kind follows from
// the first field alone, so it is still given when the remaining fields do not read. parseJournal
// does the same for a whole text, one result per line. The last test leaves these functions aside
// and runs the installed program with --undo over a journal written by hand.
const std::string kIne = "4e45531a080841000000000000000000";
// Differs from kIne in byte 7 and in the last byte, so a repair line with its old and new headers
// swapped cannot pass for the right one.
const std::string kNes2 = "4e45531a080841080000000000000001";

// Works only while the record's alternatives stand in the same order as the RecordKind values,
// since the index is cast straight to the enum.
RecordKind kindOf(const JournalRecord& record) { return static_cast<RecordKind>(record.index()); }

// Every kind, as its line reads in NESUndo.txt.
TEST(JournalRecord, EveryKindIsWrittenAsItsLineAndReadBack) {
    using Left = HeaderRepairRecord::Left;
    // The lines are spelled out, so that a change of format fails even if writer and reader change
    // together. CRCs are padded to eight digits (0xabcd gives 0000abcd), a missing old header is
    // "none", a missing kept path is "-", and a run without words ends after its time, with no
    // trailing tab.
    const std::pair<JournalRecord, std::string> cases[] = {
        {RunRecord{3, "2027-01-04T02:30:19Z", {"rename", "dirs"}}, "run\t3\t2027-01-04T02:30:19Z\trename\tdirs"},
        {RunRecord{12, "2027-01-04T02:30:19Z", {}}, "run\t12\t2027-01-04T02:30:19Z"},
        {CollectRecord{"/home/u/moveit"}, "collect\t/home/u/moveit"},
        {MoveRecord{"z.nes", "NESRen/Zombie Nation (U).nes", 40976, 0x03fb57b6},
         "move\tz.nes\tNESRen/Zombie Nation (U).nes\t40976\t03fb57b6"},
        {MadeRecord{"NESRen"}, "made\tNESRen"},
        {FileRecord{"Game.smd", 1048576, 0}, "file\tGame.smd\t1048576\t00000000"},
        {HeaderRepairRecord{"a/x.nes", kNoOldHeader, kIne, std::nullopt, Left{16400, 0xdeadbeef}},
         "header\ta/x.nes\tnone\t" + kIne + "\t-\t16400\tdeadbeef"},
        {HeaderRepairRecord{"g.zip:G.nes", kIne, kNes2, "NESUndo/2/g.zip", Left{9000, 0x0000abcd}},
         "header\tg.zip:G.nes\t" + kIne + "\t" + kNes2 + "\tNESUndo/2/g.zip\t9000\t0000abcd"},
        {FailedRecord{7}, "failed\t7"},
        {BackRecord{2, 15}, "back\t2\t15"},
        {UndoneRecord{2}, "undone\t2"},
    };
    // One flag per kind: Unknown comes after the real kinds, so its value is also their number.
    std::vector<bool> seen(static_cast<std::size_t>(RecordKind::Unknown));
    for (const auto& [record, line] : cases) {
        EXPECT_EQ(formatRecord(record), line);
        const ReadRecord read = parseRecord(line);
        EXPECT_EQ(read.kind, kindOf(record)) << line;
        // Must be an ASSERT, because the next check dereferences the record.
        ASSERT_TRUE(read.record) << line;
        EXPECT_TRUE(*read.record == record) << line;
        seen[record.index()] = true;
    }
    // A kind added before Unknown without a case above leaves its flag false and fails here.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "a kind without its case";
}

TEST(JournalRecord, NamesKeepTabsLineEndsAndBackslashes) {
    // The last two names mix real backslashes with letters that also occur in escapes. Two
    // backslashes and a "t" must not come back as a backslash and a tab.
    const std::string names[] = {"tab\there.nes", "two\nlines.nes", "back\\slash.nes", "\\\\t", "\\n\t\n\\"};
    for (const std::string& name : names) {
        const MoveRecord move{name, "NESRen/" + name, 1, 2};
        const std::string line = formatRecord(move);
        // Four tabs separate the five fields: kind, source, target, size and CRC. A tab left raw
        // in a name would add a field.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
        // A raw line end would cut the record in two when the journal is read line by line.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const ReadRecord read = parseRecord(line);
        ASSERT_NE(read.as<MoveRecord>(), nullptr) << line;
        EXPECT_EQ(*read.as<MoveRecord>(), move);
        // A run's words are escaped like paths, so the same names must survive there too.
        const RunRecord run{1, "t", {name, "x"}};
        EXPECT_EQ(*parseRecord(formatRecord(run)).as<RunRecord>(), run);
    }
}

// Lines written by other versions and systems still read.
TEST(JournalRecord, OlderAndWindowsLinesRead) {
    // A header line from before the repaired file's size and CRC-32 were written.
    const ReadRecord old = parseRecord("header\tg.zip:G.nes\t" + kIne + "\t" + kNes2 + "\tNESUndo/1/g.zip");
    ASSERT_NE(old.as<HeaderRepairRecord>(), nullptr);
    EXPECT_EQ(old.as<HeaderRepairRecord>()->kept, "NESUndo/1/g.zip");
    // The absent size and CRC read as no value at all, not as a size of zero.
    EXPECT_FALSE(old.as<HeaderRepairRecord>()->left);
    // A run line without its time reads, with none.
    EXPECT_EQ(*parseRecord("run\t4").as<RunRecord>(), (RunRecord{4, "", {}}));
    // Written on Windows: a lone backslash between folders, lines ending in CR LF.
    EXPECT_EQ(*parseRecord("made\tNESRen\\Action\r").as<MadeRecord>(), MadeRecord{"NESRen/Action"});
    // A later version's fields after a kind's own are passed over.
    EXPECT_EQ(*parseRecord("undone\t3\tmore").as<UndoneRecord>(), UndoneRecord{3});
}

TEST(JournalRecord, MalformedLinesDoNotRead) {
    // Numbers must be plain decimal: 012 has a leading zero, and 18446744073709551616 is 2^64, one
    // more than 64 bits hold. A CRC is exactly eight lowercase digits. "none" stands for an old
    // header but not for a new one, and a repaired size needs a readable CRC after it.
    const std::pair<std::string, RecordKind> cases[] = {
        {"", RecordKind::Unknown},
        {"moved\ta\tb\t1\t00000000", RecordKind::Unknown},
        {"Move\ta\tb\t1\t00000000", RecordKind::Unknown},
        {"run", RecordKind::Run},
        {"run\tthree\tt", RecordKind::Run},
        {"run\t-3\tt", RecordKind::Run},
        {"collect", RecordKind::Collect},
        {"move\ta\tb\t12", RecordKind::Move},
        {"move\ta\tb\tx12\t03fb57b6", RecordKind::Move},
        {"move\ta\tb\t012\t03fb57b6", RecordKind::Move},
        {"move\ta\tb\t12\t3fb57b6", RecordKind::Move},
        {"move\ta\tb\t12\t03FB57B6", RecordKind::Move},
        {"move\ta\tb\t18446744073709551616\t03fb57b6", RecordKind::Move},
        {"made", RecordKind::Made},
        {"file\tg.smd\t-1\t00000000", RecordKind::File},
        {"file\tg.smd\t1", RecordKind::File},
        {"header\tx.nes\tnone\t" + kIne, RecordKind::Header},
        {"header\tx.nes\tnon\t" + kIne + "\t-", RecordKind::Header},
        {"header\tx.nes\t4e4\t" + kIne + "\t-", RecordKind::Header},
        {"header\tx.nes\tnone\tnone\t-", RecordKind::Header},
        {"header\tx.nes\tnone\t" + kIne + "\t-\t16400\tzz", RecordKind::Header},
        {"failed\t-3", RecordKind::Failed},
        {"back\t2", RecordKind::Back},
        {"undone\t99999999999", RecordKind::Undone},
    };
    for (const auto& [line, kind] : cases) {
        const ReadRecord read = parseRecord(line);
        // The kind is expected even without a record, so a damaged move can be told from a line of
        // no known kind.
        EXPECT_EQ(read.kind, kind) << line;
        EXPECT_FALSE(read.record) << line;
    }
}

// Line by line, counted from 1: an empty line and a torn last line are lines too.
TEST(JournalRecord, AJournalReadsLineByLine) {
    const std::vector<ReadRecord> lines = parseJournal("run\t1\tt\r\n\nmade\tA\nfailed\t3\nmove\tA/b");
    const std::vector<RecordKind> kinds = {RecordKind::Run, RecordKind::Unknown, RecordKind::Made, RecordKind::Failed,
                                           RecordKind::Move};
    ASSERT_EQ(lines.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(lines[i].kind, kinds[i]) << "line " << i + 1;
    EXPECT_EQ(lines[3].as<FailedRecord>()->line, 3);
    EXPECT_FALSE(lines[4].record);
    // Empty text has no lines, unlike the empty line inside the text above.
    EXPECT_TRUE(parseJournal("").empty());
}

// End to end: --undo refuses a change line that does not read, by its
// number, and still takes back the others of the run.
TEST(JournalRecord, UndoRefusesALineThatDoesNotRead) {
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", "");
    const test::Bytes image = test::makeImage(16400, 1);
    const std::string crc = test::crcText(test::referenceCrc(image.data(), image.size()));
    test::makeDirs(work / "NESRen");
    test::writeFile(work / "NESRen/A.nes", image);
    test::writeFile(work / "NESRen/B.nes", image);
    test::writeFile(work / "NESUndo.txt", "run\t1\t2026-01-01T00:00:00Z\trename\n"
                                          "move\ta.nes\tNESRen/A.nes\t16400\t" + crc + "\n"
                                          "move\tb.nes\tNESRen/B.nes\t16 400\t" + crc + "\n");
    const test::RunResult r = test::run(program, {"--undo"}, work.path());
    // One refused line is enough for status 1, although the other move is taken back.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot undo: line 3 of NESUndo.txt cannot be read\n"), std::string::npos) << r.err;
    EXPECT_TRUE(test::exists(work / "a.nes"));
    EXPECT_TRUE(test::exists(work / "NESRen/B.nes"));
    EXPECT_NE(test::readText(work / "NESUndo.txt").find("back\t1\t2\nundone\t1\n"), std::string::npos);
}

}  // namespace
