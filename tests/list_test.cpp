// "-l": the table and the JSON records, read as "-t" reads, with the facts that a file with an
// error still has.
#include "harness.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ::operator<<;
using Json = nlohmann::ordered_json;

const Bytes end_tag = swf_tag(0, {});
const Bytes show_frame = swf_tag(1, {});

// A 547 x 400 twips stage (27.35 x 20 pixels) at 30.97 frames a second (30 + 248/256), 7 frames,
// with FileAttributes whose first byte is `attributes` (none when negative), a shape, a frame
// and the End tag.
Bytes movie_body(int attributes = -1) {
    Bytes body = swf_rect(11, 0, 547, 0, 400) + Bytes{248, 30, 7, 0};
    if (attributes >= 0) {
        body = body + swf_tag(69, {static_cast<unsigned char>(attributes), 0, 0, 0});
    }
    return body + swf_tag(2, make_body(2000, 91)) + show_frame + end_tag;
}

const Bytes body = movie_body(0x08);
const size_t movie = body.size() + 8;

// The keys of every record, in their order.
const std::vector<std::string> keys = {
    "file",          "form",        "version",      "file_size",   "declared_length",
    "movie_length",  "width",       "height",       "frame_rate",  "frame_count",
    "actionscript3", "use_network", "has_metadata", "lzma_length", "trailing_bytes",
    "after_end",     "warnings",    "error",        "container",   "offset",
    "tag_count",     "abc_tags",    "action_tags",  "sha256",      "movie_sha256",
    "member"};

