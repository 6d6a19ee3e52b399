// Any byte string as input: the program ends with status 0 or 1 in bounded time, never by a
// signal or a sanitizer's report, leaves nothing staged, and changes nothing when it fails.
#include "harness.h"

#include <random>

namespace {

using ::operator<<;

// The seed does two jobs: seed % 6 picks the kind of damage, and the generator it starts picks the
// places and values. The seed in a failure's trace is therefore enough to find the case again.
Bytes mutate(const Bytes &base, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes m = base;
    // An index below n. The zero case avoids a modulo by zero, but 0 is then no valid index, so
    // the bit flips need a base that is not empty.
    auto at = [&](size_t n) { return n == 0 ? 0 : rng() % n; };
    switch (seed % 6) {
    case 0: // bit flips
        for (unsigned i = 0, n = 1 + rng() % 4; i < n; i++) {
            // Two flips may hit the same bit and cancel out, so the result can equal the base.
            m[at(m.size())] ^= static_cast<unsigned char>(1U << (rng() % 8));
        }
        break;
    case 1: // truncation
        // The new length is below the old one, so at least one byte goes, and nothing at all may
        // remain.
        m.resize(at(m.size()));
        break;
    case 2: { // inserted bytes
        Bytes extra = random_bytes(1 + rng() % 64, seed);
        // The + 1 lets the extra bytes also land after the last byte.
        m.insert(m.begin() + static_cast<long>(at(m.size() + 1)), extra.begin(), extra.end());
        break;
    }
    case 3: { // deleted bytes
        size_t from = at(m.size());
        // Clamped to the tail: with 50 bytes left after `from` and 120 drawn, 50 are erased.
        size_t count = std::min<size_t>(m.size() - from, 1 + rng() % 200);
        m.erase(m.begin() + static_cast<long>(from), m.begin() + static_cast<long>(from + count));
        break;
    }
    case 4: { // another signature
        static const char *signatures[] = {"FWS", "CWS", "fws", "CWX", "ZWS", "FW\0"};
        const char *s = signatures[rng() % 6];
        // Copies by count, not up to a terminator, so the zero byte of the last signature is
        // written too.
        for (int i = 0; i < 3 && static_cast<size_t>(i) < m.size(); i++) {
            m[i] = static_cast<unsigned char>(s[i]);
        }
        break;
    }
    default: // another length field
        // The size check lets a base shorter than eight bytes pass through without a write past
        // its end.
        for (int i = 4; i < 8 && static_cast<size_t>(i) < m.size(); i++) {
            m[i] = static_cast<unsigned char>(rng());
        }
        break;
    }
    return m;
}

struct Base {
    const char *name;
    Bytes movie;
};

class Mutations : public Sandbox, public ::testing::WithParamInterface<Base> {};

TEST_P(Mutations, KeepThePromises) {
    const Bytes &base = GetParam().movie;
    const Bytes old_output = bytes_of("existing output\n");
    const std::vector<std::vector<std::string>> forms = {{"in.swf"},
                                                         {"-r", "-4", "in.swf"},
                                                         {"-d", "-f", "in.swf", "out.swf"},
                                                         {"-f", "in.swf", "out.swf"},
                                                         {"-r", "-d", "-f", "in.swf", "out.swf"}};
    // Six kinds of damage and five forms share no factor, so any 30 seeds in a row pair each kind
    // with each form. Seed 7, for example, truncates (7 % 6 = 1) and runs the "-d" pair form (7 %
    // 5 = 2).
    for (unsigned seed = 0; seed < 200; seed++) {
        Bytes input = mutate(base, seed);
        const auto &args = forms[seed % forms.size()];
        // Both files are written anew on each pass, because the run before may have replaced them.
        put("in.swf", input);
        put("out.swf", old_output);
        RunOptions opts;
        opts.timeout_seconds = 20;
        RunResult r = run(args, opts);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", form " + args[0] + "\n" + r.err);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, 0);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
        ASSERT_EQ(leftovers(), std::vector<std::string>{});
        if (r.status == 1) {
            // Both files are compared after a failure, even when the form names only one.
            EXPECT_EQ(get("in.swf"), input);
            EXPECT_EQ(get("out.swf"), old_output);
        } else {
            const Bytes result = get(args.size() == 1 || args.size() == 3 ? "in.swf" : "out.swf");
            // Must stop the test here, since the code below reads the first eight bytes of the
            // result.
            ASSERT_GE(result.size(), 8U);
            ASSERT_TRUE(result[0] == 'F' || result[0] == 'C');
            // The round trip: the result holds the movie the input held, with its true length.
            const Bytes rest(input.begin() + 8, input.end());
            // The comparison below unpacks with zlib only, so an LZMA movie gets no further check
            // than the signature and size above.
            if (input[0] == 'Z') {
                continue;
            }
            const Bytes movie = input[0] == 'F' ? rest : zlib_inflate(rest);
            const Bytes result_rest(result.begin() + 8, result.end());
            // Compares unpacked bodies, so a result compressed at another level still matches.
            EXPECT_EQ(result[0] == 'F' ? result_rest : zlib_inflate(result_rest), movie);
            // A copy is exact, its length field included; every other result has the true one.
            if (result != input) {
                // Built only for its length bytes, 4 to 7; the signature and version are not
                // compared. A body of 150000 bytes must give 150008, as the field counts the
                // header.
                const Bytes header =
                    with_header("FWS", 0, static_cast<uint32_t>(movie.size() + 8), {});
                EXPECT_EQ(Bytes(result.begin() + 4, result.begin() + 8),
                          Bytes(header.begin() + 4, header.end()));
            }
        }
    }
}

Bytes sample() {
    return read_bytes(SWFCONV_SAMPLE);
}

// Only the body after the eight header bytes is compressed; the length field keeps the unpacked
// size, and the version byte is carried over.
Bytes compressed_sample() {
    Bytes s = sample();
    Bytes body(s.begin() + 8, s.end());
    return with_header("CWS", s[3], static_cast<uint32_t>(s.size()), zlib_deflate(body, 9));
}

Bytes lzma_sample() {
    Bytes s = sample();
    return zws_file(Bytes(s.begin() + 8, s.end()), 9, s[3]);
}

// Both large rows pack the same generated body, so they differ in compression alone.
INSTANTIATE_TEST_SUITE_P(Movies, Mutations,
                         ::testing::Values(Base{"uncompressed_sample", sample()},
                                           Base{"compressed_sample", compressed_sample()},
                                           Base{"compressed_large",
                                                cws_file(make_body(150000, 9), 6)},
                                           Base{"lzma_sample", lzma_sample()},
                                           Base{"lzma_large", zws_file(make_body(150000, 9), 6)}),
                         RowName());

} // namespace
