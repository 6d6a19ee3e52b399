// The command line: the usage text, option parsing, the three operand forms, the overwrite
// protection, the probe and the dispatch table's rejections.
#include "expect.h"
#include "harness.h"

#include <optional>
#include <utility>

namespace {

using ::operator<<;

// Every expected value below derives from these 1000 bytes. With the eight-byte header the movie
// is 1008 bytes, the length that the wrong-signature rows of the Probe table write out by hand, so
// a new size here means a new number there. Constants of one source file are initialised in the
// order in which they stand, so body must stay above fws and cws.
const Bytes body = make_body(1000);
const Bytes fws = fws_file(body);
// Rows that give no level option are compared with these bytes too, so level 9 is also what the
// tool must use by default. A change of that default shows up as a mismatch in the Forms table.
const Bytes cws = cws_file(body, 9);
// Serves in two roles: as the output file whose bytes must survive a refusal, and as an input of
// 16 bytes, long enough for a header, that fails by its signature alone.
const Bytes other = bytes_of("some other file\n");
// One byte short of a header: signature, version 10 and three of the four length bytes. The row
// with an empty body of exactly eight bytes tests the other side of this limit.
const Bytes seven = {'F', 'W', 'S', 10, 8, 0, 0};

// One run of the tool and what it must leave behind. The tables fill the fields by position, so a
// new field belongs at the end with a default value, as posixly_correct has, or each row has to be
// edited.
struct CliCase {
    // The rows keep to letters, digits and underscores, the characters that googletest accepts in
    // the name of a parameterized test.
    const char *name;
    // Written before the run, in this order. An entry with empty bytes makes an empty file; an
    // input that is to be missing has no entry.
    std::vector<std::pair<std::string, Bytes>> files;
    // What follows the program's name on the command line; an empty list is a call without
    // arguments.
    std::vector<std::string> args;
    int status;
    // Compared whole, like err, so a row also fixes which of the two streams a message goes to.
    std::string out;
    std::string err;
    // Files after the run: their bytes, or nullopt where none may exist.
    std::vector<std::pair<std::string, std::optional<Bytes>>> after;
    // When set, the first operand ends the options: "a.swf -f" then names an output file called
    // "-f" instead of forcing an overwrite.
    bool posixly_correct = false;
};

// One fixture and one test body serve all the tables of this type. googletest makes a new fixture
// object for each row, so a row has to bring its own files and may not count on what another one
// wrote.
class Cli : public Sandbox, public ::testing::WithParamInterface<CliCase> {};

// Sets up the files, runs the tool once and compares status, both streams and the listed files. A
// file that a row leaves out of `after` is not looked at, so a row that cares whether its input
// survives must list the input there as well.
TEST_P(Cli, RunsAsDescribed) {
    const CliCase &c = GetParam();
    for (const auto &[name, bytes] : c.files) {
        put(name, bytes);
    }
    RunOptions opts;
    opts.posixly_correct = c.posixly_correct;
    RunResult r = run(c.args, opts);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto &[name, bytes] : c.after) {
        // An empty optional and empty bytes mean different things: the first demands that the file
        // does not exist, the second that it exists with no content.
        if (bytes) {
            // An ASSERT, because reading a file that is not there would only blur the failure; the
            // rest of this row's list is then skipped.
            ASSERT_TRUE(exists(name)) << name;
            EXPECT_EQ(get(name), *bytes) << name;
        } else {
            EXPECT_FALSE(exists(name)) << name;
        }
    }
}

// The expected texts come from the shared helpers, so a change of wording is made in one place. A
// usage error is its reason followed by the usage text, all on standard error.
const std::string usage = usage_text();
const std::string no_file = usage_error("no file named");
const std::string too_many = usage_error("too many files (one or two)");
const std::string in_place_options =
    usage_error("the in-place form takes no options: use -r, as in swfconv -r -d FILE (or swfconv "
                "-r -f FILE for a read-only file)");
