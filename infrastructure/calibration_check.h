#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/types.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace wendrel {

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

}  // namespace wendrel