Json parse(const std::string &line) {
    Json record = Json::parse(line, nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << line;
    std::vector<std::string> seen;
    for (const auto &item : record.items()) {
        seen.push_back(item.key());
    }
    EXPECT_EQ(seen, keys) << line;
    return record;
}

// A file and what its record must say: `expect` holds the keys that matter for the row.
struct ListCase {
    const char *name;
    Bytes file;
    int status;
    std::string expect;
};

class List : public Sandbox, public ::testing::WithParamInterface<ListCase> {};

TEST_P(List, RecordsWhatTheMovieIs) {
    const ListCase &c = GetParam();
    put("a.swf", c.file);
    RunResult r = run({"-l", "--json", "a.swf"});
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    Json record = parse(r.out);
    Json expect = Json::parse(c.expect);
    EXPECT_EQ(record["file"], "a.swf");
    for (const auto &item : expect.items()) {
        EXPECT_EQ(record[item.key()], item.value()) << item.key();
    }
    // The same file in the table: a line only without an error, after its warnings.
    RunResult table = run({"-l", "a.swf"});
    EXPECT_EQ(table.status, c.status);
    EXPECT_EQ(table.err, r.err);
    if (c.status == 1) {
        EXPECT_EQ(table.out, "");
    }
}

const Bytes cws = cws_file(body);
const Bytes zws = zws_file(body);

const Bytes frame = swf_rect(11, 0, 547, 0, 400) + Bytes{248, 30, 7, 0};
// Tags whose bodies take the most of the short form's length field, and the first that needs the
// long form.
const Bytes short_tags =
    frame + swf_tag(2, make_body(62, 3)) + swf_tag(2, make_body(63, 4)) + end_tag;
// The End tag's header split between the first and the second piece of 65536 bytes after the
// header, as the movie is read or decoded.
const Bytes split_tag =
    frame + swf_tag(2, make_body(65536 - frame.size() - 6 - 1, 5), true) + end_tag;
// Code of both kinds: DoABC tags, and actions at the top level and inside a sprite (its id and
// frame count, then its own tags to its End tag).
Bytes sprite(const Bytes &tags) {
    return swf_tag(39, Bytes{1, 0, 1, 0} + tags);
}
const Bytes abc = frame + swf_tag(82, make_body(40, 6)) + swf_tag(72, make_body(30, 7)) +
                  swf_tag(1, {}) + end_tag;
const Bytes actions = frame + swf_tag(12, {0}) +
                      sprite(swf_tag(12, {0}) + swf_tag(59, {1, 0, 0}) + swf_tag(1, {}) + end_tag) +
                      swf_tag(1, {}) + end_tag;
// A sprite whose last tag says it is longer than the sprite: it is not counted, and the movie
// goes on after the sprite's length.
const Bytes cut_sprite = frame +
                         sprite(swf_tag(12, {0}) + cut(swf_tag(12, make_body(100, 8)), 20)) +
                         swf_tag(12, {0}) + end_tag;
// A sprite whose id has 0x3F in its low bits: its four head bytes are no tag header.
const Bytes sprite_63 =
    frame + swf_tag(39, Bytes{0x3F, 0, 1, 0} + swf_tag(12, {0}) + swf_tag(1, {}) + end_tag) +
    swf_tag(1, {}) + end_tag;
const Bytes two_attributes =
    frame + swf_tag(69, {0x08, 0, 0, 0}) + swf_tag(69, {0x11, 0, 0, 0}) + end_tag;
const std::string whole = R"("movie_length":)" + std::to_string(movie) +
                          R"(,"width":27.35,"height":20,"frame_rate":30.96875,"frame_count":7)";
const std::string no_movie =
    R"("movie_length":null,"width":null,"height":null,"frame_rate":null,"frame_count":null,"actionscript3":null,"use_network":null,"has_metadata":null,"trailing_bytes":null,"after_end":null)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, List,
    ::testing::Values(
        ListCase{"uncompressed", fws_file(body), 0, "{\"form\":\"FWS\",\"version\":10,\"file_size\":" + std::to_string(movie) + ",\"declared_length\":" + std::to_string(movie) + "," + whole + R"(,"actionscript3":true,"use_network":false,"has_metadata":false,"lzma_length":null,"trailing_bytes":0,"after_end":0,"warnings":[],"error":null})"},
        ListCase{"zlib", cws, 0, "{\"form\":\"CWS\",\"file_size\":" + std::to_string(cws.size()) + "," + whole + R"(,"lzma_length":null,"trailing_bytes":0})"},
        ListCase{"lzma", zws, 0, "{\"form\":\"ZWS\",\"version\":13,\"file_size\":" + std::to_string(zws.size()) + ",\"lzma_length\":" + std::to_string(zws.size() - 17) + "," + whole + "}"},
        ListCase{"use_network_alone", fws_file(movie_body(0x01)), 0, R"({"actionscript3":false,"use_network":true,"has_metadata":false})"},
        ListCase{"has_metadata_alone", fws_file(movie_body(0x10)), 0, R"({"actionscript3":false,"use_network":false,"has_metadata":true})"},
        ListCase{"no_file_attributes", fws_file(movie_body()), 0, R"({"actionscript3":null,"use_network":null,"has_metadata":null})"},
        ListCase{"warnings", cws_file(body, 9, 5, 100) + bytes_of("xy"), 2, "{\"declared_length\":100,\"trailing_bytes\":2,\"warnings\":[\"CWS needs SWF version 6 or later\",\"the header gives 100 bytes; the movie is " + std::to_string(movie) + " bytes\",\"2 bytes after the compressed data\"]}"},
        ListCase{"no_end_tag", fws_file(cut(body, body.size() - 2)), 2, R"({"after_end":null,"warnings":["no End tag"]})"},
        ListCase{"bytes_after_the_end_tag", fws_file(body + bytes_of("abc")), 2, R"({"after_end":3})"},
        ListCase{"corrupt_data", cut(cws, cws.size() / 2), 1, "{\"form\":\"CWS\",\"version\":10,\"file_size\":" + std::to_string(cws.size() / 2) + ",\"declared_length\":" + std::to_string(movie) + "," + no_movie + R"(,"lzma_length":null,"warnings":[],"error":"truncated zlib data"})"},
        ListCase{"corrupt_lzma_keeps_its_length_field", cut(zws, 40), 1, "{\"form\":\"ZWS\",\"lzma_length\":" + std::to_string(zws.size() - 17) + "," + no_movie + R"(,"error":"truncated LZMA data"})"},
        ListCase{"movie_cut_in_a_tag", cws_file(cut(body, body.size() - 100)), 1, "{\"movie_length\":" + std::to_string(movie - 100) + R"(,"width":27.35,"frame_count":7,"actionscript3":true,"trailing_bytes":0,"after_end":null,"error":"truncated movie: the tag at byte )" + std::to_string(8 + 11 + 6) + R"( runs past the end"})"},
        ListCase{"file_attributes_cut", fws_file(cut(body, 11 + 2 + 3)), 1, R"({"frame_rate":30.96875,"actionscript3":null,"after_end":null})"},
        ListCase{"frame_header_cut", fws_file(cut(body, 4)), 1, R"({"movie_length":12,"width":null,"frame_rate":null,"frame_count":null,"trailing_bytes":0,"error":"truncated movie: the frame header ends early"})"},
        ListCase{"short_tags_62_and_63", fws_file(short_tags), 0, R"({"after_end":0,"frame_count":7,"error":null})"},
        ListCase{"tag_split_between_pieces", fws_file(split_tag), 0, R"({"after_end":0,"width":27.35,"error":null})"},
        ListCase{"tag_split_between_pieces_compressed", cws_file(split_tag), 0, R"({"after_end":0,"width":27.35,"error":null})"},
        ListCase{"negative_frame_corner", fws_file(swf_rect(15, -200, 11000, -100, 8000) + Bytes{0, 24, 10, 0} + end_tag), 0, R"({"width":560,"height":405,"frame_rate":24,"frame_count":10})"},
        ListCase{"rectangle_of_31_bit_fields", fws_file(swf_rect(31, -1000000000, 6000000, -20, 16843000) + Bytes{0, 24, 1, 0} + end_tag), 0, R"({"width":50300000,"height":842151,"frame_count":1})"},
        ListCase{"first_of_two_file_attributes", fws_file(two_attributes), 0, R"({"actionscript3":true,"use_network":false,"has_metadata":false})"},
        ListCase{"code_of_avm2", fws_file(abc), 0, R"({"tag_count":4,"abc_tags":2,"action_tags":0})"},
        ListCase{"actions_also_in_a_sprite", cws_file(actions), 0, R"({"tag_count":4,"abc_tags":0,"action_tags":3,"error":null})"},
        ListCase{"no_code", fws_file(body), 0, R"({"tag_count":4,"abc_tags":0,"action_tags":0})"},
        ListCase{"sprite_id_of_63", fws_file(sprite_63), 0, R"({"tag_count":3,"action_tags":1,"warnings":[],"error":null})"},
        ListCase{"sprite_cut_by_its_length", fws_file(cut_sprite), 0, R"({"tag_count":3,"action_tags":2,"warnings":[],"error":null})"},
        ListCase{"counts_of_a_movie_cut_in_a_tag", cws_file(cut(body, body.size() - 100)), 1, R"({"tag_count":null,"abc_tags":null,"action_tags":null})"},
        ListCase{"counts_of_a_movie_cut_in_its_frame_header", fws_file(cut(body, 4)), 1, R"({"tag_count":null,"abc_tags":null,"action_tags":null})"},
        ListCase{"counts_of_whole_tags_without_an_end_tag", fws_file(cut(abc, abc.size() - 2)), 2, R"({"tag_count":3,"abc_tags":2,"action_tags":0})"},
        ListCase{"counts_of_data_that_does_not_decode", cut(cws, cws.size() / 2), 1, R"({"tag_count":null,"abc_tags":null,"action_tags":null,"sha256":null,"movie_sha256":null,"member":null})"},
        ListCase{"not_a_movie", bytes_of("some text of 24 bytes.\n"), 1, R"({"form":null,"version":null,"file_size":23,"declared_length":null,"movie_length":null,"lzma_length":null,"error":"not an SWF file"})"}),
    RowName());