// Differs from in_place_options in its cause: "--" is no option, yet it makes the command line
// more than one bare file name.
const std::string in_place_alone = usage_error("the in-place form takes one file and nothing else");
// Giving the same direction twice counts as a conflict too, as the row with "-c -c" shows.
const std::string one_direction =
    usage_error("give one direction: -c, -d or -z (to write on standard output: --stdout)");
const std::string packed = compress_out(body, 9);
// Built from the compressed movie and the size of the unpacked one, 1008, so both cws and fws must
// be defined above it.
const std::string unpacked = decompress_out(cws, static_cast<uint32_t>(fws.size()));

// Each row must end with status 1, nothing on standard output and, where files are listed, the
// input unchanged or the output never created: the command line is refused before anything is
// written. In "-9fq" the letters 9 and f are accepted and the message names q alone. With
// posixly_correct the final "-c" is a third operand, hence "too many files" and not a compression.
INSTANTIATE_TEST_SUITE_P(
    Usage, Cli,
    ::testing::Values(CliCase{"no_arguments", {}, {}, 1, "", no_file, {}},
                      CliCase{"only_options", {}, {"-c", "-9"}, 1, "", no_file, {}},
                      CliCase{"one_file_with_an_option",
                              {{"a.swf", fws}},
                              {"-f", "a.swf"},
                              1,
                              "",
                              in_place_options,
                              {{"a.swf", fws}}},
                      CliCase{"one_file_then_an_option",
                              {{"a.swf", fws}},
                              {"a.swf", "-9"},
                              1,
                              "",
                              in_place_options,
                              {{"a.swf", fws}}},
                      CliCase{"double_dash_and_one_file",
                              {{"a.swf", fws}},
                              {"--", "a.swf"},
                              1,
                              "",
                              in_place_alone,
                              {{"a.swf", fws}}},
                      CliCase{"three_operands",
                              {{"a.swf", fws}},
                              {"a.swf", "b.swf", "c.swf"},
                              1,
                              "",
                              too_many,
                              {{"b.swf", std::nullopt}}},
                      CliCase{"compress_twice",
                              {{"a.swf", fws}},
                              {"-c", "-c", "a.swf", "b.swf"},
                              1,
                              "",
                              one_direction,
                              {{"b.swf", std::nullopt}}},
                      CliCase{"compress_and_decompress",
                              {{"a.swf", fws}},
                              {"-c", "-d", "a.swf", "b.swf"},
                              1,
                              "",
                              one_direction,
                              {{"b.swf", std::nullopt}}},
                      CliCase{"grouped_directions",
                              {{"a.swf", fws}},
                              {"-fdc", "a.swf", "b.swf"},
                              1,
                              "",
                              one_direction,
                              {{"b.swf", std::nullopt}}},
                      CliCase{"invalid_option",
                              {{"a.swf", fws}},
                              {"-x", "a.swf", "b.swf"},
                              1,
                              "",
                              "swfconv: invalid option -- x\n" + usage,
                              {{"b.swf", std::nullopt}}},
                      CliCase{"invalid_option_grouped",
                              {{"a.swf", fws}},
                              {"a.swf", "-9fq", "b.swf"},
                              1,
                              "",
                              "swfconv: invalid option -- q\n" + usage,
                              {{"b.swf", std::nullopt}}},
                      CliCase{"posixly_correct_three_operands",
                              {{"a.swf", fws}},
                              {"a.swf", "b.swf", "-c"},
                              1,
                              "",
                              too_many,
                              {{"b.swf", std::nullopt}},
                              true}),
    RowName());

// The version macro must expand to a string literal, since the compiler joins it to its
// neighbours; the expected text then follows the version that the build sets.
const std::string version = "swfconv " SWFCONV_VERSION "\nLicense: MIT\n";
const std::string help = help_text();
// The message repeats the word as it was typed, with any value attached: "--version=1" is quoted
// whole, not cut at the equals sign.
std::string unrecognized(const std::string &word) {
    return "swfconv: unrecognized option '" + word + "'\n" + usage_text();
}

