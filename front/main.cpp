// swfconv: converts SWF movies between the uncompressed (FWS), zlib (CWS) and LZMA (ZWS) forms.
// front/ is the folder of the command line, the runs it asks for and all they print.
#include "front/check.h"
#include "front/options.h"
#include "front/run.h"
#include "platform/io.h"
#include "stage/progress.h"

#include <cstdio>

int main(int argc, char **argv) {
    // Before anything is opened: a closed standard stream must not lend its number to a file of
    // ours, or the sizes would be written into the movie.
    if (!ensure_standard_descriptors()) {
        return 1;
    }
    // Sizes and notices go out line by line, so that they keep their order among the
    // diagnostics when both streams go to one file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    progress_init();
    Request req = parse_command_line(argc, argv);
    return req.form == FORM_TEST ? run_checks(req) : run_request(req);
}
