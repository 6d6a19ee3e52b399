// --hash: the SHA-256 of each file's stored bytes, and of its movie as an uncompressed file, the
// same for every form of one movie.
#include "harness.h"

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::string sha256_of(const Bytes &bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    uint8_t sum[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof sum, sum);
    std::string hex;
    for (uint8_t b : sum) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

const Bytes body = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0} +
                   swf_tag(2, make_body(30000, 29)) + swf_tag(1, {}) + swf_tag(0, {});

class Hash : public Sandbox {
  protected:
    Json list(const std::string &name, const RunOptions &opts = {}) {
        RunResult r = run({"-l", "--json", "--hash", name}, opts);
        EXPECT_NE(r.status, 134) << r.err;
        return Json::parse(r.out);
    }
};

// Every form of one movie shares movie_sha256, the SHA-256 of what decompressing it writes; each
// file's sha256 is its own bytes'.
TEST_F(Hash, MatchesAcrossForms) {
    const Bytes fws = fws_file(body, 13);
    put("d.swf", cws_file(body, 9, 13));
    ASSERT_EQ(run({"-d", "d.swf", "decompressed.swf"}).status, 0);
    const std::string movie = sha256_of(get("decompressed.swf"));
    EXPECT_EQ(movie, sha256_of(fws));
    for (const auto &[name, bytes] :
         std::vector<std::pair<std::string, Bytes>>{{"f.swf", fws},
                                                    {"c1.swf", cws_file(body, 1, 13)},
                                                    {"c9.swf", cws_file(body, 9, 13)},
                                                    {"z.swf", zws_file(body, 6, 13)}}) {
        put(name, bytes);
        Json r = list(name);
        EXPECT_EQ(r["sha256"], sha256_of(bytes)) << name;
        EXPECT_EQ(r["movie_sha256"], movie) << name;
    }
    // Without --hash both are null.
    RunResult r = run({"-l", "--json", "f.swf"});
    Json plain = Json::parse(r.out);
    EXPECT_EQ(plain["sha256"], nullptr);
    EXPECT_EQ(plain["movie_sha256"], nullptr);
}

// A wrong length field: the movie's hash is of the movie with its real length.
TEST_F(Hash, WrongLengthFields) {
    const Bytes fws = fws_file(body, 13);
    put("f.swf", fws_file(body, 13, 1000));
    put("c.swf", cws_file(body, 9, 13, 1000));
    put("z.swf", zws_file(body, 6, 13, 1000));
    for (const char *name : {"f.swf", "c.swf", "z.swf"}) {
        Json r = list(name);
        EXPECT_EQ(r["sha256"], sha256_of(get(name))) << name;
        EXPECT_EQ(r["movie_sha256"], sha256_of(fws)) << name;
    }
}

// Standard input: every byte of it; a projector's movie: its own bytes, exactly what --extract
// writes; a damaged movie keeps its file's hash and has no movie hash.
TEST_F(Hash, StreamsProjectorsAndErrors) {
    const Bytes cws = cws_file(body, 9, 13);
    RunOptions opts;
    opts.stdin_pipe = std::string(cws.begin(), cws.end()) + "tail";
    Json r = list("-", opts);
    EXPECT_EQ(r["sha256"], sha256_of(cws + bytes_of("tail")));
    EXPECT_EQ(r["movie_sha256"], sha256_of(fws_file(body, 13)));

    const Bytes magic = {0x56, 0x34, 0x12, 0xFA};
    Bytes size = {static_cast<unsigned char>(cws.size()),
                  static_cast<unsigned char>(cws.size() >> 8),
                  static_cast<unsigned char>(cws.size() >> 16), 0};
    put("game.exe", bytes_of("MZ stub") + cws + magic + size);
    r = list("game.exe");
    EXPECT_EQ(r["sha256"], sha256_of(cws));
    EXPECT_EQ(r["movie_sha256"], sha256_of(fws_file(body, 13)));
    ASSERT_EQ(run({"--extract", "game.exe", "out.swf"}).status, 0);
    EXPECT_EQ(r["sha256"], sha256_of(get("out.swf")));

    Bytes damaged = cws;
    damaged[40] ^= 0xFF;
    put("bad.swf", damaged);
    r = list("bad.swf");
    EXPECT_NE(r["error"], nullptr);
    EXPECT_EQ(r["sha256"], sha256_of(damaged));
    EXPECT_EQ(r["movie_sha256"], nullptr);
}

// Every file that can be read to its end has the digest of its bytes, movie or not, named or on
// a pipe, a damaged member of an archive too; only a movie has a movie's digest.
TEST_F(Hash, FilesThatAreNoMovies) {
    const Bytes text = bytes_of("a list of names, not a movie\n");
    const Bytes cut_movie = cut(cws_file(body, 9, 13), 60);
    const Bytes no_movie_exe = bytes_of("MZ a player with nothing appended");
    put("notes.txt", text);
    put("cut.swf", cut_movie);
    put("game.exe", no_movie_exe);
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, Bytes>>{
             {"notes.txt", text}, {"cut.swf", cut_movie}, {"game.exe", no_movie_exe}}) {
        Json r = list(name);
        EXPECT_NE(r["error"], nullptr) << name;
        EXPECT_EQ(r["sha256"], sha256_of(bytes)) << name;
        EXPECT_EQ(r["movie_sha256"], nullptr) << name;
        RunOptions opts;
        opts.stdin_pipe = std::string(bytes.begin(), bytes.end());
        r = list("-", opts);
        EXPECT_EQ(r["sha256"], sha256_of(bytes)) << name << " on a pipe";
        EXPECT_EQ(r["file_size"], bytes.size()) << name << " on a pipe";
    }
    // A scan that finds no movie has read the whole file too.
    Json scanned = Json::parse(run({"-l", "--json", "--hash", "--scan", "notes.txt"}).out);
    EXPECT_EQ(scanned["error"], "no SWF movie found");
    EXPECT_EQ(scanned["file_size"], text.size());
    EXPECT_EQ(scanned["sha256"], sha256_of(text));
    // Without --hash, nothing is hashed.
    RunResult r = run({"-l", "--json", "notes.txt"});
    EXPECT_EQ(Json::parse(r.out)["sha256"], nullptr);
}

// --hash stands with -l --json only.
TEST_F(Hash, UsageErrors) {
    put("a.swf", fws_file(body));
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-l", "--hash", "a.swf"}, needs("--hash", "-l --json")},
             {{"-t", "--hash", "a.swf"}, needs("--hash", "-l --json")},
             {{"--hash", "a.swf"}, needs("--hash", "-l --json")},
             {{"--hash", "a.swf", "b.swf"}, needs("--hash", "-l --json")},
             {{"--json", "--hash", "a.swf"}, needs("--json", "-l")}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, expected);
    }
}

} // namespace

namespace {

// A compressed movie found inside a larger file is hashed as --extract would write it: its own
// stored bytes, up to the end of its data, not what follows.
TEST_F(Sandbox, HashOfACompressedMovieInsideAFile) {
    const Bytes cws = cws_file(body);
    put("dump.bin", random_bytes(500, 8) + cws + random_bytes(700, 9));
    RunResult r = run({"-l", "--json", "--hash", "--scan", "dump.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    Json record = Json::parse(r.out);
    EXPECT_EQ(record["offset"], 500);
    EXPECT_EQ(record["sha256"], sha256_of(cws));
    EXPECT_EQ(record["movie_sha256"], sha256_of(fws_file(body)));
}

} // namespace