// Arguments act from left to right. "--help -x" prints the help because -x is never reached, while
// "-x --help" and "-c -d --help" fail before the help is. Abbreviations must be refused, although
// GNU getopt_long by itself would take "--hel" for "--help". After "--", or after an operand with
// posixly_correct, "--help" and "--version" are plain output names, and the rows check that files
// so called are written.
INSTANTIATE_TEST_SUITE_P(
    LongOptions, Cli,
    ::testing::Values(
        CliCase{"help", {}, {"--help"}, 0, help, "", {}},
        CliCase{"version", {}, {"--version"}, 0, version, "", {}},
        CliCase{"help_after_operands",
                {{"a.swf", fws}},
                {"a.swf", "--help"},
                0,
                help,
                "",
                {{"a.swf", fws}}},
        CliCase{"version_among_options",
                {{"a.swf", fws}},
                {"-r9", "--version", "a.swf"},
                0,
                version,
                "",
                {{"a.swf", fws}}},
        CliCase{"first_one_acts", {}, {"--version", "--help"}, 0, version, "", {}},
        CliCase{"nothing_after_is_looked_at", {}, {"--help", "-x"}, 0, help, "", {}},
        CliCase{"invalid_option_before",
                {},
                {"-x", "--help"},
                1,
                "",
                "swfconv: invalid option -- x\n" + usage,
                {}},
        CliCase{"two_directions_before", {}, {"-c", "-d", "--help"}, 1, "", one_direction, {}},
        CliCase{"abbreviation", {}, {"--hel"}, 1, "", unrecognized("--hel"), {}},
        CliCase{"with_a_value", {}, {"--version=1"}, 1, "", unrecognized("--version=1"), {}},
        CliCase{"longer", {}, {"--helpme"}, 1, "", unrecognized("--helpme"), {}},
        CliCase{"unknown", {}, {"--fast"}, 1, "", unrecognized("--fast"), {}},
        CliCase{"after_double_dash_is_an_operand",
                {{"a.swf", fws}},
                {"a.swf", "--", "--help"},
                0,
                packed,
                "",
                {{"--help", cws}}},
        CliCase{"posixly_correct_operand",
                {{"a.swf", fws}},
                {"a.swf", "--version"},
                0,
                packed,
                "",
                {{"--version", cws}},
                true}),
    RowName());

// One operand is converted in place to the opposite form; two operands leave the input alone and
// write the second. "-0" before "-c" does not change the level: the result is still the level 9
// file. With "-d" it changes nothing either. A lone "-" is an ordinary file name in these forms,
// unlike under -t, where it means standard input.
INSTANTIATE_TEST_SUITE_P(
    Forms, Cli,
    ::testing::Values(
        CliCase{"toggle_compresses", {{"a.swf", fws}}, {"a.swf"}, 0, packed, "", {{"a.swf", cws}}},
        CliCase{
            "toggle_decompresses", {{"a.swf", cws}}, {"a.swf"}, 0, unpacked, "", {{"a.swf", fws}}},
        CliCase{"pair_without_options_compresses",
                {{"a.swf", fws}},
                {"a.swf", "b.swf"},
                0,
                packed,
                "",
                {{"a.swf", fws}, {"b.swf", cws}}},
        CliCase{"options_after_operands",
                {{"a.swf", cws}},
                {"a.swf", "b.swf", "-d"},
                0,
                unpacked,
                "",
                {{"b.swf", fws}}},
        CliCase{"zero_before_compress",
                {{"a.swf", fws}},
                {"-0", "-c", "a.swf", "b.swf"},
                0,
                packed,
                "",
                {{"b.swf", cws}}},
        CliCase{"zero_after_decompress",
                {{"a.swf", cws}},
                {"-d0", "a.swf", "b.swf"},
                0,
                unpacked,
                "",
                {{"b.swf", fws}}},
        CliCase{"lone_dash_is_a_file",
                {{"-", fws}},
                {"-c", "-", "b.swf"},
                0,
                packed,
                "",
                {{"b.swf", cws}}},
        CliCase{"lone_dash_toggles", {{"-", fws}}, {"-"}, 0, packed, "", {{"-", cws}}},
        CliCase{"double_dash_ends_options",
                {{"-a.swf", fws}},
                {"-c", "--", "-a.swf", "-b.swf"},
                0,
                packed,
                "",
                {{"-b.swf", cws}}},
        CliCase{"posixly_correct_option_is_output",
                {{"a.swf", fws}},
                {"a.swf", "-f"},
                0,
                packed,
                "",
                {{"-f", cws}},
                true},
        CliCase{"posixly_correct_options_first",
                {{"a.swf", fws}},
                {"-c", "a.swf", "b.swf"},
                0,
                packed,
                "",
                {{"b.swf", cws}},
                true}),
    RowName());

