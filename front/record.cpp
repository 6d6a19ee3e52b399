// The JSON record of a movie, its keys always in one order.
#include "front/record.h"

#include "print/report.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// The FileAttributes bit `mask` of the first byte, or null without the tag.
Json attribute(const MovieFacts &f, unsigned mask) {
    // Null and false differ for a reader: null is unknown, false is a tag that was read with the
    // bit clear.
    if (!f.walked || !f.walk.has_file_attributes) {
        return nullptr;
    }
    return (f.walk.file_attributes & mask) != 0;
}

} // namespace

namespace {

// The archive's name in the record.
const char *archive_name(ArchiveForm form) {
    switch (form) {
    case ARCHIVE_ZIP:
        return "ZIP";
    case ARCHIVE_7Z:
        return "7Z";
    case ARCHIVE_TAR:
        return "TAR";
    default:
        return nullptr;
    }
}

} // namespace

void write_record(const char *path, const MovieFacts &f, const char *error, const char *member) {
    bool frame = f.walked && f.walk.frame_header;
    Json record;
    // In this order: ordered_json keeps the order of insertion.
    record["file"] = path;
    record["form"] = f.is_swf ? Json(swf_form_name(f.kind)) : Json(nullptr);
    record["version"] = f.is_swf ? Json(f.version) : Json(nullptr);
    record["file_size"] = f.has_file_size ? Json(f.file_size) : Json(nullptr);
    record["declared_length"] = f.is_swf ? Json(f.declared_length) : Json(nullptr);
    record["movie_length"] = f.decoded ? Json(f.movie_length) : Json(nullptr);
    record["width"] =
        frame ? Json((static_cast<double>(f.walk.xmax) - f.walk.xmin) / 20) : Json(nullptr);
    record["height"] =
        frame ? Json((static_cast<double>(f.walk.ymax) - f.walk.ymin) / 20) : Json(nullptr);
    record["frame_rate"] =
        frame ? Json((f.walk.frame_rate >> 8) + (f.walk.frame_rate & 0xFF) / 256.0) : Json(nullptr);
    record["frame_count"] = frame ? Json(f.walk.frame_count) : Json(nullptr);
    record["actionscript3"] = attribute(f, 0x08);
    record["use_network"] = attribute(f, 0x01);
    record["has_metadata"] = attribute(f, 0x10);
    record["lzma_length"] = f.has_lzma_length ? Json(f.lzma_length) : Json(nullptr);
    record["trailing_bytes"] = f.decoded ? Json(f.trailing) : Json(nullptr);
    record["after_end"] = f.walked && f.walk.has_end ? Json(f.walk.after_end) : Json(nullptr);
    Json warnings = Json::array();
    for (size_t i = 0; i < f.warning_count; i++) {
        warnings.push_back(f.warnings[i]);
    }
    record["warnings"] = warnings;
    record["error"] = error != nullptr ? Json(error) : Json(nullptr);
    // A member that is a movie is in its archive; a movie found inside a member is where it
    // would be in the member as a file.
    bool member_movie = f.archive != ARCHIVE_NONE && f.container == CONTAINER_NONE;
    const char *container = member_movie ? archive_name(f.archive) : container_name(f.container);
    record["container"] = container != nullptr ? Json(container) : Json(nullptr);
    record["offset"] = f.is_swf && !member_movie ? Json(f.offset) : Json(nullptr);
    // Counted only when the walk could finish: the tags end where the movie's data ends.
    bool counted = f.walked && f.walk.error == WALK_WHOLE;
    record["tag_count"] = counted ? Json(f.walk.tag_count) : Json(nullptr);
    record["abc_tags"] = counted ? Json(f.walk.abc_tags) : Json(nullptr);
    record["action_tags"] = counted ? Json(f.walk.action_tags) : Json(nullptr);
    record["sha256"] = f.has_sha256 ? Json(f.sha256) : Json(nullptr);
    record["movie_sha256"] =
        f.has_movie_sha256 && error == nullptr ? Json(f.movie_sha256) : Json(nullptr);
    record["member"] = member != nullptr ? Json(member) : Json(nullptr);
    std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    write_line(line.data(), line.size());
}