// clang-format on

std::string row(const std::string &form, const std::string &ver, const std::string &file,
                const std::string &movie_length, const std::string &ratio, const std::string &stage,
                const std::string &fps, const std::string &frames, const std::string &name) {
    char line[512];
    snprintf(line, sizeof line, "%-4s %3s %12s %12s %6s %13s %7s %7s  %s\n", form.c_str(),
             ver.c_str(), file.c_str(), movie_length.c_str(), ratio.c_str(), stage.c_str(),
             fps.c_str(), frames.c_str(), name.c_str());
    return line;
}

std::string ratio(size_t a, size_t b) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", static_cast<double>(a) / static_cast<double>(b));
    return text;
}

// Several files: the heading once, a line a good file, and the totals of those lines.
TEST_F(Sandbox, TableWithTotals) {
    put("a.swf", fws_file(body));
    put("b.swf", cws);
    put("c.swf", bytes_of("no movie"));
    put("d.swf", zws);
    RunResult r = run({"-l", "a.swf", "b.swf", "c.swf", "d.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "c.swf: not an SWF file\n");
    const std::string m = std::to_string(movie);
    EXPECT_EQ(r.out,
              row("Form", "Ver", "File", "Movie", "Ratio", "Stage", "FPS", "Frames", "Name") +
                  row("FWS", "10", m, m, "1.000", "27.35x20", "30.97", "7", "a.swf") +
                  row("CWS", "10", std::to_string(cws.size()), m, ratio(cws.size(), movie),
                      "27.35x20", "30.97", "7", "b.swf") +
                  row("ZWS", "13", std::to_string(zws.size()), m, ratio(zws.size(), movie),
                      "27.35x20", "30.97", "7", "d.swf") +
                  row("", "", std::to_string(movie + cws.size() + zws.size()),
                      std::to_string(3 * movie), ratio(movie + cws.size() + zws.size(), 3 * movie),
                      "", "", "", "total"));

    // One line has no totals, and no line has no heading either.
    r = run({"-l", "b.swf"});
    EXPECT_EQ(r.out,
              row("Form", "Ver", "File", "Movie", "Ratio", "Stage", "FPS", "Frames", "Name") +
                  row("CWS", "10", std::to_string(cws.size()), m, ratio(cws.size(), movie),
                      "27.35x20", "30.97", "7", "b.swf"));
    r = run({"-l", "c.swf", "missing.swf"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

std::vector<Json> records_of(const std::string &out) {
    std::vector<Json> records;
    size_t at = 0;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        records.push_back(parse(out.substr(at, end - at)));
    }
    return records;
}

// Standard input, a file that cannot be opened, a FIFO found by its name, and a worker killed on
// a stream: every file named gets one record, in order.
TEST_F(Sandbox, RecordsForEveryFile) {
    ASSERT_EQ(mkfifo(path("f.swf").c_str(), 0644), 0);
    RunOptions opts;
    int writer = hold_stdin(opts, cws + bytes_of("tail"));
    Running running = start({"-l", "--json", "-", "missing.swf", "f.swf", "-"}, opts);
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    close(writer);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    std::vector<Json> records = records_of(r.out);
    ASSERT_EQ(records.size(), 4U) << r.out;
    EXPECT_EQ(records[0]["file"], "-");
    EXPECT_EQ(records[0]["error"], "the check ended by signal 9 (Killed)");
    EXPECT_EQ(records[0]["form"], "CWS");
    EXPECT_EQ(records[0]["file_size"], nullptr);
    EXPECT_EQ(records[1]["error"], "No such file or directory");
    EXPECT_EQ(records[1]["file_size"], nullptr);
    EXPECT_EQ(records[2]["file"], "f.swf");
    EXPECT_EQ(records[2]["error"], "not a regular file");
    EXPECT_EQ(records[2]["form"], nullptr);
    EXPECT_EQ(records[3]["error"], "not an SWF file");
    EXPECT_EQ(records[3]["file_size"], 0);
}

// The parent alone prints: while its write of the first record is held by a full pipe, the
// worker goes on, and killed then, on a stream, it costs its own file's record only; no record is
// written twice.
TEST_F(Sandbox, WorkerKilledWhileTheParentWrites) {
    put("a.swf", fws_file(body));
    put("c.swf", cws);
    RunOptions opts;
    opts.hold_at_first_line = true;
    int writer = hold_stdin(opts);
    Running running = start({"-l", "--json", "a.swf", "-", "c.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running)) << "the parent does not write the records";
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    RunResult r = finish_program(running);
    close(writer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: the check ended by signal 9 (Killed)\n");
    std::vector<Json> records = records_of(r.out);
    ASSERT_EQ(records.size(), 3U) << r.out;
    EXPECT_EQ(records[0]["file"], "a.swf");
    EXPECT_EQ(records[0]["error"], nullptr);
    EXPECT_EQ(records[1]["file"], "-");
    EXPECT_EQ(records[2]["file"], "c.swf");
    EXPECT_EQ(records[2]["error"], nullptr);
}

// A worker killed while it waits for more of a stream: the stream's record has what was found
// before (its header's fields), and the files after it have theirs.
TEST_F(Sandbox, WorkerKilledWhileReadingAStream) {
    put("a.swf", fws_file(body));
    put("b.swf", cws);
    RunOptions opts;
    int writer = hold_stdin(opts, cut(cws, 20));
    Running running = start({"-l", "--json", "a.swf", "-", "b.swf"}, opts);
    // Once the first record is out, the worker is on the stream.
    wait_for_lines(running, 1);
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    RunResult r = finish_program(running);
    close(writer);
    EXPECT_EQ(r.status, 1);
    std::vector<Json> records = records_of(r.out);
    ASSERT_EQ(records.size(), 3U) << r.out;
    EXPECT_EQ(records[1]["file"], "-");
    EXPECT_EQ(records[1]["form"], "CWS");
    EXPECT_EQ(records[1]["version"], 10);
    EXPECT_EQ(records[1]["declared_length"], movie);
    EXPECT_EQ(records[1]["file_size"], nullptr);
    EXPECT_EQ(records[1]["movie_length"], nullptr);
    EXPECT_EQ(records[1]["error"], "the check ended by signal 9 (Killed)");
    EXPECT_EQ(records[2]["file"], "b.swf");
    EXPECT_EQ(records[2]["error"], nullptr);
}

// A pipe checked after a file in the same worker counts its own bytes only.
TEST_F(Sandbox, StreamAfterAFile) {
    put("a.swf", fws_file(body));
    RunOptions opts;
    opts.stdin_pipe = std::string(cws.begin(), cws.end()) + "tail";
    RunResult r = run({"-l", "--json", "a.swf", "-"}, opts);
    EXPECT_EQ(r.status, 2) << r.err;
    size_t end = r.out.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(parse(r.out.substr(end + 1))["file_size"], cws.size() + 4);
}

// A path that is not UTF-8 is written with replacement characters, never as broken JSON.
TEST_F(Sandbox, PathThatIsNotUtf8) {
    const std::string name = "bad\xff.swf";
    put(name, fws_file(body));
    RunResult r = run({"-l", "--json", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.out)["file"], "bad\xef\xbf\xbd.swf");
}

// "-l" stands with no conversion option, nor with "-t" or "-v"; "--json" only with "-l".
TEST_F(Sandbox, ListUsageErrors) {
    put("a.swf", fws_file(body));
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-l"}, usage_error("no file named")},
             {{"-l", "-t", "a.swf"}, cannot_with("-t", "-l")},
             {{"-lv", "a.swf"}, needs("-v", "-t")},
             {{"-l", "-c", "a.swf"}, cannot_with("-c", "-l")},
             {{"-l9", "a.swf"}, cannot_with("-9", "-l")},
             {{"-lf", "a.swf"}, cannot_with("-f", "-l")},
             {{"--json", "a.swf"}, needs("--json", "-l")},
             {{"-t", "--json", "a.swf"}, needs("--json", "-l")},
             {{"--json", "a.swf", "b.swf"}, needs("--json", "-l")}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, expected) << args[0];
        EXPECT_EQ(r.out, "");
    }
    RunResult r = run({"--js", "-l", "a.swf"});
    EXPECT_EQ(r.err, "swfconv: unrecognized option '--js'\n" + usage_text());
    r = run({"--list", "--json", "a.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.out)["form"], "FWS");
}

} // namespace