// The refused row also compares b.swf with its old bytes, since a tool that truncated the file
// before refusing would still give the right message and status. The forced row uses the same
// files, so "-f" is the one difference.
INSTANTIATE_TEST_SUITE_P(Overwrite, Cli,
                         ::testing::Values(CliCase{"existing_output_refused",
                                                   {{"a.swf", fws}, {"b.swf", other}},
                                                   {"a.swf", "b.swf"},
                                                   1,
                                                   "",
                                                   "File is exist: b.swf\n",
                                                   {{"b.swf", other}}},
                                           CliCase{"existing_output_forced",
                                                   {{"a.swf", fws}, {"b.swf", other}},
                                                   {"-f", "a.swf", "b.swf"},
                                                   0,
                                                   packed,
                                                   "",
                                                   {{"b.swf", cws}}}),
                         RowName());

// Tests how the input is judged before an output exists: after a failure the pair rows must find
// no b.swf, and the in-place rows with an input must find it unchanged. Length comes first, so
// zero and seven bytes give "Header error", while eight bytes are a movie with an empty body. From
// there the signature decides, and it is case-sensitive: "fws" is rejected like "CWX".
INSTANTIATE_TEST_SUITE_P(
    Probe, Cli,
    ::testing::Values(CliCase{"missing_input_pair",
                              {},
                              {"a.swf", "b.swf"},
                              1,
                              "",
                              "Error while opening: No such file or directory : a.swf\n",
                              {{"b.swf", std::nullopt}}},
                      CliCase{"missing_input_toggle",
                              {},
                              {"a.swf"},
                              1,
                              "",
                              "Error while opening: No such file or directory : a.swf\n",
                              {{"a.swf", std::nullopt}}},
                      CliCase{"empty_input",
                              {{"a.swf", {}}},
                              {"a.swf", "b.swf"},
                              1,
                              "",
                              "Header error\n",
                              {{"b.swf", std::nullopt}}},
                      CliCase{"seven_bytes",
                              {{"a.swf", seven}},
                              {"a.swf"},
                              1,
                              "",
                              "Header error\n",
                              {{"a.swf", seven}}},
                      CliCase{"eight_bytes_is_a_movie",
                              {{"a.swf", fws_file({})}},
                              {"a.swf"},
                              0,
                              compress_out({}),
                              "",
                              {{"a.swf", cws_file({})}}},
                      CliCase{"lower_case_signature",
                              {{"a.swf", with_header("fws", 10, 1008, body)}},
                              {"a.swf", "b.swf"},
                              1,
                              "",
                              "Not a flash file.\n",
                              {{"b.swf", std::nullopt}}},
                      CliCase{"cwx_signature",
                              {{"a.swf", with_header("CWX", 10, 1008, body)}},
                              {"a.swf"},
                              1,
                              "",
                              "Not a flash file.\n",
                              {{"a.swf", with_header("CWX", 10, 1008, body)}}},
                      CliCase{"text_file",
                              {{"a.swf", other}},
                              {"-r", "a.swf", "b.swf"},
                              1,
                              "",
                              "Not a flash file.\n",
                              {{"b.swf", std::nullopt}}},
                      // A pseudo file is no regular file, and is never read.
                      CliCase{"pseudo_file",
                              {},
                              {"/proc/self/mem", "b.swf"},
                              1,
                              "",
                              "Error while opening: Illegal seek : /proc/self/mem\n",
                              {{"b.swf", std::nullopt}}}),
    RowName());

