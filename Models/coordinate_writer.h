#pragma once

#include "Models/coordinate_loader.h"
#include "utils/file_ops.h"

#include <boost/json/object.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace wendrel {

// Saves the region table into config/coordinate.json so that
// load_coordinates_from_json reads back the same rectangles.
//
// The file keeps everything the table does not speak for: members that are
// no regions (comments, settings of other tools), regions the table does not
// hold, and extra members inside a region's object. A region of the table
// gets its four values written as integers; a new region is appended. A
// byte-order mark and CRLF line ends of the old file are kept; a new file
// gets neither on Linux and CRLF on Windows.
//
// The text goes to "coordinate.json.tmp" beside the target and is renamed
// over it, so a failed save leaves the old file as it was. An old file that
// can't be read or is not a JSON object is never replaced: its content would
// be lost. Failures throw AppError (file_not_writable) naming the file.
void save_coordinates_to_json(const std::filesystem::path& json_path, const RegionTable& regions,
                              FileOps& files = real_file_ops());

// The text of a region file for the given top-level object: one member per
// line, a region's flat object on that one line.
std::string coordinate_json_text(const boost::json::object& root, std::string_view line_end);

}  // namespace wendrel
