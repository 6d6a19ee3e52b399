// What a batch costs without processes, staging or flushes: recompresses each movie in one
// process with zlib at level 6, as "swfconv -r -6" does, into a new file renamed over it; with
// -t, only reads each movie and inflates the compressed ones, the floor of "swfconv -t".
//   batch_loop [-t] FILE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void die(const char *what) {
    perror(what);
    exit(1);
}

Bytes read_file(const char *path) {
    int fd = open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        die(path);
    }
    Bytes data(static_cast<size_t>(st.st_size));
    if (read(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        die(path);
    }
    close(fd);
    return data;
}

Bytes inflate_body(const Bytes &file) {
    size_t length = file[4] | file[5] << 8 | file[6] << 16 | static_cast<size_t>(file[7]) << 24;
    Bytes body(length - 8);
    uLongf got = body.size();
    if (uncompress(body.data(), &got, file.data() + 8, file.size() - 8) != Z_OK) {
        die("inflate");
    }
    body.resize(got);
    return body;
}

void recompress(const char *path) {
    Bytes file = read_file(path);
    Bytes body = file[0] == 'C' ? inflate_body(file) : Bytes(file.begin() + 8, file.end());
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        die("deflateInit2");
    }
    Bytes out(8 + deflateBound(&s, body.size()));
    s.next_in = body.data();
    s.avail_in = static_cast<uInt>(body.size());
    s.next_out = out.data() + 8;
    s.avail_out = static_cast<uInt>(out.size() - 8);
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
        die("deflate");
    }
    out.resize(8 + s.total_out);
    deflateEnd(&s);
    memcpy(out.data(), file.data(), 8);
    out[0] = 'C';
    size_t length = body.size() + 8;
    for (int i = 0; i < 4; i++) {
        out[4 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    std::string staged = std::string(path) + ".new";
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) ||
        close(fd) != 0 || rename(staged.c_str(), path) != 0) {
        die(path);
    }
}

} // namespace

int main(int argc, char **argv) {
    bool test = argc > 1 && strcmp(argv[1], "-t") == 0;
    for (int i = test ? 2 : 1; i < argc; i++) {
        if (!test) {
            recompress(argv[i]);
            continue;
        }
        Bytes file = read_file(argv[i]);
        if (file[0] == 'C') {
            inflate_body(file);
        }
    }
    return 0;
}