// The input is a real movie here, but its form does not fit the direction asked for. "-0" behaves
// as a decompression and gets the message of "-d". The last row expects the same words with
// another outcome: in the recompress form the file already has the wanted form, so the text goes
// to standard output, the status is 0 and the file keeps its bytes.
INSTANTIATE_TEST_SUITE_P(Dispatch, Cli,
                         ::testing::Values(CliCase{"pair_compress_on_compressed",
                                                   {{"a.swf", cws}},
                                                   {"a.swf", "b.swf"},
                                                   1,
                                                   "",
                                                   "Not a uncompressed flash file\n",
                                                   {{"b.swf", std::nullopt}}},
                                           CliCase{"pair_decompress_on_uncompressed",
                                                   {{"a.swf", fws}},
                                                   {"-d", "a.swf", "b.swf"},
                                                   1,
                                                   "",
                                                   "Not a compressed flash file\n",
                                                   {{"b.swf", std::nullopt}}},
                                           CliCase{"pair_zero_on_uncompressed",
                                                   {{"a.swf", fws}},
                                                   {"-0", "a.swf", "b.swf"},
                                                   1,
                                                   "",
                                                   "Not a compressed flash file\n",
                                                   {{"b.swf", std::nullopt}}},
                                           CliCase{"recompress_uncompressed_to_uncompressed",
                                                   {{"a.swf", fws}},
                                                   {"-r", "-d", "a.swf"},
                                                   0,
                                                   "Not a compressed flash file\n",
                                                   "",
                                                   {{"a.swf", fws}}}),
                         RowName());

// A file without any write permission may not be replaced, even by the superuser, unless forced.
struct ReadOnlyCase {
    const char *name;
    // Each row works on the same two read-only files, a.swf and b.swf, so these arguments are all
    // that selects the form and whether it is forced.
    std::vector<std::string> args;
    // The file that the run would replace: b.swf in the pair form, a.swf itself in the in-place
    // forms. The error message must name this file.
    const char *output;
    // Also selects the checks: 1 means refused with the old bytes kept, anything else means
    // replaced.
    int status;
};

// Has its own case type because CliCase can neither set the permission bits of a file nor check
// them afterwards.
class ReadOnly : public Sandbox, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnly, RefusedUnlessForced) {
    const ReadOnlyCase &c = GetParam();
    // The input is read-only in the pair rows too. Reading it is no obstacle, so the message there
    // must name b.swf and not a.swf.
    put("a.swf", fws, 0444);
    put("b.swf", other, 0444);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    // The conversion to std::string matters: comparing the char pointer with a literal would
    // compare addresses, not text.
    const Bytes &before = std::string(c.output) == "a.swf" ? fws : other;
    if (c.status == 1) {
        EXPECT_EQ(r.err, "File checking: Permission denied : " + std::string(c.output) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get(c.output), before);
    } else {
        EXPECT_EQ(r.err, "");
        // The same bytes are expected from both forced rows: recompressing an uncompressed movie
        // with "-rf" gives the level 9 file that the pair form gives.
        EXPECT_EQ(get(c.output), cws);
        EXPECT_EQ(mode_of(c.output), 0444) << "a replaced file keeps its permission bits";
    }
}

// The toggle has no forced partner, since "-f a.swf" is a usage error; "-rf" is how a single
// read-only file is replaced.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadOnly,
    ::testing::Values(ReadOnlyCase{"pair", {"a.swf", "b.swf"}, "b.swf", 1},
                      ReadOnlyCase{"pair_forced", {"-f", "a.swf", "b.swf"}, "b.swf", 0},
                      ReadOnlyCase{"toggle", {"a.swf"}, "a.swf", 1},
                      ReadOnlyCase{"single_recompress", {"-r", "a.swf"}, "a.swf", 1},
                      ReadOnlyCase{"single_recompress_forced", {"-rf", "a.swf"}, "a.swf", 0}),
    RowName());

} // namespace

