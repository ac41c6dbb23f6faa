// Command words: every word runs through every option test.
#include <gtest/gtest.h>

#include "app/options.h"
#include "support/support.h"

namespace {

// Feeds words and dash options through the parser and compares everything that was set. Two tables
// drive it: in the first parseOptions fills a RunOptions from words, in the second readCommandLine
// fills a CommandLine from dash options and words mixed. Both pass the result through setFields,
// which turns the flags into one string, so a field set by mistake fails a row just as a missing
// one does. Plain tests cover what that string cannot show: the separator character, printed text,
// notes on unknown words, and how modeCount groups the fields into modes.
struct WordCase {
    std::vector<std::string> words;
    const char* expected;  // the fields that must be set, as "field field ..."
};

// GoogleTest finds this by argument-dependent lookup when it names a failing row, so it has to
// stay in the namespace of WordCase. The quotes keep an empty word visible as "".
void PrintTo(const WordCase& c, std::ostream* os) {
    for (const auto& w : c.words) *os << '"' << w << "\" ";
}

// The set fields of `o`, in declaration order, as one string.
std::string setFields(const RunOptions& o) {
    std::string s;
    // The space goes in front of a name only when s already holds one, so the result has no space
    // at either end and can be compared with a table string as it is.
    auto add = [&](bool on, const char* name) {
        if (on) s += std::string(s.empty() ? "" : " ") + name;
    };
    // The order of these calls is the order the expected strings must follow, whatever order the
    // words were typed in: {"scan", "list"} expects "list scan". A field without a call here goes
    // unnoticed by both tables, which is why the option test appends dryRun and undo itself.
    add(o.rename, "rename");
    add(o.move, "move");
    add(o.moveit, "moveit");
    add(o.inplace, "inplace");
    add(o.dirs, "dirs");
    add(o.list, "list");
    add(o.listd, "listd");
    add(o.scan, "scan");
    add(o.scannew, "scannew");
    add(o.scand, "scand");
    add(o.deep, "deep");
    add(o.audit, "audit");
    add(o.audit2, "audit2");
    add(o.audit3, "audit3");
    add(o.audit4, "audit4");
    add(o.changes, "changes");
    add(o.changesnew, "changesnew");
    add(o.changesReversed, "changesReversed");
    add(o.quiet, "quiet");
    add(o.sep, "sep");
    add(o.nosep, "nosep");
    add(o.nodb, "nodb");
    add(o.force63, "force63");
    add(o.version, "version");
    add(o.messExport, "messExport");
    add(o.messRawNames, "messRawNames");
    add(o.headers, "headers");
    add(o.headersd, "headersd");
    add(o.fix, "fix");
    add(o.nes2, "nes2");
    add(o.conflict, "conflict");
    return s;
}

// The fixture is empty because it only binds the row type. The table's tests run under
// "Table/OptionWords", so a filter of "OptionWords.*" picks the plain tests below and not the
// rows.
class OptionWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(OptionWords, SetExactlyTheseFields) {
    test::Capture out;
    // The stream takes what parsing prints, such as the convert notice; this test does not look at
    // it.
    RunOptions o = parseOptions(GetParam().words, out.stream());
    EXPECT_EQ(setFields(o), GetParam().expected);
}

// One word may set several fields: "moveit" sets rename, move and moveit, "inplace" brings rename
// with it, and "sepn" counts as scan as well as sep. The conflict field appears when inplace meets
// move or dirs, or when a chosen separator meets nosep; "nosep" alone sets sep too, without a
// conflict. Rows expecting "" hold words that set nothing, the empty word among them. A change to
// one word test can therefore move rows that seem to belong to another.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionWords,
    ::testing::Values(
        WordCase{{"rename"}, "rename"}, WordCase{{"RENAME"}, "rename"}, WordCase{{"Rename"}, "rename"},
        WordCase{{"listing"}, "list"}, WordCase{{"listd"}, "list listd"}, WordCase{{"Quietly"}, "quiet"},
        WordCase{{"rename", "move"}, "rename move"}, WordCase{{"scan", "scannew"}, "scan scannew"},
        WordCase{{"scand"}, "scan scand"}, WordCase{{"scannewd"}, "scan scannew scand"},
        WordCase{{"scan", "list"}, "list scan"}, WordCase{{"move", "dirs"}, "rename move dirs"},
        WordCase{{"move", "inplace"}, "rename move inplace conflict"},
        WordCase{{"dirs", "inplace"}, "rename inplace dirs conflict"},
        WordCase{{"sep_", "nosep"}, "sep nosep conflict"}, WordCase{{"nosep"}, "sep nosep"},
        WordCase{{"sepn"}, "scan sep"}, WordCase{{"sepXY"}, ""}, WordCase{{"sep"}, ""},
        WordCase{{"changes"}, "changes"}, WordCase{{"changes-"}, "changes changesReversed"},
        WordCase{{"changesnew"}, "changes changesnew"},
        WordCase{{"changesnew-"}, "changes changesnew changesReversed"},
        WordCase{{"audit"}, "audit"}, WordCase{{"audit2"}, "audit audit2"}, WordCase{{"audit3"}, "audit audit3"},
        WordCase{{"audit4"}, "audit audit4"}, WordCase{{"auditX"}, "audit"}, WordCase{{"nodb"}, "nodb"},
        WordCase{{"force63"}, "force63"}, WordCase{{"version"}, "version"}, WordCase{{"deep"}, "deep"},
        WordCase{{"moveit"}, "rename move moveit"}, WordCase{{"moveit", "inplace"}, "rename move moveit inplace conflict"},
        WordCase{{"messfiles"}, "messExport"}, WordCase{{"messcrc"}, "messExport messRawNames"},
        WordCase{{"inplace"}, "rename inplace"}, WordCase{{"unknown", "xyz", ""}, ""},
        WordCase{{"convert"}, ""},
        // The header words are whole words: they set nothing else, and
        // nothing merely like them sets them.
        WordCase{{"headers"}, "headers"}, WordCase{{"HeadersD"}, "headers headersd"},
        WordCase{{"headers", "fix", "nes2"}, "headers fix nes2"}, WordCase{{"FIX"}, "fix"},
        WordCase{{"header"}, ""}, WordCase{{"headersdd"}, ""}, WordCase{{"fixes"}, ""}, WordCase{{"nes"}, ""},
        WordCase{{"nes20"}, ""}));

