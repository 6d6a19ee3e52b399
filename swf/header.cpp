#include "swf/swf.h"

#include "platform/io.h"
#include "stage/failure.h"
#include "stage/source.h"

#include <cerrno>
#include <cstring>

int swf_kind(const SwfHeader &header) {
    if (memcmp(header.signature, "CWS", 3) == 0) {
        return SWF_KIND_CWS;
    }
    if (memcmp(header.signature, "FWS", 3) == 0) {
        return SWF_KIND_FWS;
    }
    if (memcmp(header.signature, "ZWS", 3) == 0) {
        return SWF_KIND_ZWS;
    }
    return SWF_KIND_NONE;
}

uint32_t swf_file_length(const SwfHeader &header) {
    return get_le32(header.file_length);
}

void set_swf_file_length(SwfHeader &header, uint32_t length) {
    put_le32(header.file_length, length);
}

int probe_swf_kind(const char *path, SwfHeader *header) {
    open_source(path);
    ssize_t n = source_read(header, sizeof *header);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno, path);
    }
    if (n != sizeof *header) {
        conversion_failed(FAILED_HEADER);
    }
    return swf_kind(*header);
}