namespace {

// Turns the bytes of a file into a string, so that the sources and documents read below can be
// searched with std::string's own functions.
std::string text_of(const std::string &path) {
    Bytes bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Whether `text` names `option` as a word of its own; "-2" to "-8" are named by "-1 ... -9".
bool names(std::string text, const std::string &option) {
    // Punctuation becomes spaces so that "-t, --test" falls into two words and "--at=N" yields
    // "--at". The text is taken by value because it is rewritten here.
    for (char &c : text) {
        if (c == ',' || c == '\'' || c == '"' || c == '\n' || c == '\t' || c == '=') {
            c = ' ';
        }
    }
    // Runs of spaces shrink to one, because the search for the range "-1 ... -9" below expects
    // single spaces. Erasing one space at a time ends when no pair is left.
    for (size_t at; (at = text.find("  ")) != std::string::npos;) {
        text.erase(at, 1);
    }
    // The documents give the ends of the range alone. "-5" therefore counts as named when the
    // range is there, while "-1" and "-9" are found as words by the search below.
    if (option.size() == 2 && option[1] >= '2' && option[1] <= '8' &&
        text.find("-1 ... -9") != std::string::npos) {
        return true;
    }
    // The spaces around the option keep "-t" from being found inside "--test"; those around the
    // text let its first and last word match as well.
    return (" " + text + " ").find(" " + option + " ") != std::string::npos;
}

// Every option that the parser takes, found by trying each letter and digit and each long option
// of its table, is named in --help's options, in an item of the manual page and in the list that
// the completion offers.
TEST_F(Sandbox, EveryOptionIsDocumented) {
    // Collects the options from two sources, single letters by trial and long ones from the
    // parser's table, and is then held against each of the three documents.
    std::vector<std::string> taken;
    const std::string candidates = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : candidates) {
        std::string option = std::string("-") + c;
        // An option given alone may fail for other reasons, such as a missing file name. Only the
        // words "invalid option" show that the parser does not know the letter.
        if (run({option}).err.find("invalid option") == std::string::npos) {
            taken.push_back(option);
        }
    }
    // Long names cannot be found by trying letters, so they are read from the parser's source. The
    // test thus needs the source tree when it runs, not just the built tool.
    const std::string source = text_of(std::string(SWFCONV_SOURCE_DIR) + "/front/options.cpp");
    const std::string marker = "{\"";
    size_t longs = 0;
    // Each opening brace followed by a quote may start a table entry. For {"help", no_argument,
    // the name starts at at + 2 and is end - at - 2 = 4 characters long, which gives "--help".
    for (size_t at = source.find(marker); at != std::string::npos;
         at = source.find(marker, at + 1)) {
        size_t end = source.find('"', at + 2);
        // The lengths 21 and 15 are those of the two literals, closing quote and commas included,
        // and must change with them. Other braced strings in the source match neither and are
        // skipped. The match depends on the spacing of the table, so entries laid out differently
        // would be passed over.
        bool takes_value = source.compare(end, 21, "\", required_argument,") == 0;
        if (source.compare(end, 15, "\", no_argument,") != 0 && !takes_value) {
            continue;
        }
        std::string option = "--" + source.substr(at + 2, end - at - 2);
        EXPECT_EQ(run({takes_value ? option + "=1" : option}).err.find("invalid option"),
                  std::string::npos)
            << option;
        taken.push_back(option);
        longs++;
    }
    // These lower limits keep the test from passing on nothing: if the table moved or its layout
    // changed, the lists would be short or empty and the loop at the end would have little to
    // compare.
    EXPECT_GE(longs, 7U) << "the table of long options was not found";
    EXPECT_GE(taken.size(), 18U + longs);

    const std::string help = run({"--help"}).out;
    // Text before the heading does not count, so an option mentioned there still needs its place
    // in the list. Without the heading substr throws and the test fails.
    const std::string options = help.substr(help.find("Options:\n"));
    // The manual page's items: the line after each ".TP", without its escapes.
    std::string items;
    const std::string page = text_of(std::string(SWFCONV_SOURCE_DIR) + "/doc/swfconv.1");
    for (size_t at = page.find(".TP\n"); at != std::string::npos; at = page.find(".TP\n", at + 1)) {
        // Skips the four characters of ".TP" and its newline to reach the line that holds the
        // item's tag. An option mentioned just in running text is therefore not taken for
        // documented.
        size_t start = at + 4;
        items += page.substr(start, page.find('\n', start) - start) + "\n";
    }
    // The manual page writes an option's hyphen as a backslash and a hyphen, which would never
    // match "-t". Other escapes stay, so one that touches the option, such as a font change
    // directly before it, would become part of the word and hide it.
    for (size_t at; (at = items.find("\\-")) != std::string::npos;) {
        items.replace(at, 2, "-");
    }
    const std::string completion =
        text_of(std::string(SWFCONV_SOURCE_DIR) + "/doc/swfconv.bash-completion");
    // Starts at the first word list of the completion script; the check below ends it before the
    // argument that holds the word being completed, so options used elsewhere in the script do not
    // count.
    const std::string offered = completion.substr(completion.find("compgen -W"));
    // The checks are EXPECTs, so one run reports each option that is missing and from which
    // document, instead of stopping at the first.
    for (const std::string &option : taken) {
        EXPECT_TRUE(names(options, option)) << option << " is not in --help";
        EXPECT_TRUE(names(items, option)) << option << " has no item in the manual page";
        EXPECT_TRUE(names(offered.substr(0, offered.find("-- \"$cur\"")), option))
            << option << " is not offered by the completion";
    }
}

} // namespace

