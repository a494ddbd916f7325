/*
 * Merges a region table into the JSON object already on disk and rewrites the whole file.
 * save_coordinates_to_json has read_old_file parse the old text into an OldFile, sets four members
 * per region in its root, turns that root into text with coordinate_json_text and hands the bytes
 * to replace_file. OldFile also carries the byte-order mark and the line end from the read to the
 * write. Failed file operations and a failed parse leave through fail() as an AppError.
 */
#include "Models/coordinate_writer.h"

#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/json_text.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

#ifdef _WIN32
constexpr std::string_view kNewFileLineEnd = "\r\n";
#else
constexpr std::string_view kNewFileLineEnd = "\n";
#endif

[[noreturn]] void fail(const fs::path& path, const std::string& why) {
    throw AppError(ErrorKind::file_not_writable, path_to_utf8(path),
                   "cannot save the regions to " + path_to_utf8(path) + ": " + why);
}

// A value printed on one line: a scalar, or an object or array of scalars.
bool is_flat(const json::value& value) {
    if (const json::object* object = value.if_object()) {
        for (const auto& member : *object) {
            if (member.value().is_structured()) return false;
        }
        return true;
    }
    if (const json::array* array = value.if_array()) {
        for (const auto& item : *array) {
            if (item.is_structured()) return false;
        }
        return true;
    }
    return true;
}

// Only an object gets a space after each colon and comma; an array or scalar takes the compact
// form of json::serialize. So one value prints as {"top": 1, "left": 2} and another as [1,2].
void append_flat(std::string& out, const json::value& value) {
    if (const json::object* object = value.if_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& member : *object) {
            if (!first) out += ", ";
            first = false;
            out += json::serialize(json::string(member.key()));
            out += ": ";
            out += json::serialize(member.value());
        }
        out.push_back('}');
        return;
    }
    out += json::serialize(value);
}

struct OldFile {
    json::object root;
    bool byte_order_mark = false;
    std::string_view line_end = kNewFileLineEnd;
};

// The file as it stands, or an empty new file when there is none.
OldFile read_old_file(const fs::path& json_path, FileOps& files) {
    OldFile old;
    std::vector<unsigned char> bytes;
    try {
        // The existence check sits inside the try, so a check that throws also refuses the save
        // instead of passing for a missing file.
        if (!files.exists(json_path)) return old;
        bytes = files.read_file(json_path);
    } catch (const std::exception& e) {
        fail(json_path, std::string("the old file can't be read: ") + e.what());
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(kByteOrderMark)) {
        old.byte_order_mark = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    // One CRLF anywhere makes every line end of the rewritten file CRLF; a file without any keeps
    // the platform's default.
    if (text.find("\r\n") != std::string_view::npos) old.line_end = "\r\n";
    json::value root;
    try {
        root = parse_lenient_json(text);
    } catch (const std::exception& e) {
        fail(json_path, std::string("the old file is not valid JSON and would be lost: ") + e.what());
    }
    json::object* object = root.if_object();
    // fail() does not return, so object is non-null below.
    if (object == nullptr) fail(json_path, "the old file holds no JSON object and would be lost");
    old.root = std::move(*object);
    return old;
}

}  // namespace

// With "\n" as the line end, a root of {"a":{"top":1},"b":[1,[2]]} gives four lines: the opening
// brace, "a": {"top": 1}, and "b": [1,[2]] indented by four spaces, and the closing brace.
std::string coordinate_json_text(const json::object& root, std::string_view line_end) {
    if (root.empty()) return "{}" + std::string(line_end);
    std::string out = "{";
    bool first = true;
    for (const auto& member : root) {
        if (!first) out.push_back(',');
        first = false;
        out += line_end;
        out += "    ";
        out += json::serialize(json::string(member.key()));
        out += ": ";
        if (is_flat(member.value())) {
            append_flat(out, member.value());
        } else {
            out += json::serialize(member.value());
        }
    }
    out += line_end;
    out += "}";
    out += line_end;
    return out;
}

void save_coordinates_to_json(const fs::path& json_path, const RegionTable& regions, FileOps& files) {
    OldFile file = read_old_file(json_path, files);

    for (const auto& [name, c] : regions) {
        // For a name not yet in the file, operator[] appends a null value, which the check below
        // turns into an empty object; a known name keeps its place in the file.
        json::value& slot = file.root[name];
        // A region object keeps its extra members and their order; anything
        // else under that name is replaced by a region.
        if (!slot.is_object()) slot = json::object();
        json::object& region = slot.as_object();
        region["top"] = c.top;
        region["bottom"] = c.bottom;
        region["left"] = c.left;
        region["right"] = c.right;
    }

    std::string text = coordinate_json_text(file.root, file.line_end);
    // Put back only now, because read_old_file cut it off before parsing.
    if (file.byte_order_mark) text.insert(0, kByteOrderMark);

    try {
        files.create_directories(json_path.parent_path());
        replace_file(files, json_path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        fail(json_path, e.what());
    }
}

}  // namespace wendrel
