// Projectors: the player with the movie appended, for Windows (a trailer at the end) and Linux
// (the length and magic after the ELF's own data). Their movie is read wherever a movie is read,
// converted in the pair form, and never rewritten in place.
#include "harness.h"

#include <nlohmann/json.hpp>

namespace {

using ::operator<<;
using Json = nlohmann::ordered_json;

const Bytes body = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0} +
                   swf_tag(2, make_body(20000, 23)) + swf_tag(1, {}) + swf_tag(0, {});

Bytes le(uint64_t value, size_t bytes) {
    Bytes out;
    for (size_t i = 0; i < bytes; i++) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    return out;
}

const Bytes magic = {0x56, 0x34, 0x12, 0xFA};

Bytes windows(const Bytes &movie) {
    return bytes_of("MZ a stub of the player") + movie + magic + le(movie.size(), 4);
}

// A real 64-bit player, as the machine has them.
Bytes linux64(const Bytes &movie) {
    return read_bytes("/bin/true") + le(movie.size(), 8) + magic + Bytes{0xFF, 0xFF, 0xFF, 0xFF} +
           movie;
}

// The smallest 32-bit ELF: its header, one loadable segment that covers 100 bytes of code.
Bytes linux32(const Bytes &movie) {
    Bytes elf = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    elf.resize(16, 0);
    elf = elf + le(2, 2) + le(3, 2) + le(1, 4) + le(0x8048000, 4) + le(52, 4) + le(0, 4) +
          le(0, 4) + le(52, 2) + le(32, 2) + le(1, 2) + le(40, 2) + le(0, 2) + le(0, 2);
    elf = elf + le(1, 4) + le(0, 4) + le(0x8048000, 4) + le(0x8048000, 4) + le(184, 4) +
          le(184, 4) + le(5, 4) + le(0x1000, 4);
    elf.resize(184, 0x90);
    return elf + le(movie.size(), 4) + magic + movie;
}

// A 32-bit ELF whose segment takes more memory than it takes of the file (its .bss), with a
// section table that names the .bss, which takes no bytes of the file: the movie follows what
// the file holds, not what the memory holds.
Bytes linux32_bss(const Bytes &movie) {
    Bytes elf = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    elf.resize(16, 0);
    elf = elf + le(2, 2) + le(3, 2) + le(1, 4) + le(0x8048000, 4) + le(52, 4) + le(184, 4) +
          le(0, 4) + le(52, 2) + le(32, 2) + le(1, 2) + le(40, 2) + le(2, 2) + le(0, 2);
    elf = elf + le(1, 4) + le(0, 4) + le(0x8048000, 4) + le(0x8048000, 4) + le(184, 4) +
          le(0x100000, 4) + le(6, 4) + le(0x1000, 4);
    elf.resize(184, 0x90);
    elf.resize(184 + 40, 0);
    elf = elf + le(0, 4) + le(8, 4) + le(3, 4) + le(0x8049000, 4) + le(184, 4) + le(0x100000, 4) +
          Bytes(16, 0);
    return elf + le(movie.size(), 4) + magic + movie;
}

struct Movie {
    const char *name;
    Bytes bytes;
};

const Movie movies[] = {
    {"fws", fws_file(body, 13)}, {"cws", cws_file(body, 9, 13)}, {"zws", zws_file(body, 9, 13)}};

struct ProjectorCase {
    const char *name;
    Bytes (*wrap)(const Bytes &);
    const char *container;
    const char *mark;
};

class Projector : public Sandbox, public ::testing::WithParamInterface<ProjectorCase> {};

