#pragma once

#include "Models/coordinate.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace wendrel {

// What a template file in image/ is worth to a test.
enum class TemplateState {
    ok,
    missing,     // no file of that name
    unreadable,  // a file that can't be read, is empty or is no image
    flat,        // one colour throughout: its test never finds it
};

struct TemplateInfo {
    TemplateState state = TemplateState::missing;
    cv::Mat picture;  // 8-bit BGR as the test decodes it; empty unless ok or flat
};

// base/image/<name>
std::filesystem::path template_path(const std::filesystem::path& base_dir, const std::string& name);

// Reads and decodes image/<name> the way a test does.
TemplateInfo inspect_template(const std::filesystem::path& base_dir, const std::string& name,
                              FileOps& files = real_file_ops());

// The part of the frame that `region` selects (as a test sees it) as the
// bytes of a template file: JPEG at quality 100, like the screenshots it will
// be matched against. Throws AppError(other) when the region selects nothing;
// `name` names the template in that error.
std::vector<unsigned char> encode_template_cut(const cv::Mat& frame, const Coordinate& region,
                                               const std::string& name);

// Writes template bytes as image/<name>, the way cut_template does.
void write_template_file(const std::filesystem::path& base_dir, const std::string& name,
                         const std::vector<unsigned char>& bytes, std::span<const std::string> template_names,
                         FileOps& files = real_file_ops());

// Cuts the part of the frame that `region` selects (as a test sees it) into
// image/<name> as JPEG (encode_template_cut): written to "<name>.tmp" beside it and renamed over an
// old template, so a failed cut never leaves a damaged template. `name` must
// be one of `template_names` (the names the tests use). Throws AppError:
// other for a name outside that list or a region that selects nothing,
// file_not_writable when the file can't be written.
void cut_template(const std::filesystem::path& base_dir, const std::string& name, const cv::Mat& frame,
                  const Coordinate& region, std::span<const std::string> template_names,
                  FileOps& files = real_file_ops());

}  // namespace wendrel
