// swfconv: converts SWF movies between the uncompressed (FWS) and compressed (CWS) forms.
#include "front/options.h"
#include "front/run.h"

int main(int argc, char **argv) {
    return run_request(parse_command_line(argc, argv));
}
