// Command words: every word runs through every option test.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "support/support.h"

namespace {

// Checks how command arguments become a RunOptions record, at two levels: parseOptions reads bare
// words, while readCommandLine takes the dash options first and gives options, folders, notes or
// an error. Two tables drive the parameterised tests, which turn the record into a string of flag
// names with setFields and compare it with the table's string. kFlags is the list behind those
// strings: a compile-time field count ties it to the record, and a separate test demands a table
// case for each flag. Smaller tests cover word notes, refused separators and the mode count.
struct WordCase {
    std::vector<std::string> words;
    // The names must stand in kFlags order, not in the order typed, because whole strings are
    // compared: the words scan, list expect "list scan".
    const char* expected;  // the fields that must be set, as "field field ..."
};

// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of WordCase; without it a failed case would be shown as raw bytes.
void PrintTo(const WordCase& c, std::ostream* os) {
    for (const auto& w : c.words) *os << '"' << w << "\" ";
}

// Every flag of the options record, in declaration order, by the name the
// cases below write for it.
struct Flag {
    const char* name;
    bool RunOptions::*field;
};
// The order of the rows is the order of the names in setFields, so moving a row changes the
// strings that both tables must expect.
constexpr Flag kFlags[] = {
    {"rename", &RunOptions::rename},
    {"move", &RunOptions::move},
    {"moveit", &RunOptions::moveit},
    {"inplace", &RunOptions::inplace},
    {"dirs", &RunOptions::dirs},
    {"list", &RunOptions::list},
    {"listd", &RunOptions::listd},
    {"scan", &RunOptions::scan},
    {"scannew", &RunOptions::scannew},
    {"scand", &RunOptions::scand},
    {"deep", &RunOptions::deep},
    {"audit", &RunOptions::audit},
    {"audit2", &RunOptions::audit2},
    {"audit3", &RunOptions::audit3},
    {"audit4", &RunOptions::audit4},
    {"changes", &RunOptions::changes},
    {"changesnew", &RunOptions::changesnew},
    {"changesReversed", &RunOptions::changesReversed},
    {"quiet", &RunOptions::quiet},
    {"sep", &RunOptions::sep},
    {"nosep", &RunOptions::nosep},
    {"nodb", &RunOptions::nodb},
    {"force63", &RunOptions::force63},
    {"version", &RunOptions::version},
    {"messExport", &RunOptions::messExport},
    {"messRawNames", &RunOptions::messRawNames},
    {"headers", &RunOptions::headers},
    {"headersd", &RunOptions::headersd},
    {"fix", &RunOptions::fix},
    {"nes2", &RunOptions::nes2},
    {"conflict", &RunOptions::conflict},
    {"dryRun", &RunOptions::dryRun},
    {"undo", &RunOptions::undo},
    {"fixdat", &RunOptions::fixdat},
    {"exportRun", &RunOptions::exportRun},
};
// The record's fields that are not flags: sepChar (SepCharIsTakenAsTyped).
constexpr std::size_t kValueFields = 1;

// The number of fields of the aggregate T: the most values it can be
// brace-initialised from.
struct AnyValue {
    // Stands in for a field of unknown type: the compiler picks T from the field being
    // initialised, so the same placeholder fits a bool and a char.
    template <class T>
    constexpr operator T() const {
        return T{};
    }
};
// Counts by trial: it starts with no values and adds one AnyValue at a time for as long as T
// accepts them. For a struct of a bool and a char, one and two values compile and three do not, so
// the result is 2.
template <class T, class... Values>
constexpr std::size_t fieldCount() {
    // Too many values make the requires expression false instead of stopping the build, because T
    // is a template parameter here; that false ends the recursion.
    if constexpr (requires { T{Values{}..., AnyValue{}}; })
        return fieldCount<T, Values..., AnyValue>();
    else
        return sizeof...(Values);
}

// The 35 rows of kFlags and the one value field make 36. One more field in RunOptions makes the
// count 37 and stops the build, before a flag could go unnoticed by setFields.
static_assert(fieldCount<RunOptions>() == std::size(kFlags) + kValueFields,
              "RunOptions has a field that this test does not know: add it to kFlags (or kValueFields) "
              "with a case below that sets it");

// The set flags of `o`, in declaration order, as one string.
std::string setFields(const RunOptions& o) {
    std::string s;
    // The space goes before each name but the first, so the string has no stray blank and can be
    // compared exactly; a record with nothing set gives an empty string.
    for (const Flag& flag : kFlags)
        if (o.*flag.field) s += std::string(s.empty() ? "" : " ") + flag.name;
    return s;
}

class OptionWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(OptionWords, SetExactlyTheseFields) {
    test::Capture out;
    RunOptions o = parseOptions(GetParam().words, out.stream());
    EXPECT_EQ(setFields(o), GetParam().expected);
}

// One word may set several flags. Some bring a wider one with them: move and inplace bring rename,
// listd brings list, audit2 brings audit, nosep brings sep. inplace together with move, moveit or
// dirs, and a separator together with nosep, also set conflict. sepn shows that one word can pass
// the tests of two: it sets sep and scan. Exactly one character has to follow sep, so sepXY and
// plain sep set nothing.
const std::vector<WordCase> kWordCases = {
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
    WordCase{{"nes20"}, ""}};
INSTANTIATE_TEST_SUITE_P(Table, OptionWords, ::testing::ValuesIn(kWordCases));

TEST(OptionWords, ConvertPrintsItsNoticeAtOnce) {
    test::Capture out;
    parseOptions({"convert"}, out.stream());
    EXPECT_EQ(out.text(), "Cannot convert this system to other formats\n");
}

// sepChar is a char and has no row in kFlags, so it is checked here. It holds the character after
// sep, or a blank when no separator word was given.
TEST(OptionWords, SepCharIsTakenAsTyped) {
    test::Capture out;
    EXPECT_EQ(parseOptions({"sep_"}, out.stream()).sepChar, '_');
    EXPECT_EQ(parseOptions({"sepn"}, out.stream()).sepChar, 'n');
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
    // Three groups: words that need no note, words taken for a known word they resemble, and words
    // that passed no test. A word may pass two tests; both names then appear joined by "and", as
    // for nxxbp.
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
        // The texts become std::string before the comparison, since == on two const char pointers
        // would compare addresses. For lsit the note begins: Taking "lsit" as list.
        const std::string expected =
            std::string(c.takenAs) == "" ? ""
            : std::string(c.takenAs) == "-"
                ? "Ignoring \"" + word + "\": no such word (yorbnes --help lists the words)"
                : "Taking \"" + word + "\" as " + c.takenAs + " (yorbnes --help lists the words)";
        EXPECT_EQ(wordNote(word), expected) << word;
    }
}