TEST_P(Projector, ItsMovieIsReadAndConverted) {
    const ProjectorCase &c = GetParam();
    for (const Movie &m : movies) {
        SCOPED_TRACE(m.name);
        const Bytes game = c.wrap(m.bytes);
        put("game", game);
        put("bare.swf", m.bytes);
        RunResult r = run({"-tv", "game"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "game: OK\n");

        r = run({"-l", "--json", "game"});
        EXPECT_EQ(r.status, 0) << r.err;
        Json record = Json::parse(r.out);
        EXPECT_EQ(record["container"], c.container);
        size_t offset = std::string(c.container) == "windows projector"
                            ? game.size() - 8 - m.bytes.size()
                            : game.size() - m.bytes.size();
        EXPECT_EQ(record["offset"], offset);
        EXPECT_EQ(record["form"], std::string(m.name) == "fws"   ? "FWS"
                                  : std::string(m.name) == "cws" ? "CWS"
                                                                 : "ZWS");
        EXPECT_EQ(record["file_size"], game.size());
        EXPECT_EQ(record["movie_length"], body.size() + 8);
        EXPECT_EQ(record["trailing_bytes"], 0);
        r = run({"-l", "game"});
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 8),
                  std::string(c.mark) + ":" + std::string(record["form"]) + " ")
            << r.out;

        // The pair form converts the movie as if it were the file.
        for (const std::vector<std::string> &how : std::vector<std::vector<std::string>>{
                 {"-d"}, {"-z"}, {"-r", "-5"}, {"-r", "-d"}, {"-c"}}) {
            std::vector<std::string> from_game = how;
            from_game.insert(from_game.end(), {"game", "out.swf"});
            std::vector<std::string> from_bare = how;
            from_bare.insert(from_bare.end(), {"bare.swf", "expected.swf"});
            RunResult expected = run(from_bare);
            RunResult got = run(from_game);
            EXPECT_EQ(got.status, expected.status) << how[0] << ": " << got.err;
            EXPECT_EQ(got.err, expected.err) << how[0];
            if (expected.status == 0) {
                EXPECT_EQ(get("out.swf"), get("expected.swf")) << how[0];
            }
            unlink(path("out.swf").c_str());
            unlink(path("expected.swf").c_str());
        }

        // --extract writes the stored movie exactly.
        r = run({"--extract", "game", "out.swf"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get("out.swf"), m.bytes);
        unlink(path("out.swf").c_str());

        // In place, a projector is no movie, and stays as it is.
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"game"}, {"-r", "game"}}) {
            r = run(args);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.err, "Not a flash file.\n");
            EXPECT_EQ(get("game"), game);
            EXPECT_TRUE(leftovers().empty());
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Containers, Projector,
    ::testing::Values(
        ProjectorCase{"windows", windows, "windows projector", "EXE"},
        ProjectorCase{"linux_64", linux64, "linux projector", "ELF"},
        ProjectorCase{"linux_32", linux32, "linux projector", "ELF"},
        ProjectorCase{"linux_32_bss", linux32_bss, "linux projector", "ELF"}),
    RowName());
// clang-format on