TEST(OptionWords, ConvertPrintsItsNoticeAtOnce) {
    test::Capture out;
    // The returned options are dropped, since "convert" sets no field (the table has that row) and
    // the notice is all there is to check.
    parseOptions({"convert"}, out.stream());
    EXPECT_EQ(out.text(), "Cannot convert this system to other formats\n");
}

TEST(OptionWords, SepCharIsTakenAsTyped) {
    test::Capture out;
    EXPECT_EQ(parseOptions({"sep_"}, out.stream()).sepChar, '_');
    // The 'n' is kept as the separator even though the same word also turns on scan.
    EXPECT_EQ(parseOptions({"sepn"}, out.stream()).sepChar, 'n');
    // Without a separator word the character is a space, so the value alone does not tell whether
    // a separator was asked for.
    EXPECT_EQ(parseOptions({"rename"}, out.stream()).sepChar, ' ');
}

// A word that is not a known word is named with what it was taken for,
// or as ignored when it passed no test; a known word in any letter case
// gets no note.
TEST(WordNotes, NameTheKnownWordsAWordWasTakenFor) {
    struct Case {
        const char* word;
        const char* takenAs;  // "" for a known word, "-" for one that passed no test
    };
    // The vector type is spelled out because a range-for cannot deduce an element type from nested
    // braces. A row may name two known words, joined by " and ", when the word passed the tests of
    // both: "nxxbp" is reported as "nodb and nosep" in a single note.
    for (const Case& c : std::vector<Case>{
             {"rename", ""}, {"RENAME", ""}, {"MoveIt", ""}, {"scannewd", ""}, {"audit", ""}, {"audit4", ""},
             {"audit22", ""}, {"changesnew-", ""}, {"sep_", ""}, {"SEPn", ""}, {"convert", ""}, {"HeadersD", ""},
             {"nes2", ""}, {"messcrc", ""},
             {"revert", "rename"}, {"remove", "rename"}, {"report", "rename"}, {"r", "rename"},
             {"lsit", "list"}, {"listing", "list"}, {"lookd", "listd"}, {"Quietly", "quiet"}, {"quite", "quiet"},
             {"scannewdx", "scannewd"}, {"sxxndd", "scand"}, {"auditX", "audit"}, {"axxxt3x", "audit3"},
             {"mavo", "move"}, {"mxvxi", "moveit"}, {"mxxxcxxxs", "messcrc"}, {"mxxxxxxxs", "messfiles"},
             {"chxxxxx-", "changes-"}, {"chxxxxxnxx-", "changesnew-"}, {"ixxxxxe", "inplace"},
             {"cxxxxxt", "convert"}, {"stpn", "sepn"}, {"nxxbp", "nodb and nosep"}, {"dxxsp", "dirs"},
             {"mxvxcxxxs", "move and messcrc"},
             {"sep", "-"}, {"sepXY", "-"}, {"xyz", "-"}, {"header", "-"}, {"fixes", "-"}, {"", "-"},
         }) {
        const std::string word = c.word;
        // takenAs is wrapped in std::string so that == compares text and not pointers. For
        // {"lsit", "list"} neither special value matches, so the last branch builds: Taking "lsit"
        // as list, followed by the help hint.
        const std::string expected =
            std::string(c.takenAs) == "" ? ""
            : std::string(c.takenAs) == "-"
                ? "Ignoring \"" + word + "\": no such word (yorbnes --help lists the words)"
                : "Taking \"" + word + "\" as " + c.takenAs + " (yorbnes --help lists the words)";
        // The note quotes the word as it was typed, so "Quietly" keeps its capital while the known
        // word beside it is "quiet".
        EXPECT_EQ(wordNote(word), expected) << word;
    }
}

