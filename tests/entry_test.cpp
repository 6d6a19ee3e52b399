// The compressor's own entry point writes its output path itself when it is given no
// destination descriptor.
#include "harness.h"
#include "swf/swf.h"

TEST_F(Sandbox, CompressorOpensItsOutputWhenGivenNoDescriptor) {
    Bytes body = make_body(30000);
    put("in.swf", fws_file(body, 8, 3));
    put("out.swf", bytes_of("to be replaced, longer than nothing"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(compress_swf(path("in.swf").c_str(), path("out.swf").c_str(), 4, -1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("out.swf"), cws_file(body, 4, 8));
}
