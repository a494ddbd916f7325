/*
 * Reads named rectangles from a JSON file whose top-level object maps each region name to its four
 * edges. Trouble with the file as a whole gives an empty table, while a bad entry costs only
 * itself. Callers therefore cannot tell from the result whether the file was absent, broken or
 * simply empty.
 */
#include "Models/coordinate_loader.h"

#include "utils/console.h"
#include "utils/json_text.h"

#include <exception>
#include <string_view>
#include <system_error>

namespace wendrel {
namespace json = boost::json;

RegionTable load_coordinates_from_json(const std::filesystem::path& json_path) {
    return load_coordinates_from_json(json_path, real_file_ops());
}

RegionTable load_coordinates_from_json(const std::filesystem::path& json_path, FileOps& files) {
    json::value root;
    try {
        // An absent file returns silently; only a failure prints a console line.
        if (!files.exists(json_path)) return {};
        const std::vector<unsigned char> bytes = files.read_file(json_path);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Some editors put this mark before UTF-8 text; it is not JSON, so its three bytes are
        // skipped.
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        root = parse_lenient_json(text);
    } catch (const std::exception& e) {
        console_line(std::string("Error loading JSON: ") + e.what());
        return {};
    }

    RegionTable table;
    const json::object* members = root.if_object();
    if (members == nullptr) return table;
    for (const auto& member : *members) {
        const json::object* raw = member.value().if_object();
        if (raw == nullptr) continue;
        // An entry lacking, say, "right" is left out, and the loop goes on to the next.
        if (auto coordinate = _to_coordinate(*raw)) {
            table[std::string(member.key())] = *coordinate;
        }
    }
    return table;
}

std::optional<Coordinate> _to_coordinate(const json::object& raw) {
    // An empty optional means absent or unconvertible, which keeps a valid edge of 0 distinct from
    // a missing one.
    const auto field = [&raw](std::string_view name) -> std::optional<std::int64_t> {
        const json::value* value = raw.if_contains(name);
        if (value == nullptr) return std::nullopt;
        return json_value_to_integer(*value);
    };
    Coordinate coordinate;
    const auto top = field("top");
    if (!top) return std::nullopt;
    const auto bottom = field("bottom");
    if (!bottom) return std::nullopt;
    const auto left = field("left");
    if (!left) return std::nullopt;
    const auto right = field("right");
    if (!right) return std::nullopt;
    coordinate.top = *top;
    coordinate.bottom = *bottom;
    coordinate.left = *left;
    coordinate.right = *right;
    return coordinate;
}

}  // namespace wendrel