// A separator that would make folders, or that the system cannot hold in a
// name, is refused; every other one is taken.
TEST(WordNotes, SeparatorsThatCannotBeUsed) {
    const std::string folders = " as a separator: it would make folders";
    const std::string windows = " as a separator: Windows cannot hold it in a name";
    // The slash is refused on both platforms, so this check stands outside the #ifdef.
    EXPECT_EQ(separatorRefusal('/'), "Cannot use /" + folders);
    // The space has to be accepted, being the value sepChar holds when no separator is given.
    for (char c : {'_', '.', '-', 'x', ' '}) EXPECT_EQ(separatorRefusal(c), "") << c;
#ifdef _WIN32
    // The backslash gets the folder reason here and not the one about names, because on Windows it
    // separates folders just as '/' does.
    EXPECT_EQ(separatorRefusal('\\'), "Cannot use \\" + folders);
    // The failure message prints the character as a number, since '\x01' and '\x1f' would not show
    // up as text.
    for (char c : {'<', '>', ':', '"', '|', '?', '*', '\x01', '\x1f'})
        EXPECT_EQ(separatorRefusal(c), "Cannot use " + std::string(1, c) + windows) << int(c);
#else
    // Off Windows these are ordinary name characters, the backslash included, so the same call
    // must give an empty refusal.
    for (char c : {'\\', ':', '*', '?', '\x01'}) EXPECT_EQ(separatorRefusal(c), "") << int(c);
#endif
}

TEST(ModeCount, CountsModesAndConflicts) {
    test::Capture out;
    // Taking the vector by value lets each check pass a plain braced list. The words go through
    // parseOptions first, so implied fields are counted too.
    auto count = [&](std::vector<std::string> w) { return modeCount(parseOptions(w, out.stream())); };
    EXPECT_EQ(count({}), 0);
    // "quiet" and "dirs" adjust a run without choosing one, so the count stays 0.
    EXPECT_EQ(count({"quiet", "dirs"}), 0);
    // "move" implies rename, and the pair is still one mode; the same goes for scan with scannew
    // below.
    EXPECT_EQ(count({"rename", "move"}), 1);
    EXPECT_EQ(count({"move", "dirs"}), 1);
    EXPECT_EQ(count({"scan", "scannew"}), 1);
    EXPECT_EQ(count({"scan", "list"}), 2);
    // No mode word is given here, yet the conflict alone lifts the count above 1. With rename
    // present as well, the next check gets 3.
    EXPECT_EQ(count({"sep_", "nosep"}), 2);
    EXPECT_EQ(count({"rename", "dirs", "inplace"}), 3);
    EXPECT_EQ(count({"version"}), 1);
    EXPECT_EQ(count({"headers", "fix", "nes2"}), 1);
    EXPECT_EQ(count({"headers", "headersd"}), 1);
    // "fix" and "nes2" add nothing by themselves; they count as part of a run only through
    // "headers", as two checks above.
    EXPECT_EQ(count({"fix", "nes2"}), 0);
    EXPECT_EQ(count({"headers", "scan"}), 2);
    EXPECT_EQ(count({"headersd", "list"}), 2);
    EXPECT_EQ(count({"headers", "version"}), 2);
}

// Arguments beginning with '-' are options: read first, never handed to
// the word tests, never clustered.
struct OptionCase {
    std::vector<std::string> args;
    const char* fields;       // setFields of the options, plus "dryRun" and "undo"
    const char* folders;      // the -C folders, joined by '|'
    const char* error;        // "" when the line is accepted
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '"' << a << "\" ";
}

class CommandLineOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLineOptions, ReadBeforeTheWords) {
    const OptionCase& c = GetParam();
    test::Capture out;
    // The convert notice would land in out, which lets the branch below prove that no word was
    // looked at.
    const CommandLine line = readCommandLine(c.args, out.stream());
    EXPECT_EQ(line.error, c.error);
    if (!line.error.empty()) {
        // A refused line looks at no word: the convert notice is not printed.
        EXPECT_EQ(out.text(), "");
        // The fields and folders of a refused row are left uncompared, so the empty strings in
        // those rows claim nothing about what the options hold.
        return;
    }
    std::string fields = setFields(line.options);
    // These two are appended after the fields from setFields, dryRun before undo, so {"-n",
    // "rename"} reads "rename dryRun" although -n was typed first.
    if (line.options.dryRun) fields += std::string(fields.empty() ? "" : " ") + "dryRun";
    if (line.options.undo) fields += std::string(fields.empty() ? "" : " ") + "undo";
    EXPECT_EQ(fields, c.fields);
    std::string folders;
    // Folders keep the order they were given in, and both spellings add to the same list: "--dir=a
    // -C b" gives "a|b".
    for (const auto& f : line.folders) folders += (folders.empty() ? "" : "|") + f;
    EXPECT_EQ(folders, c.folders);
}

// Option names must match exactly: other letter case, a longer name or two letters run together
// are all unknown. --undo refuses a mode word on either side of it but accepts "quiet". The
// separator is judged after the last one is known, so "sep/" followed by "sep_" passes while
// "sep/" alone is refused, even beside --undo.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineOptions,
    ::testing::Values(
        OptionCase{{"-n", "rename"}, "rename dryRun", "", ""},
        OptionCase{{"rename", "--dry-run", "dirs"}, "rename dirs dryRun", "", ""},
        OptionCase{{"--undo"}, "undo", "", ""},
        OptionCase{{"--undo", "quiet"}, "quiet undo", "", ""},
        OptionCase{{"--undo", "rename"}, "", "", "Cannot use --undo with a mode word"},
        OptionCase{{"list", "--undo"}, "", "", "Cannot use --undo with a mode word"},
        // The folder is a value, not a word: "listd" selects nothing here.
        OptionCase{{"-C", "listd"}, "", "listd", ""},
        OptionCase{{"--dir=a", "-C", "b", "scan"}, "scan", "a|b", ""},
        OptionCase{{"-C"}, "", "", "Option -C needs a folder: -C DIR or --dir=DIR"},
        OptionCase{{"--dir=", "list"}, "", "", "Option --dir needs a folder: -C DIR or --dir=DIR"},
        OptionCase{{"-nC", "x"}, "", "", "Unknown option -nC (yorbnes --help lists them)"},
        OptionCase{{"convert", "--dir"}, "", "", "Option --dir needs a folder: -C DIR or --dir=DIR"},
        OptionCase{{"--directory=x"}, "", "", "Unknown option --directory=x (yorbnes --help lists them)"},
        OptionCase{{"-"}, "", "", "Unknown option - (yorbnes --help lists them)"},
        OptionCase{{"--DRY-RUN"}, "", "", "Unknown option --DRY-RUN (yorbnes --help lists them)"},
        OptionCase{{"rename", "sep/"}, "", "", "Cannot use / as a separator: it would make folders"},
        OptionCase{{"sep/", "sep_", "rename"}, "rename sep", "", ""},
        OptionCase{{"--undo", "sep/"}, "", "", "Cannot use / as a separator: it would make folders"}));

TEST(CommandLineOptions, HelpVersionAndWords) {
    test::Capture out;
    EXPECT_TRUE(readCommandLine({"-h"}, out.stream()).help);
    // Help is recognised after a word as well as in first place.
    EXPECT_TRUE(readCommandLine({"rename", "--help"}, out.stream()).help);
    EXPECT_TRUE(readCommandLine({"--version"}, out.stream()).showVersion);
    EXPECT_FALSE(readCommandLine({"-n"}, out.stream()).anyWords);
    // anyWords tells that a word was given, not that it was known: "bogus" counts, while "-n"
    // alone does not.
    EXPECT_TRUE(readCommandLine({"-n", "bogus"}, out.stream()).anyWords);
    // Windows programs show their help for "/?"; on Linux it is a word.
#ifdef _WIN32
    EXPECT_TRUE(readCommandLine({"/?"}, out.stream()).help);
#else
    EXPECT_FALSE(readCommandLine({"/?"}, out.stream()).help);
    EXPECT_TRUE(readCommandLine({"/?"}, out.stream()).anyWords);
#endif
}

TEST(CommandLineOptions, NotesForTheWordsThatAreNotKnown) {
    test::Capture out;
    const CommandLine line = readCommandLine({"-n", "revert", "dirs", "quite", "xyz"}, out.stream());
    // The notes come in the order of the words, with nothing for "-n" or the known "dirs".
    // Building the expected list with wordNote leaves the wording itself to the WordNotes test.
    EXPECT_EQ(line.notes, (std::vector<std::string>{wordNote("revert"), wordNote("quite"), wordNote("xyz")}));
    EXPECT_TRUE(readCommandLine({"rename", "DIRS"}, out.stream()).notes.empty());
}

}  // namespace
