/*
 * Maps template names to files under the image directory, reports whether such a file is usable,
 * and cuts new templates out of a frame. Cutting runs in steps: the name is checked against the
 * list of used names, the region is encoded in memory, and only then is the disk touched. Failures
 * of cutting and writing leave as AppError, while inspection reports them as a state.
 */
#include "infrastructure/recognition/template_files.h"

#include "infrastructure/recognition/image_match.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/jpeg_encoder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;

fs::path template_path(const fs::path& base_dir, const std::string& name) {
    return base_dir / "image" / path_from_utf8(name);
}

TemplateInfo inspect_template(const fs::path& base_dir, const std::string& name, FileOps& files) {
    const fs::path path = template_path(base_dir, name);
    // The state starts as missing, so the early return for an absent file needs to set nothing.
    TemplateInfo info;
    std::vector<unsigned char> bytes;
    try {
        if (!files.exists(path)) return info;
        bytes = files.read_file(path);
    } catch (const std::system_error&) {
        info.state = TemplateState::unreadable;
        return info;
    }
    info.picture = decode_colour(bytes);
    if (info.picture.empty()) {
        info.state = TemplateState::unreadable;
        return info;
    }
    // A flat picture is still handed back, so a caller can show it although its state is not ok.
    info.state = has_variation(info.picture) ? TemplateState::ok : TemplateState::flat;
    return info;
}

namespace {

void check_template_name(const std::string& name, std::span<const std::string> template_names) {
    if (std::find(template_names.begin(), template_names.end(), name) == template_names.end())
        throw AppError(ErrorKind::other, name, "\"" + name + "\" is not a template that a test uses");
}

}  // namespace

std::vector<unsigned char> encode_template_cut(const cv::Mat& frame, const Coordinate& region,
                                               const std::string& name) {
    // The rectangle is fitted to the frame's size; an empty one is refused here, before the
    // encoder sees it.
    const cv::Rect rect = region_rect(region, frame.size());
    if (rect.empty())
        throw AppError(ErrorKind::other, name, "the region selects no pixels of the frame, nothing to cut");
    // The colour at full resolution: subsampled, the edges of small marks
    // blur and the cut scores lower on the very place it came from.
    try {
        return encode_jpeg_full_colour(frame(rect), 100);
    } catch (const AppError& e) {
        // Rethrown so that the error carries the template's name, which the encoder does not know.
        throw AppError(ErrorKind::other, name, std::string("the cut could not be encoded: ") + e.what());
    }
}

void write_template_file(const fs::path& base_dir, const std::string& name, const std::vector<unsigned char>& bytes,
                         std::span<const std::string> template_names, FileOps& files) {
    // Checked here as well as in cut_template, because callers may come with bytes they encoded
    // earlier. The comparison is exact, so a name differing only in case is refused.
    check_template_name(name, template_names);
    const fs::path target = template_path(base_dir, name);
    try {
        files.create_directories(target.parent_path());
        replace_file(files, target, bytes);
    } catch (const std::exception& e) {
        throw AppError(ErrorKind::file_not_writable, path_to_utf8(target),
                       "cannot write the template " + path_to_utf8(target) + ": " + e.what());
    }
}

void cut_template(const fs::path& base_dir, const std::string& name, const cv::Mat& frame, const Coordinate& region,
                  std::span<const std::string> template_names, FileOps& files) {
    // Checked before encoding, so a wrong name is reported even when the region is empty too.
    check_template_name(name, template_names);
    write_template_file(base_dir, name, encode_template_cut(frame, region, name), template_names, files);
}

}  // namespace wendrel
