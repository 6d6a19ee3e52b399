// The floor the tool is measured against: the whole file read in one call, deflated or inflated
// in one call with the same parameters, written in one call. Its output is the tool's, byte for
// byte, for well-formed inputs.
//   baseline c LEVEL in.swf out.swf    (zlib)     baseline z LEVEL in.swf out.swf    (LZMA)
//   baseline d in.swf out.swf          (zlib)     baseline x in.swf out.swf          (LZMA)
// A decompression into "-" writes nothing: the floor of "swfconv -t".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

[[noreturn]] void die(const char *what) {
    perror(what);
    exit(1);
}

unsigned char *read_all(const char *path, size_t *size) {
    int fd = open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        die(path);
    }
    *size = static_cast<size_t>(st.st_size);
    auto *data = static_cast<unsigned char *>(malloc(*size + 1));
    if (data == nullptr || read(fd, data, *size) != static_cast<ssize_t>(*size)) {
        die(path);
    }
    close(fd);
    return data;
}

void write_all(const char *path, const unsigned char *data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) {
        die(path);
    }
}

void put_length(unsigned char *header, size_t length) {
    for (int i = 0; i < 4; i++) {
        header[4 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
}

} // namespace

// The dictionary swfconv declares: the preset's, lowered to the smallest 2^n or 3 * 2^(n-1)
// that holds the body, never below 4 KiB.
uint32_t dictionary_for(uint64_t body, uint32_t preset) {
    for (uint64_t d = 4096;; d *= 2) {
        for (uint64_t candidate : {d, d + d / 2}) {
            if (candidate >= body) {
                return candidate < preset ? static_cast<uint32_t>(candidate) : preset;
            }
        }
    }
}

// LZMA in one call each way, with the header, data length and properties swfconv writes.
int lzma_main(bool compress, int level, const char *in, const char *out) {
    size_t size = 0;
    unsigned char *data = read_all(in, &size);
    lzma_options_lzma opt{};
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t capacity = 0;
    if (compress) {
        lzma_lzma_preset(&opt, static_cast<uint32_t>(level));
        opt.dict_size = dictionary_for(size - 8, opt.dict_size);
        capacity = 17 + size + size / 2 + 4096;
    } else {
        filters[0].options = nullptr;
        if (lzma_properties_decode(&filters[0], nullptr, data + 12, 5) != LZMA_OK) {
            die("properties");
        }
        capacity = data[4] | data[5] << 8 | data[6] << 16 | static_cast<size_t>(data[7]) << 24;
    }
    auto *result = static_cast<unsigned char *>(malloc(capacity));
    if (result == nullptr) {
        die("malloc");
    }
    size_t in_pos = 0;
    size_t out_pos = compress ? 17 : 8;
    lzma_ret ret = LZMA_OK;
    if (compress) {
        ret = lzma_raw_buffer_encode(filters, nullptr, data + 8, size - 8, result, &out_pos,
                                     capacity);
        memcpy(result, data, 8);
        result[0] = 'Z';
        put_length(result, size);
        for (int i = 0; i < 4; i++) {
            result[8 + i] = static_cast<unsigned char>((out_pos - 17) >> (8 * i));
        }
        if (lzma_properties_encode(filters, result + 12) != LZMA_OK) {
            die("properties");
        }
    } else {
        ret = lzma_raw_buffer_decode(filters, nullptr, data + 17, &in_pos, size - 17, result,
                                     &out_pos, capacity);
        memcpy(result, data, 8);
        result[0] = 'F';
    }
    if (ret != LZMA_OK) {
        die("lzma");
    }
    printf("%zu -> %zu\n", size, out_pos);
    if (strcmp(out, "-") != 0) {
        write_all(out, result, out_pos);
    }
    free(result);
    free(data);
    if (!compress) {
        free(filters[0].options);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "z") == 0) {
        return lzma_main(true, atoi(argv[2]), argv[3], argv[4]);
    }
    if (argc == 4 && strcmp(argv[1], "x") == 0) {
        return lzma_main(false, 0, argv[2], argv[3]);
    }
    bool compress = argc == 5 && strcmp(argv[1], "c") == 0;
    if (!compress && !(argc == 4 && strcmp(argv[1], "d") == 0)) {
        fprintf(stderr, "usage: baseline c|z LEVEL in out | baseline d|x in out\n");
        return 1;
    }
    const char *in = argv[compress ? 3 : 2];
    const char *out = argv[compress ? 4 : 3];
    size_t size = 0;
    unsigned char *data = read_all(in, &size);
    z_stream s{};
    s.next_in = data + 8;
    s.avail_in = static_cast<uInt>(size - 8);
    size_t capacity = 0;
    if (compress) {
        if (deflateInit2(&s, atoi(argv[2]), Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            die("deflateInit2");
        }
        capacity = 8 + deflateBound(&s, size - 8);
    } else {
        capacity = data[4] | data[5] << 8 | data[6] << 16 | static_cast<size_t>(data[7]) << 24;
        if (inflateInit(&s) != Z_OK) {
            die("inflateInit");
        }
    }
    auto *result = static_cast<unsigned char *>(malloc(capacity));
    if (result == nullptr) {
        die("malloc");
    }
    s.next_out = result + 8;
    s.avail_out = static_cast<uInt>(capacity - 8);
    if (compress) {
        if (deflate(&s, Z_FINISH) != Z_STREAM_END || deflateEnd(&s) != Z_OK) {
            die("deflate");
        }
        put_length(data, size);
    } else if (inflate(&s, Z_FINISH) != Z_STREAM_END || inflateEnd(&s) != Z_OK) {
        die("inflate");
    }
    memcpy(result, data, 8);
    result[0] = compress ? 'C' : 'F';
    printf("%zu -> %zu\n", size, static_cast<size_t>(8 + s.total_out));
    if (strcmp(out, "-") != 0) {
        write_all(out, result, 8 + s.total_out);
    }
    return 0;
}
