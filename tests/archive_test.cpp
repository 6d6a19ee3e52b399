// Movies inside archives: -t and -l read each member as the file it would be if unpacked, and
// --member takes one out; the archives are made here by Python's zipfile and tarfile, and the
// 7z one by bsdtar.
#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

const Bytes body = tagged_body(31, 4000);
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);

class Archives : public Sandbox {
  protected:
    void SetUp() override {
        Sandbox::SetUp();
        put("f.swf", fws);
        put("c.swf", cws);
    }
    // Runs a Python script in the sandbox; false where it cannot.
    bool python(const std::string &script) {
        std::ofstream(path("make.py")) << script;
        std::string command = "cd '" + dir + "' && /usr/bin/python3 make.py";
        return std::system(command.c_str()) == 0;
    }
};

const char *const zips = R"(
import zipfile, tarfile
with zipfile.ZipFile("a.zip", "w") as z:
    z.write("c.swf", "movies/c.swf", compress_type=zipfile.ZIP_STORED)
    z.writestr("notes.txt", "not a movie")
    z.write("f.swf", "f.swf", compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile("lib.swc", "w") as z:
    z.writestr("catalog.xml", "<components/>")
    z.write("c.swf", "library.swf", compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile("outer.zip", "w") as z:
    z.write("a.zip", "inner/a.zip")
with zipfile.ZipFile("deep3.zip", "w") as z:
    z.write("outer.zip", "o.zip")
with zipfile.ZipFile("empty.zip", "w") as z:
    z.writestr("readme", "nothing here")
with zipfile.ZipFile("names.zip", "w") as z:
    z.write("f.swf", "../up.swf")
    z.write("f.swf", "bad\x1b[2Jname.swf")
with tarfile.open("t.tar.gz", "w:gz") as t:
    t.add("c.swf", "x/c.swf")
open("plain.gz", "wb").write(__import__("gzip").compress(b"no tar in here"))
open("locked.swf", "wb").write(b"fWS" + open("f.swf", "rb").read()[3:])
)";

// Each member that is a movie has its line, named PATH!MEMBER, in the archive's order; nested
// archives are read, a fourth level is a warning, and an archive of no movie says so.
TEST_F(Archives, MembersAreReadAsFiles) {
    ASSERT_TRUE(python(zips)) << "python3 cannot make the archives";
    RunResult r = run({"-t", "-v", "-j", "1", "a.zip", "lib.swc", "outer.zip", "t.tar.gz",
                       "empty.zip", "plain.gz", "locked.swf", "names.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a.zip!movies/c.swf: OK\na.zip!f.swf: OK\nlib.swc!library.swf: OK\n"
                     "outer.zip!inner/a.zip!movies/c.swf: OK\nouter.zip!inner/a.zip!f.swf: OK\n"
                     "t.tar.gz!x/c.swf: OK\nnames.zip!../up.swf: OK\n"
                     "names.zip!bad\\x1b[2Jname.swf: OK\n");
    EXPECT_EQ(r.err, "empty.zip: no SWF movie found\nplain.gz: not an SWF file\n"
                     "locked.swf: an encrypted movie (fWS)\n");
    EXPECT_FALSE(exists("up.swf"));

    // Below a folder, an archive is a file that -t reads.
    ASSERT_EQ(
        std::system(("mkdir '" + dir + "/folder' && cp '" + dir + "/lib.swc' '" + dir + "/folder/'")
                        .c_str()),
        0);
    r = run({"-t", "-v", "--recursive", "folder"});
    EXPECT_EQ(r.out, "folder/lib.swc!library.swf: OK\n");

    python(R"(
import zipfile
with zipfile.ZipFile("deep4.zip", "w") as z:
    z.write("deep3.zip", "d.zip")
)");
    r = run({"-t", "deep4.zip"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "deep4.zip!d.zip!o.zip!inner/a.zip: warning: an archive nested more than 3 "
                     "deep\n");
}

// The records name the archive as the file and the member apart; a damaged archive keeps the
// movies before the damage.
TEST_F(Archives, RecordsOfMembers) {
    ASSERT_TRUE(python(zips));
    RunResult r = run({"-l", "--json", "a.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<Json> records;
    for (std::string line; std::getline(lines, line);) {
        records.push_back(Json::parse(line));
    }
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]["file"], "a.zip");
    EXPECT_EQ(records[0]["member"], "movies/c.swf");
    EXPECT_EQ(records[0]["container"], "ZIP");
    EXPECT_EQ(records[0]["offset"], nullptr);
    EXPECT_EQ(records[0]["form"], "CWS");
    EXPECT_EQ(records[0]["file_size"], cws.size());
    EXPECT_EQ(records[1]["member"], "f.swf");
    EXPECT_EQ(records[1]["movie_length"], fws.size());

    r = run({"-l", "t.tar.gz"});
    EXPECT_NE(r.out.find("TAR:CWS"), std::string::npos) << r.out;

    // Cut inside its last member, the deflated one.
    put("cut.zip", cut(read_bytes(path("a.zip")), read_bytes(path("a.zip")).size() * 3 / 4));
    r = run({"-t", "-v", "cut.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("cut.zip!movies/c.swf: OK\n", 0), 0U) << r.out;
    EXPECT_NE(r.err, "");
}

// A 7z archive and an encrypted member, made by bsdtar where it is installed.
TEST_F(Archives, SevenZip) {
    if (access("/usr/bin/bsdtar", X_OK) != 0) {
        GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
    }
    std::string command = "cd '" + dir + "' && bsdtar --format 7zip -cf s.7z f.swf c.swf";
    ASSERT_EQ(std::system(command.c_str()), 0);
    RunResult r = run({"-l", "s.7z"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("7Z:FWS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("s.7z!c.swf"), std::string::npos) << r.out;

    // An encrypted member is that member's error.
    command = "cd '" + dir +
              "' && bsdtar --format zip --options zip:encryption=zipcrypt "
              "--passphrase secret -cf locked.zip f.swf";
    ASSERT_EQ(std::system(command.c_str()), 0);
    r = run({"-t", "locked.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "locked.zip!f.swf: encrypted member\n");
}

// --member takes one movie out, in each form; a missing one, and "-", are refused.
TEST_F(Archives, MemberTakenOut) {
    ASSERT_TRUE(python(zips));
    RunResult r = run({"--member=movies/c.swf", "-d", "a.zip", "out.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.swf"), fws);
    r = run({"--member=inner/a.zip!f.swf", "outer.zip", "nested.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("nested.swf"), cws);
    r = run({"--member=movies/c.swf", "--extract", "--stdout", "a.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes_of(r.out), cws);
    r = run({"--member=nope.swf", "a.zip", "x.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No member nope.swf in a.zip\n");
    EXPECT_FALSE(exists("x.swf"));
    RunOptions opts;
    opts.stdin_path = path("a.zip");
    r = run({"--member=f.swf", "--stdout", "-"}, opts);
    EXPECT_EQ(r.err, "No member f.swf in -\n");
    // In place an archive is no movie.
    r = run({"a.zip"});
    EXPECT_EQ(r.err, "Not a flash file.\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
