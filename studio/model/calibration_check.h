#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/template_files.h"
#include "infrastructure/recognition/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/types.hpp>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace wendrel {

// The two faults of a region itself that the check reports, judged by the
// cut the recogniser makes (region_rect: a negative end counts from the far
// edge): the cut selects nothing in a frame of the given size, or an end
// lies outside the frame and the cut is clipped.
bool region_selects_nothing(const Coordinate& c, cv::Size frame);
bool region_leaves_frame(const Coordinate& c, cv::Size frame);

// Why recognition may fail with these files, one readable Japanese line per
// fault, in this order:
//   - each template the tests use that is missing, unreadable or of one
//     colour (named once, however many tests use it);
//   - each region a test needs that the table lacks;
//   - each region of the table that leaves a frame of `frame_size` or
//     selects nothing;
//   - each template larger than the part of the frame its region selects.
// No lines when everything is in order.
std::vector<std::string> check_calibration(const std::filesystem::path& base_dir, const RegionTable& regions,
                                           cv::Size frame_size, std::span<const TemplateTest* const> tests,
                                           FileOps& files = real_file_ops());

// The same check with the tests' templates already inspected (by name; a
// template the map lacks counts as missing), for a caller that has read them.
std::vector<std::string> check_calibration(const RegionTable& regions, cv::Size frame_size,
                                           std::span<const TemplateTest* const> tests,
                                           const std::map<std::string, TemplateInfo>& templates);

// The check of everything a run reads (run_inputs.h), for the studio: the
// lines of check_calibration over every test of the tick, with a region
// that the saved table still holds said to be deleted and not yet saved;
// then each region whose absence ends a run that the table lacks, a
// missing or unreadable "null.jpg", and the regions drawn but not yet saved
// (a run reads the file, so they are not there for it yet). No lines only
// when a run could go through a whole match with the files as saved.
// `templates` holds every template of the table by name (a missing entry
// counts as a missing file).
std::vector<std::string> check_run_inputs(const RegionTable& regions, const RegionTable& saved, cv::Size frame_size,
                                          const std::map<std::string, TemplateInfo>& templates);

}  // namespace wendrel
