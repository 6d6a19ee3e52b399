// The list mode's table: its heading, a line a movie, and the totals.
#include "front/list.h"

#include "print/report.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <cstdio>
#include <string>

namespace {

// Where the File figure ends: a longer Form (a projector's, an archive's) takes its room from the
// spaces before that figure, so that it and every column after it end where they always do.
const int file_column_end = 4 + 1 + 3 + 1 + 12;

// One line of the table from its nine columns.
void write_row(const char *form, const char *version, const char *file, const char *movie,
               const char *ratio, const char *stage, const char *fps, const char *frames,
               const char *name) {
    int lead = snprintf(nullptr, 0, "%-4s %3s ", form, version);
    int file_width = lead < file_column_end ? file_column_end - lead : 0;
    const char *format = "%-4s %3s %*s %12s %6s %13s %7s %7s  %s\n";
    int length = snprintf(nullptr, 0, format, form, version, file_width, file, movie, ratio, stage,
                          fps, frames, name);
    if (lead < 0 || length < 0) {
        return;
    }
    std::string line(static_cast<size_t>(length) + 1, '\0');
    snprintf(line.data(), line.size(), format, form, version, file_width, file, movie, ratio, stage,
             fps, frames, name);
    write_line(line.data(), static_cast<size_t>(length));
}

std::string number(unsigned long long value) {
    return std::to_string(value);
}

// A length in pixels as %g shows it (550, 27.5, 27.35), but never in exponent form: at most two
// decimals, as twentieths of a pixel have, and no trailing zeros or point.
std::string pixels(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

std::string ratio(uint64_t file, uint64_t movie) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", static_cast<double>(file) / static_cast<double>(movie));
    return text;
}

} // namespace

void write_list_heading() {
    write_row("Form", "Ver", "File", "Movie", "Ratio", "Stage", "FPS", "Frames", "Name");
}

void write_list_line(const char *path, const MovieFacts &f) {
    const WalkResult &w = f.walk;
    std::string stage = pixels((static_cast<double>(w.xmax) - w.xmin) / 20) + "x" +
                        pixels((static_cast<double>(w.ymax) - w.ymin) / 20);
    char fps[32];
    snprintf(fps, sizeof fps, "%.2f", (w.frame_rate >> 8) + (w.frame_rate & 0xFF) / 256.0);
    // A projector is never to be taken for a movie.
    static const char *const archive_marks[] = {nullptr, "ZIP", "7Z", "TAR"};
    const char *mark = f.archive != ARCHIVE_NONE && f.container == CONTAINER_NONE
                           ? archive_marks[f.archive]
                           : container_mark(f.container);
    std::string form = mark != nullptr ? std::string(mark) + ":" + swf_form_name(f.kind)
                                       : std::string(swf_form_name(f.kind));
    write_row(form.c_str(), number(f.version).c_str(), number(f.file_size).c_str(),
              number(f.movie_length).c_str(), ratio(f.file_size, f.movie_length).c_str(),
              stage.c_str(), fps, number(w.frame_count).c_str(), path);
}

void write_list_totals(uint64_t file_sizes, uint64_t movie_lengths) {
    write_row("", "", number(file_sizes).c_str(), number(movie_lengths).c_str(),
              ratio(file_sizes, movie_lengths).c_str(), "", "", "", "total");
}
