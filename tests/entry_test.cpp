// The compressor's own entry point writes its output path itself when it is given no
// destination descriptor.
#include "harness.h"
#include "stage/staging.h"
#include "swf/swf.h"

#include <fcntl.h>
#include <unistd.h>

TEST_F(Sandbox, CompressorOpensItsOutputWhenGivenNoDescriptor) {
    Bytes body = make_body(30000);
    put("in.swf", fws_file(body, 8, 3));
    put("out.swf", bytes_of("to be replaced, longer than nothing"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(compress_swf(path("in.swf").c_str(), path("out.swf").c_str(), 4, -1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("out.swf"), cws_file(body, 4, 8));
}

// The probe reads a header alone, and ends the process with the converters' messages when the
// file cannot be opened or is shorter than a header.
TEST_F(Sandbox, ProbeEntryPoint) {
    put("fws.swf", fws_file(make_body(100)));
    put("cws.swf", cws_file(make_body(100)));
    put("text.txt", bytes_of("just some text"));
    put("short.swf", Bytes{'F', 'W', 'S', 0x0a, 0x10, 0x00, 0x00});
    EXPECT_EQ(probe_swf_kind(path("fws.swf").c_str()), SWF_KIND_FWS);
    EXPECT_EQ(probe_swf_kind(path("cws.swf").c_str()), SWF_KIND_CWS);
    EXPECT_EQ(probe_swf_kind(path("text.txt").c_str()), SWF_KIND_NONE);
    EXPECT_EXIT(probe_swf_kind(path("short.swf").c_str()), testing::ExitedWithCode(1),
                "^Header error\n$");
    EXPECT_EXIT(probe_swf_kind(path("missing.swf").c_str()), testing::ExitedWithCode(1),
                "^Error while opening: No such file or directory : .*/missing.swf\n$");
}

// Each converter's entry point closes both files on success and ends the process with its
// message when the input is not of its form, leaving the destination as it was.
TEST_F(Sandbox, ConverterEntryPointsEndOnTheWrongForm) {
    Bytes body = make_body(5000);
    put("fws.swf", fws_file(body));
    put("cws.swf", cws_file(body));
    int fd = open(path("out.swf").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(decompress_swf(path("cws.swf").c_str(), fd), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Compressed size: " + std::to_string(cws_file(body).size() - 4) +
                  " Uncompressed size: " + std::to_string(body.size() + 4) + "\n");
    // Closed by the converter: the number is free again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(get("out.swf"), fws_file(body));

    fd = open(path("copy.swf").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(copy_swf(path("cws.swf").c_str(), fd), 0);
    EXPECT_EQ(get("copy.swf"), cws_file(body));

    fd = open(path("wrong.swf").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EXIT(decompress_swf(path("fws.swf").c_str(), fd), testing::ExitedWithCode(1),
                "^Not a compressed flash file\n$");
    EXPECT_EXIT(compress_swf(path("cws.swf").c_str(), nullptr, 9, fd), testing::ExitedWithCode(1),
                "^Not a uncompressed flash file\n$");
    EXPECT_EXIT(compress_swf(path("fws.swf").c_str(), path("no/such/out.swf").c_str(), 9, -1),
                testing::ExitedWithCode(1),
                "^Error while opening: No such file or directory : .*/no/such/out.swf\n$");
    EXPECT_EXIT(copy_swf(path("missing.swf").c_str(), fd), testing::ExitedWithCode(1),
                "^Error while opening: No such file or directory : .*/missing.swf \n$");
    close(fd);
    EXPECT_EQ(get("wrong.swf"), Bytes{});
}

// discard_temp says its message after the staged files are gone.
TEST(EntryPoints, DiscardTempSaysItsMessage) {
    EXPECT_EXIT(
        {
            discard_temp("Not a flash file.\n");
            exit(1);
        },
        testing::ExitedWithCode(1), "^Not a flash file.\n$");
}
