// Movies inside archives: -t and -l read each member as the file it would be if unpacked, and
// --member takes one out; the archives are made here by Python's zipfile and tarfile, and the
// 7z one by bsdtar.
#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <map>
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

const char *const hidden = R"(
import zipfile, struct
c = open("c.swf", "rb").read()
f = open("f.swf", "rb").read()
exe = b"MZ a stub of the player" + c + bytes([0x56, 0x34, 0x12, 0xFA]) + struct.pack("<I", len(c))
open("game.exe", "wb").write(exe)
open("data.bin", "wb").write(b"junk" + f + b"tail")
with zipfile.ZipFile("game.zip", "w") as z:
    z.write("game.exe", compress_type=zipfile.ZIP_DEFLATED)
    z.write("data.bin", compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile("none.zip", "w") as z:
    z.writestr("readme", "no movie in here")
open("none.sha256", "w").write(__import__("hashlib").sha256(open("none.zip", "rb").read()).hexdigest())
)";

// Without the keys that name the file and the member.
Json file_facts(Json record) {
    record.erase("file");
    record.erase("member");
    return record;
}

// A projector among the members is read as the file would be, and --scan finds the movies inside
// every member; a member with no movie has no line, an archive with none one line.
TEST_F(Archives, ProjectorsAndScansInsideMembers) {
    ASSERT_TRUE(python(hidden));
    RunResult r = run({"-t", "-v", "game.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "game.zip!game.exe: OK\n");

    RunResult member = run({"-l", "--json", "--hash", "game.zip"});
    RunResult file = run({"-l", "--json", "--hash", "game.exe"});
    ASSERT_EQ(member.status, 0) << member.err;
    Json m = Json::parse(member.out);
    EXPECT_EQ(m["member"], "game.exe");
    EXPECT_EQ(m["container"], "windows projector");
    EXPECT_EQ(m["offset"], 23);
    EXPECT_EQ(file_facts(m), file_facts(Json::parse(file.out)));

    r = run({"--scan", "-t", "-v", "game.zip", "none.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "game.zip!game.exe@23: OK\ngame.zip!data.bin@4: OK\n");
    EXPECT_EQ(r.err, "none.zip: no SWF movie found\n");
    member = run({"--scan", "-l", "--json", "--hash", "game.zip"});
    file = run({"--scan", "-l", "--json", "--hash", "game.exe", "data.bin"});
    std::istringstream members(member.out);
    std::istringstream files(file.out);
    std::string a;
    std::string b;
    size_t records = 0;
    while (std::getline(members, a) && std::getline(files, b)) {
        EXPECT_EQ(file_facts(Json::parse(a)), file_facts(Json::parse(b)));
        records++;
    }
    EXPECT_EQ(records, 2U);

    // An archive with no movie is known by its own bytes, scanned or not.
    Bytes digest = get("none.sha256");
    for (const std::vector<std::string> &mode : {std::vector<std::string>{"-l", "--json", "--hash"},
                                                 {"-l", "--json", "--hash", "--scan"}}) {
        std::vector<std::string> args = mode;
        args.push_back("none.zip");
        Json none = Json::parse(run(args).out);
        EXPECT_EQ(none["error"], "no SWF movie found");
        EXPECT_EQ(none["member"], nullptr);
        EXPECT_EQ(none["sha256"], std::string(digest.begin(), digest.end()));
    }
}

// A longer Form takes its room from the spaces before the File figure, which ends where the
// heading's does; the File figure of a movie inside another file is the bytes it is stored in.
TEST_F(Archives, LongerFormsKeepTheColumns) {
    ASSERT_TRUE(python(zips) && python(hidden));
    RunResult r = run({"-l", "f.swf", "game.zip", "a.zip", "t.tar.gz"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> forms;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GT(line.size(), 22U);
        EXPECT_NE(line[20], ' ') << line;
        EXPECT_EQ(line[21], ' ') << line;
        std::istringstream fields(line);
        std::string form;
        std::string version;
        std::string size;
        fields >> form >> version >> size;
        forms.push_back(form);
        if (form == "EXE:CWS") {
            EXPECT_EQ(size, std::to_string(cws.size()));
        }
    }
    EXPECT_EQ(forms, (std::vector<std::string>{
                         "Form", "FWS", "EXE:CWS", "ZIP:CWS", "ZIP:FWS", "TAR:CWS",
                         std::to_string(fws.size() + 2 * cws.size() + fws.size() + cws.size())}));
}

// A member is hashed as it streams; one whose length field is wrong is read again from the
// archive, at any depth and in each format, for its movie's digest: every record is the file's.
TEST_F(Archives, MembersHashedAsTheyStream) {
    ASSERT_TRUE(python(R"(
import zipfile, tarfile, struct
c = bytearray(open("c.swf", "rb").read())
f = bytearray(open("f.swf", "rb").read())
f[4:8] = struct.pack("<I", len(f) + 5)
c[4:8] = struct.pack("<I", 300)
open("long.swf", "wb").write(f)
open("short.swf", "wb").write(c)
with zipfile.ZipFile("wrong.zip", "w") as z:
    z.write("long.swf", compress_type=zipfile.ZIP_DEFLATED)
    z.write("short.swf")
    z.write("c.swf")
with zipfile.ZipFile("nest.zip", "w") as z:
    z.writestr("readme", "first")
    z.write("wrong.zip")
with tarfile.open("wrong.tar.gz", "w:gz") as t:
    t.add("c.swf")
    t.add("short.swf")
    t.add("long.swf")
)"));
    std::map<std::string, Json> files;
    for (const char *name : {"long.swf", "short.swf", "c.swf"}) {
        RunResult r = run({"-l", "--json", "--hash", name});
        Json record = Json::parse(r.out);
        ASSERT_NE(record["movie_sha256"], nullptr) << r.out;
        files[name] = file_facts(record);
    }
    for (const char *archive : {"wrong.zip", "nest.zip", "wrong.tar.gz"}) {
        RunResult r = run({"-l", "--json", "--hash", archive});
        std::istringstream lines(r.out);
        size_t records = 0;
        for (std::string line; std::getline(lines, line); records++) {
            Json record = Json::parse(line);
            std::string member = record["member"];
            Json facts = file_facts(record);
            // Only the container differs: the member's is the archive.
            facts["container"] = nullptr;
            facts["offset"] = 0;
            EXPECT_EQ(facts, files[member.substr(member.rfind('!') + 1)])
                << archive << " " << member;
        }
        EXPECT_EQ(records, 3U) << archive;
    }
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
