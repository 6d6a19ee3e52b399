// The temporary directory and the output on different mounts: a tmpfs on either side, or a bind
// mount that shares the device. The staged file that is renamed must be made where the rename can
// reach, and nothing may be left in either place.
#include "expect.h"
#include "harness.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using ::operator<<;

const Bytes body = make_body(40000, 51);
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);
const Bytes cws1 = cws_file(body, 1);
const std::string unpack1 = decompress_out(cws1, static_cast<uint32_t>(fws.size()));

enum Layout {
    TMPDIR_ON_TMPFS, // the temporary directory is a tmpfs, the movies are not
    OUTPUT_ON_TMPFS, // the movies are on a tmpfs, the temporary directory is not
    TMPDIR_BIND,     // the temporary directory is a bind mount from the movies' file system
};

const char *layout_name(Layout layout) {
    switch (layout) {
    case TMPDIR_ON_TMPFS:
        return "tmpdir_on_tmpfs";
    case OUTPUT_ON_TMPFS:
        return "output_on_tmpfs";
    default:
        return "tmpdir_bind";
    }
}

class Mounted : public Sandbox {
  protected:
    // Mounts `layout` over the sandbox's directories, or skips the test where that is not
    // allowed. `options` are the tmpfs's.
    void mount_layout(Layout layout, const std::string &options = "size=16m") {
        int rc = 0;
        if (layout == TMPDIR_BIND) {
            std::string source = root + "/bound";
            ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
            rc = mount(source.c_str(), tmp.c_str(), nullptr, MS_BIND, nullptr);
            target = tmp;
        } else {
            target = layout == TMPDIR_ON_TMPFS ? tmp : dir;
            rc = mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str());
        }
        if (rc != 0) {
            target.clear();
            GTEST_SKIP() << "cannot mount here: " << strerror(errno);
        }
    }

    void remount_read_only() {
        ASSERT_EQ(mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << strerror(errno);
    }

    void TearDown() override {
        if (!target.empty()) {
            EXPECT_EQ(leftovers(tmp), std::vector<std::string>{}) << "staged files in TMPDIR";
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << "staged files by the output";
            EXPECT_EQ(umount2(target.c_str(), MNT_DETACH), 0) << strerror(errno);
        }
        Sandbox::TearDown();
    }

    std::string target;
};

class CrossMount : public Mounted,
                   public ::testing::WithParamInterface<std::tuple<Layout, ConversionCase>> {};