// A separator that would make folders, or that the system cannot hold in a
// name, is refused; every other one is taken.
TEST(WordNotes, SeparatorsThatCannotBeUsed) {
    const std::string folders = " as a separator: it would make folders";
    const std::string windows = " as a separator: Windows cannot hold it in a name";
    EXPECT_EQ(separatorRefusal('/'), "Cannot use /" + folders);
    for (char c : {'_', '.', '-', 'x', ' '}) EXPECT_EQ(separatorRefusal(c), "") << c;
#ifdef _WIN32
    EXPECT_EQ(separatorRefusal('\\'), "Cannot use \\" + folders);
    // std::string(1, c) is needed because adding a char to a literal would move the pointer
    // instead of joining text. The last character, 0x1f, comes just before the blank, which is
    // accepted above. Control characters do not print readably, hence int(c) in the message.
    for (char c : {'<', '>', ':', '"', '|', '?', '*', '\x01', '\x1f'})
        EXPECT_EQ(separatorRefusal(c), "Cannot use " + std::string(1, c) + windows) << int(c);
#else
    for (char c : {'\\', ':', '*', '?', '\x01'}) EXPECT_EQ(separatorRefusal(c), "") << int(c);
#endif
}

TEST(ModeCount, CountsModesAndConflicts) {
    test::Capture out;
    auto count = [&](std::vector<std::string> w) { return modeCount(parseOptions(w, out.stream())); };
    EXPECT_EQ(count({}), 0);
    EXPECT_EQ(count({"quiet", "dirs"}), 0);
    EXPECT_EQ(count({"rename", "move"}), 1);
    EXPECT_EQ(count({"move", "dirs"}), 1);
    EXPECT_EQ(count({"scan", "scannew"}), 1);
    EXPECT_EQ(count({"scan", "list"}), 2);
    // No mode word is present and the count is still 2, and rename with a conflict gives 3 below:
    // the numbers fit a conflict adding two.
    EXPECT_EQ(count({"sep_", "nosep"}), 2);
    EXPECT_EQ(count({"rename", "dirs", "inplace"}), 3);
    EXPECT_EQ(count({"version"}), 1);
    EXPECT_EQ(count({"headers", "fix", "nes2"}), 1);
    EXPECT_EQ(count({"headers", "headersd"}), 1);
    // fix and nes2 count nothing by themselves, which is why headers with both of them stays at 1
    // above.
    EXPECT_EQ(count({"fix", "nes2"}), 0);
    EXPECT_EQ(count({"headers", "scan"}), 2);
    EXPECT_EQ(count({"headersd", "list"}), 2);
    EXPECT_EQ(count({"headers", "version"}), 2);
}

// Arguments beginning with '-' are options: read first, never handed to
// the word tests, never clustered.
struct OptionCase {
    std::vector<std::string> args;
    // Compared only when error is empty, so a refused case leaves this and folders blank.
    const char* fields;       // setFields of the options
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
    const CommandLine line = readCommandLine(c.args, out.stream());
    // Compared before the branch, so that an unexpected refusal is reported with its text; the
    // branch then follows the actual error, not the expected one.
    EXPECT_EQ(line.error, c.error);
    if (!line.error.empty()) {
        // A refused line looks at no word: the convert notice is not printed.
        EXPECT_EQ(out.text(), "");
        return;
    }
    EXPECT_EQ(setFields(line.options), c.fields);
    std::string folders;
    for (const auto& f : line.folders) folders += (folders.empty() ? "" : "|") + f;
    EXPECT_EQ(folders, c.folders);
}

