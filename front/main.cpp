// swfconv: converts SWF movies between the uncompressed (FWS), zlib (CWS) and LZMA (ZWS) forms.
// front/ is the folder of the command line, the runs it asks for and all they print.
#include "front/check.h"
#include "front/each.h"
#include "front/job.h"
#include "front/options.h"
#include "front/run.h"
#include "platform/io.h"
#include "print/progress.h"
#include "print/report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

namespace {

// Memory that runs out while a line is made (the JSON records, the table) ends the run like any
// other output that cannot be written, after the lines already out, never with an abort.
void out_of_memory() {
    run_failed(failure(FAILED_WRITE, ENOMEM));
}

} // namespace

int main(int argc, char **argv) {
    std::set_new_handler(out_of_memory);
    // Before anything is opened: a closed standard stream must not lend its number to a file of
    // ours, or the sizes would be written into the movie.
    bool closed[3];
    if (!ensure_standard_descriptors(closed)) {
        return 1;
    }
    if (closed[1]) {
        note_stdout_closed();
    }
    // Sizes and notices go out line by line, so that they keep their order among the
    // diagnostics when both streams go to one file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // An ignored SIGCHLD, inherited from the caller, would make every wait for a child fail.
    signal(SIGCHLD, SIG_DFL);
    ProgressLine line{};
    progress_init(line);
    Request req = parse_command_line(argc, argv);
    if (req.form == FORM_TEST) {
        return run_checks(req, line);
    }
    if (req.form == FORM_EACH) {
        return run_each(req, line);
    }
    return req.form == FORM_STDOUT ? run_to_stdout(req, line) : run_request(req, line);
}