namespace {

// Every reason that a usage error gives, once each, with its exact line and the usage text after.
TEST_F(Sandbox, EveryUsageErrorSaysWhy) {
    // The input exists and is a proper movie, so an error in a row comes from its command line and
    // not from a missing or unreadable file.
    put("a.swf", fws);
    // Hides the constant of the same name above. That one is the whole expected output; this is
    // the reason alone, which usage_error completes with the usage text.
    const std::string in_place_options =
        "the in-place form takes no options: use -r, as in swfconv -r -d FILE (or swfconv -r -f "
        "FILE for a read-only file)";
    // The pairs hold the arguments and the whole of standard error. The row that starts with empty
    // braces is a call without arguments. Rows that depend on the number of files differ in that
    // alone: "--at=5" with one file lacks a second one, whereas "--stdout" with two has one too
    // many.
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-d", "a.swf"}, usage_error(in_place_options)},
             {{"-f", "a.swf"}, usage_error(in_place_options)},
             {{"a.swf", "--"}, usage_error("the in-place form takes one file and nothing else")},
             {{"-c", "-z", "a.swf", "b.swf"},
              usage_error(
                  "give one direction: -c, -d or -z (to write on standard output: --stdout)")},
             {{}, usage_error("no file named")},
             {{"a.swf", "b.swf", "c.swf"}, usage_error("too many files (one or two)")},
             {{"-t", "-9", "a.swf"}, cannot_with("-9", "-t")},
             {{"-v", "a.swf"}, needs("-v", "-t")},
             {{"--json", "a.swf"}, needs("--json", "-l")},
             {{"--at=5", "a.swf"}, needs("--at", "two files or --stdout")},
             {{"--at=x", "a.swf", "b.swf"},
              usage_error("--at needs a number of bytes in one word, as in --at=4096")},
             {{"--smallest", "--smallest", "a.swf", "b.swf"},
              usage_error("--smallest is given twice")},
             {{"--stdout", "a.swf", "b.swf"}, usage_error("--stdout takes one file")},
             {{"-q", "a.swf"}, "swfconv: invalid option -- q\n" + usage_text()},
             {{"--hel"}, "swfconv: unrecognized option '--hel'\n" + usage_text()}}) {
        RunResult r = run(args);
        // The call without arguments has no args[0] to print, and indexing an empty vector is
        // undefined, hence the test in each message.
        EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.err, expected) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