// The value of an option is kept apart from the words: in --export card, card selects nothing, and
// it is not among the folders either. The separator is judged once the words are read: sep/
// followed by sep_ is accepted, because the later one counts. --name-max takes 64 but refuses 8,
// as it wants 0 or at least 12. quiet is no mode word, so --undo accepts it and refuses rename.
const std::vector<OptionCase> kOptionCases = {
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
    OptionCase{{"--undo", "sep/"}, "", "", "Cannot use / as a separator: it would make folders"},
    OptionCase{{"listd", "--fixdat"}, "list listd fixdat", "", ""},
    OptionCase{{"--fixdat", "rename"}, "", "", "Cannot use --fixdat without list or listd"},
    // The export: a mode of its own, with options that go with it alone.
    OptionCase{{"--export", "card", "dirs", "sep_", "-n"}, "dirs sep dryRun exportRun", "", ""},
    OptionCase{{"--export=card", "--device", "powerpak", "--per-folder=300", "--name-max", "64"}, "exportRun", "", ""},
    OptionCase{{"--export", "card", "listd"}, "", "", "Cannot use --export with a mode word"},
    OptionCase{{"headers", "--export", "card"}, "", "", "Cannot use --export with a mode word"},
    OptionCase{{"--export", "card", "--undo"}, "", "",
               "Cannot use more than one of --undo, --import, --builtin-catalogue and --export"},
    OptionCase{{"--export"}, "", "", "Option --export needs a folder: --export DEST"},
    OptionCase{{"--device", "ntmini"}, "", "", "Option --device goes with --export DEST"},
    OptionCase{{"--per-folder", "300", "rename"}, "", "", "Option --per-folder goes with --export DEST"},
    OptionCase{{"--name-max=64"}, "", "", "Option --name-max goes with --export DEST"},
    OptionCase{{"--verify", "list"}, "", "", "Option --verify goes with --export DEST"},
    OptionCase{{"--export", "card", "--per-folder", "many"}, "", "",
               "Option --per-folder needs a number: --per-folder N (0: no limit)"},
    OptionCase{{"--export", "card", "--name-max", "8"}, "", "",
               "Option --name-max needs a number: --name-max N (0: no limit, else at least 12)"},
    OptionCase{{"--export", "card", "--device="}, "", "", "Option --device needs a device name: --device NAME"},
    OptionCase{{"--export", "card", "--verify"}, "exportRun", "", ""}};
INSTANTIATE_TEST_SUITE_P(Table, CommandLineOptions, ::testing::ValuesIn(kOptionCases));

// A flag that no case sets goes unchecked: each one is set by a case of the
// two tables, and setting it alone shows that flag only.
TEST(OptionFlags, EachIsSetByACase) {
    std::set<std::string> named;
    auto take = [&](const char* fields) {
        std::istringstream words(fields);
        for (std::string field; words >> field;) named.insert(field);
    };
    for (const WordCase& c : kWordCases) take(c.expected);
    for (const OptionCase& c : kOptionCases) take(c.fields);
    // A fresh record has to be all clear, or the check of each flag alone below would prove
    // nothing.
    EXPECT_EQ(setFields(RunOptions{}), "");
    for (const Flag& flag : kFlags) {
        EXPECT_TRUE(named.count(flag.name)) << flag.name << " is set by no case";
        RunOptions o;
        o.*flag.field = true;
        // Catches a row of kFlags that points at the wrong field: if the row named rename pointed
        // at move, setting move would give "rename move".
        EXPECT_EQ(setFields(o), flag.name);
    }
}

// These results belong to the whole line and not to RunOptions, so setFields cannot show them. The
// word version sets a flag of the options, while --version sets showVersion.
TEST(CommandLineOptions, HelpVersionAndWords) {
    test::Capture out;
    EXPECT_TRUE(readCommandLine({"-h"}, out.stream()).help);
    EXPECT_TRUE(readCommandLine({"rename", "--help"}, out.stream()).help);
    EXPECT_TRUE(readCommandLine({"--version"}, out.stream()).showVersion);
    EXPECT_FALSE(readCommandLine({"-n"}, out.stream()).anyWords);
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
    // The notes keep the order of the words, and dirs, being known, adds none. Building the
    // expected texts with wordNote leaves their wording to the WordNotes test.
    EXPECT_EQ(line.notes, (std::vector<std::string>{wordNote("revert"), wordNote("quite"), wordNote("xyz")}));
    EXPECT_TRUE(readCommandLine({"rename", "DIRS"}, out.stream()).notes.empty());
}

}  // namespace