// What only looks like a projector is no movie; a projector's damaged movie has its own error.
TEST_F(Sandbox, NotQuiteProjectors) {
    const Bytes cws = cws_file(body);
    Bytes too_long = bytes_of("MZ stub") + cws + magic + le(cws.size() + 100, 4);
    Bytes before_text = bytes_of("MZ stub") + bytes_of("no movie here") + magic + le(13, 4);
    Bytes corrupt_movie = cws;
    corrupt_movie[30] ^= 0xFF;
    put("too_long", too_long);
    put("before_text", before_text);
    put("corrupt", windows(corrupt_movie));
    RunResult r = run({"-t", "too_long", "before_text"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "too_long: not an SWF file\nbefore_text: not an SWF file\n");
    r = run({"-t", "corrupt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("corrupt: corrupt zlib data: ", 0), 0U) << r.err;
    r = run({"-d", "too_long", "out.swf"});
    EXPECT_EQ(r.err, "Not a flash file.\n");
    EXPECT_FALSE(exists("out.swf"));
}

// A projector whose compressed movie is followed by other bytes within what its trailer gives:
// --extract writes the movie's own bytes, cut where its data ends.
TEST_F(Sandbox, ExtractCutsWhereTheDataEnds) {
    const Bytes cws = movies[1].bytes;
    const Bytes held = cws + bytes_of("the player's own bytes after the movie");
    put("game", bytes_of("MZ a stub of the player") + held + magic + le(held.size(), 4));
    RunResult r = run({"--extract", "game", "out.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.swf"), cws);
}

// A movie at a chosen offset of another file: converted and extracted with the extent of its own
// data, whatever follows it.
TEST_F(Sandbox, MovieAtAnOffset) {
    const Bytes cws = cws_file(body);
    const Bytes fws = fws_file(body);
    const Bytes zws = zws_file(body, 9, 13);
    const Bytes noise = random_bytes(5000, 3);
    const Bytes file = noise + cws + noise + fws + noise + zws + noise;
    put("dump.bin", file);
    put("bare.swf", cws);
    const size_t at_cws = noise.size();
    const size_t at_fws = at_cws + cws.size() + noise.size();
    const size_t at_zws = at_fws + fws.size() + noise.size();
    for (const auto &[at, movie] :
         std::vector<std::pair<size_t, Bytes>>{{at_cws, cws}, {at_fws, fws}, {at_zws, zws}}) {
        const std::string offset = "--at=" + std::to_string(at);
        RunResult r = run({"--extract", offset, "dump.bin", "out.swf"});
        EXPECT_EQ(r.status, 0) << offset << ": " << r.err;
        EXPECT_EQ(get("out.swf"), movie) << offset;
        unlink(path("out.swf").c_str());
    }
    // A conversion of the movie at the offset gives what the bare movie gives, without a word on
    // the bytes that follow it.
    RunResult expected = run({"-d", "bare.swf", "expected.swf"});
    RunResult r = run({"-d", "--at=" + std::to_string(at_cws), "dump.bin", "out.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(get("out.swf"), get("expected.swf"));
    unlink(path("out.swf").c_str());

    for (const size_t at : {size_t{0}, at_cws + 1, file.size(), file.size() + 100}) {
        r = run({"-d", "--at=" + std::to_string(at), "dump.bin", "none.swf"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "No SWF movie at byte " + std::to_string(at) + "\n");
        EXPECT_FALSE(exists("none.swf"));
    }
    // A damaged movie there gets the converter's own message.
    Bytes damaged = file;
    damaged[at_cws + 30] ^= 0xFF;
    put("damaged.bin", damaged);
    r = run({"--extract", "--at=" + std::to_string(at_cws), "damaged.bin", "out.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error while decompressing: -3 : ", 0), 0U) << r.err;
    EXPECT_FALSE(exists("out.swf"));
    EXPECT_TRUE(leftovers().empty());
}

// --extract and --at stand only in the pair form, --extract with no direction, level or -r, and
// --at only as one word of digits.
TEST_F(Sandbox, ExtractAndAtUsageErrors) {
    put("a.swf", cws_file(body));
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--extract", "-d", "a.swf", "b.swf"}, cannot_with("--extract", "-d")},
             {{"--extract", "-c", "a.swf", "b.swf"}, cannot_with("--extract", "-c")},
             {{"--extract", "-5", "a.swf", "b.swf"}, cannot_with("--extract", "-5")},
             {{"--extract", "-r", "a.swf", "b.swf"}, cannot_with("--extract", "-r")},
             {{"--extract", "--smallest", "a.swf", "b.swf"},
              cannot_with("--extract", "--smallest")},
             {{"--extract", "a.swf"}, needs("--extract", "two files or --stdout")},
             {{"--at=0", "a.swf"}, needs("--at", "two files or --stdout")},
             {{"--at", "0", "a.swf", "b.swf"},
              usage_error("--at needs a number of bytes in one word, as in --at=4096")},
             {{"--at=", "a.swf", "b.swf"},
              usage_error("--at needs a number of bytes in one word, as in --at=4096")},
             {{"--at=12x", "a.swf", "b.swf"},
              usage_error("--at needs a number of bytes in one word, as in --at=4096")},
             {{"--at=-1", "a.swf", "b.swf"},
              usage_error("--at needs a number of bytes in one word, as in --at=4096")},
             {{"-t", "--at=0", "a.swf"}, cannot_with("--at", "-t")},
             {{"-l", "--extract", "a.swf"}, cannot_with("--extract", "-l")}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, expected) << args[0] << " " << args[1];
        EXPECT_FALSE(exists("b.swf"));
    }
    RunResult r = run({"--a=0", "a.swf", "b.swf"});
    EXPECT_EQ(r.err, "swfconv: unrecognized option '--a=0'\n" + usage_text());
}

} // namespace

namespace {

// A DefineBinaryData tag holding `data`: its id, four reserved bytes, then the data.
Bytes binary_data(const Bytes &data) {
    return swf_tag(87, Bytes{1, 0, 0, 0, 0, 0} + data, true);
}

// Movies among random bytes: one inside another's DefineBinaryData tag, beside a truncated one
// and a false signature; the scan finds every real movie at its offset, and nothing else, and
// --extract --at gets each out byte for byte.
TEST_F(Sandbox, ScanFindsTheMoviesInsideAFile) {
    const Bytes frame = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0};
    const Bytes inner = cws_file(frame + swf_tag(1, {}) + swf_tag(0, {}), 9, 10);
    const Bytes outer = fws_file(frame + binary_data(inner) + swf_tag(1, {}) + swf_tag(0, {}));
    const Bytes first = cws_file(body);
    const Bytes last = zws_file(body, 9, 13);
    const Bytes truncated = cut(cws_file(body), 200);
    const Bytes noise = random_bytes(3000, 11);
    std::vector<std::pair<size_t, Bytes>> movies;
    Bytes file = noise;
    movies.emplace_back(file.size(), first);
    file = file + first + noise;
    movies.emplace_back(file.size(), outer);
    movies.emplace_back(file.size() + 8 + frame.size() + 6 + 6, inner);
    file = file + outer + noise + truncated + noise + bytes_of("FWS\x05 not a movie") + noise;
    movies.emplace_back(file.size(), last);
    file = file + last + noise;
    put("dump.bin", file);

    RunResult r = run({"-tv", "--scan", "dump.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const auto &[at, movie] : movies) {
        expected += "dump.bin@" + std::to_string(at) + ": OK\n";
    }
    EXPECT_EQ(r.out, expected);

    r = run({"-l", "--json", "--scan", "dump.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t line = 0;
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos;
         start = end + 1, line++) {
        ASSERT_LT(line, movies.size());
        Json record = Json::parse(r.out.substr(start, end - start));
        EXPECT_EQ(record["file"], "dump.bin");
        EXPECT_EQ(record["offset"], movies[line].first);
        EXPECT_EQ(record["container"], "embedded");
        EXPECT_EQ(record["file_size"], file.size());
        EXPECT_EQ(record["warnings"], Json::array());
    }
    EXPECT_EQ(line, movies.size());

    for (const auto &[at, movie] : movies) {
        r = run({"--extract", "--at=" + std::to_string(at), "dump.bin", "out.swf"});
        EXPECT_EQ(r.status, 0) << at << ": " << r.err;
        EXPECT_EQ(get("out.swf"), movie) << at;
        unlink(path("out.swf").c_str());
    }

    put("none.bin", noise + truncated + noise);
    r = run({"-t", "--scan", "none.bin", "dump.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "none.bin: no SWF movie found\n");

    // From a stream too, copied first.
    RunOptions opts;
    opts.stdin_pipe = std::string(file.begin(), file.end());
    r = run({"-t", "-v", "--scan", "-"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(movies.size()));
    EXPECT_TRUE(leftovers().empty());

    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--scan", "dump.bin"}, {"--scan", "-d", "dump.bin", "out.swf"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, needs("--scan", "-t or -l"));
    }
}

} // namespace