TEST_P(CrossMount, Converts) {
    const auto &[layout, c] = GetParam();
    mount_layout(layout);
    if (target.empty()) {
        return;
    }
    put("a.swf", c.input);
    if (c.old_mode != 0) {
        put("b.swf", bytes_of("old"), c.old_mode);
    }
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(get(c.result_name), c.result);
    if (c.old_mode != 0) {
        EXPECT_EQ(mode_of("b.swf"), c.old_mode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CrossMount,
    ::testing::Combine(
        ::testing::Values(TMPDIR_ON_TMPFS, OUTPUT_ON_TMPFS, TMPDIR_BIND),
        // clang-format off
        ::testing::Values(
            ConversionCase{"compress", fws, {"-c", "a.swf", "b.swf"}, compress_out(body), "b.swf", cws},
            ConversionCase{"decompress", cws, {"-d", "a.swf", "b.swf"}, decompress_out(cws, static_cast<uint32_t>(fws.size())), "b.swf", fws},
            ConversionCase{"toggle", fws, {"a.swf"}, compress_out(body), "a.swf", cws},
            ConversionCase{"forced_keeps_mode", fws, {"-f", "a.swf", "b.swf"}, compress_out(body), "b.swf", cws, 0640},
            ConversionCase{"recompress_in_place", cws1, {"-r", "a.swf"}, unpack1 + compress_out(body), "a.swf", cws},
            ConversionCase{"recompress_pair", cws1, {"-r", "a.swf", "b.swf"}, unpack1 + compress_out(body), "b.swf", cws},
            ConversionCase{"copy", fws, {"-r", "-d", "a.swf", "b.swf"}, "Not a compressed flash file\ncopy a.swf to b.swf\n", "b.swf", fws})),
    // clang-format on
    [](const auto &info) {
        return std::string(layout_name(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

// Beside the output the staged file is hidden from globs; while it is written it is private.
TEST_F(Mounted, StagedBesideTheOutputWhenTheRenameCannotCross) {
    mount_layout(TMPDIR_ON_TMPFS);
    if (target.empty()) {
        return;
    }
    put("a.swf", fws);
    RunOptions opts;
    opts.hold_at_first_line = true;
    Running running = start({"a.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    EXPECT_EQ(leftovers(tmp), std::vector<std::string>{});
    std::vector<std::string> staged = leftovers(dir);
    ASSERT_EQ(staged.size(), 1U);
    EXPECT_EQ(staged[0].substr(0, 4), ".swf");
    EXPECT_EQ(mode_of(staged[0]), 0600);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("a.swf"), cws);
}

// The first stage of a recompression stays in the temporary directory, which here is too small.
TEST_F(Mounted, FullTemporaryDirectoryInTheFirstStage) {
    mount_layout(TMPDIR_ON_TMPFS, "size=64k");
    if (target.empty()) {
        return;
    }
    Bytes noise = random_bytes(300000);
    Bytes input = cws_file(noise, 1);
    put("a.swf", input);
    RunResult r = run({"-r", "a.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, decompress_out(input, static_cast<uint32_t>(noise.size() + 8)));
    EXPECT_EQ(r.err, "Write error: No space left on device\n");
    EXPECT_EQ(get("a.swf"), input);
}

// The second stage, beside the output, meets a file-size limit; the first stage is below it.
TEST_F(Mounted, SizeLimitInTheSecondStageBesideTheOutput) {
    mount_layout(TMPDIR_ON_TMPFS);
    if (target.empty()) {
        return;
    }
    Bytes noise = random_bytes(200000, 3);
    Bytes input = cws_file(noise, 1);
    put("a.swf", input);
    RunOptions opts;
    opts.file_size_limit = noise.size() + 8 + 16;
    ASSERT_GT(cws_file(noise, 9).size(), opts.file_size_limit);
    RunResult r = run({"-r", "a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: File too large\n");
    EXPECT_EQ(get("a.swf"), input);
}

// Every converter meets a device that is full, or a file-size limit, with a write error: the
// output is not made and nothing staged is left. The movies are too large for either, and the
// full device is a small tmpfs that holds the output's directory, so that the result is staged
// there; the input stays outside it.
struct FullCase {
    const char *name;
    // Made when the case runs: the suite's own memory is part of every run's peak it measures.
    Bytes (*input)();
    std::vector<std::string> args;
    bool names_staged_file; // the copy's message also names the staged file
};

class NoRoom : public Mounted, public ::testing::WithParamInterface<std::tuple<bool, FullCase>> {};

TEST_P(NoRoom, IsAWriteError) {
    const auto &[size_limit, c] = GetParam();
    RunOptions opts;
    std::string error = "No space left on device";
    if (size_limit) {
        opts.file_size_limit = 16384;
        error = "File too large";
    } else {
        mount_layout(OUTPUT_ON_TMPFS, "size=64k");
        if (target.empty()) {
            return;
        }
    }
    const Bytes input = c.input();
    write_bytes(root + "/in.swf", input);
    RunResult r = run(c.args, opts);
    EXPECT_EQ(r.status, 1);
    const std::string head = "Write error: " + error;
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_EQ(r.err.substr(head.size(), 3), c.names_staged_file ? " : " : "\n") << r.err;
    EXPECT_FALSE(exists("out.swf"));
    EXPECT_EQ(read_bytes(root + "/in.swf"), input);
}

Bytes noise() {
    return random_bytes(300000, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Converters, NoRoom,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            // clang-format off
            FullCase{"compress", [] { return fws_file(noise()); }, {"../in.swf", "out.swf"}, false},
            FullCase{"decompress", [] { return cws_file(noise(), 1); }, {"-d", "../in.swf", "out.swf"}, false},
            FullCase{"compress_lzma", [] { return fws_file(noise(), 13); }, {"-z", "../in.swf", "out.swf"}, false},
            FullCase{"decompress_lzma", [] { return zws_file(noise(), 1); }, {"-d", "../in.swf", "out.swf"}, false},
            FullCase{"copy", [] { return fws_file(noise()); }, {"-r", "-d", "../in.swf", "out.swf"}, true})),
    // clang-format on
    [](const auto &info) {
        return std::string(std::get<0>(info.param) ? "size_limit_" : "full_device_") +
               std::get<1>(info.param).name;
    });

// An output directory that takes no new file is found before any work is done.
TEST_F(Mounted, OutputDirectoryThatRefusesNewFiles) {
    mount_layout(OUTPUT_ON_TMPFS);
    if (target.empty()) {
        return;
    }
    put("a.swf", fws);
    remount_read_only();
    // In the pair form the folder is looked at first; in place, the staged file is refused.
    for (const auto &[args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-r", "-f", "a.swf"}, "Can't create temp file: Read-only file system\n"},
             {{"-c", "a.swf", "b.swf"}, "File checking: Read-only file system : b.swf\n"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.out, "") << args[1];
        EXPECT_EQ(r.err, err) << args[1];
    }
    EXPECT_EQ(get("a.swf"), fws);
    EXPECT_FALSE(exists("b.swf"));
}

} // namespace
