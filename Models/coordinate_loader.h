#pragma once

#include "Models/coordinate.h"
#include "utils/file_ops.h"

#include <boost/json/object.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace wendrel {

// Region name to rectangle.
using RegionTable = std::map<std::string, Coordinate>;

// Loads config/coordinate.json. Never fails: a missing file gives an empty
// table silently; an unreadable, non-UTF-8 or invalid file prints
// "Error loading JSON: {e}" and gives an empty table; members that are not
// objects or do not convert are skipped silently.
RegionTable load_coordinates_from_json(const std::filesystem::path& json_path);
// The same through the file-operations seam, so tests can make the read fail.
RegionTable load_coordinates_from_json(const std::filesystem::path& json_path, FileOps& files);

// Converts one region object ("top", "bottom", "left", "right"); no value when
// a member is missing or does not convert.
std::optional<Coordinate> _to_coordinate(const boost::json::object& raw);

}  // namespace wendrel
