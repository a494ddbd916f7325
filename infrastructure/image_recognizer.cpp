#include "infrastructure/image_recognizer.h"

#include "infrastructure/image_match.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

constexpr int kCellWidth = 461;
constexpr int kCellHeight = 101;

std::string size_text(const cv::Mat& m) {
    return std::to_string(m.cols) + "x" + std::to_string(m.rows);
}

// The part of the frame that a region selects for matching and party crops:
// a view, possibly empty.
cv::Mat region_cut(const cv::Mat& frame, const Coordinate& c) {
    const cv::Rect r = region_rect(c, frame.size());
    if (r.empty()) return cv::Mat();
    return frame(r);
}

// end - start for end >= start, saturated instead of overflowing for values
// far outside any frame.
std::int64_t span_length(std::int64_t start, std::int64_t end) {
    std::int64_t length = 0;
    if (__builtin_sub_overflow(end, start, &length)) return INT64_MAX;
    return length;
}

std::vector<unsigned char> encode_by_extension(const cv::Mat& image, const fs::path& target) {
    const std::string ext = path_to_utf8(target.extension());
    if (ext.empty())
        throw std::runtime_error("cannot save " + path_to_utf8(target) + ": the name has no image extension");
    std::vector<unsigned char> bytes;
    bool ok = false;
    try {
        ok = cv::imencode(ext, image, bytes);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot encode " + path_to_utf8(target) + " as \"" + ext + "\": " + e.what());
    }
    if (!ok) throw std::runtime_error("cannot encode " + path_to_utf8(target) + " as \"" + ext + "\"");
    return bytes;
}

const cv::Mat& current_frame(const std::optional<cv::Mat>& img, const std::string& what) {
    if (!img) throw std::runtime_error(what + ": there is no current frame yet");
    return *img;
}

// Resolves a path given relative to `start` as text: "\" and "/" both
// separate, "." and empty components are dropped, ".." removes the component
// before it (and climbs above `start`'s folder when there is none left).
fs::path resolve_textually(const fs::path& base, std::vector<std::string> parts, const std::string& relative) {
    int ups = 0;
    std::string component;
    auto take = [&] {
        if (component == "..") {
            if (!parts.empty()) parts.pop_back();
            else ++ups;
        } else if (!component.empty() && component != ".") {
            parts.push_back(component);
        }
        component.clear();
    };
    for (const char ch : relative) {
        if (ch == '/' || ch == '\\') take();
        else component.push_back(ch);
    }
    take();
    fs::path result = base;
    for (int i = 0; i < ups; ++i) result = result.parent_path();
    for (const auto& p : parts) result /= path_from_utf8(p);
    return result;
}

}  // namespace

ImageRecognizer::ImageRecognizer(fs::path base_dir, FileOps& files)
    : coordinate_path(base_dir / "config" / "coordinate.json"),
      sleep([](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); }),
      base_dir_(std::move(base_dir)),
      files_(&files),
      templates_(files) {
    coords = load_coordinates_from_json(coordinate_path, *files_);
}

void ImageRecognizer::setImg(cv::Mat frame) { img = std::move(frame); }

bool ImageRecognizer::isExistImage(const std::string& tempImgName, double accuracy, const std::string& coordName) {
    return score(TemplateTest{"", tempImgName, coordName, accuracy}).found;
}

TestScore ImageRecognizer::score(const TemplateTest& test) {
    if (coords.find(test.region) == coords.end()) return score(test, cv::Mat());
    return score(test, current_frame(img, "test of " + test.templ + " in region " + test.region));
}

TestScore ImageRecognizer::score(const TemplateTest& test, const cv::Mat& frame) {
    TestScore result = run_test(test, frame);
    if (on_score) on_score(test, result);
    return result;
}

TestScore ImageRecognizer::run_test(const TemplateTest& test, const cv::Mat& frame) {
    TestScore result;
    const auto region = coords.find(test.region);
    if (region == coords.end()) {
        console_line(test.region + "の座標が見つかりません");
        result.status = TestScore::Status::no_region;
        result.best = -std::numeric_limits<double>::infinity();
        return result;
    }
    const cv::Rect rect = region_rect(region->second, frame.size());

    const fs::path template_path = base_dir_ / "image" / path_from_utf8(test.templ);
    const std::shared_ptr<const TemplatePicture> templ = templates_.get(template_path);
    if (!templ) {
        console_line(path_to_utf8(template_path) + "が見つかりません");
        result.status = TestScore::Status::no_template;
        result.best = -std::numeric_limits<double>::infinity();
        return result;
    }

    if (!match_sizes_fit(rect.size(), templ->picture.size())) {
        throw AppError(ErrorKind::region_too_small, test.region,
                       "cannot match " + test.templ + " (" + size_text(templ->picture) + ") in region " +
                           test.region + ": its cut of the " + std::to_string(frame.cols) + "x" +
                           std::to_string(frame.rows) + " frame is " + std::to_string(rect.width) + "x" +
                           std::to_string(rect.height));
    }
    MatchResult match;
    try {
        match = best_match(frame(rect), templ->picture, templ->varies);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot match " + test.templ + " (" + size_text(templ->picture) + ") in region " +
                                 test.region + ": " + e.what());
    }
    result.best = match.best;
    const bool swapped = rect.width < templ->picture.cols || rect.height < templ->picture.rows;
    result.where = swapped ? rect
                           : cv::Rect(rect.x + match.at.x, rect.y + match.at.y, templ->picture.cols,
                                      templ->picture.rows);
    result.found = match.defined && match.best >= test.threshold;
    return result;
}

void ImageRecognizer::cropAndSaveByCoordName(const std::string& coordName, const std::string& saveName) {
    const auto region = coords.find(coordName);
    if (region == coords.end())
        throw std::runtime_error("cannot crop region " + coordName + ": it is not in the region table");
    const cv::Mat cut = region_cut(current_frame(img, "crop of region " + coordName), region->second);

    const fs::path target = base_dir_ / "output" / path_from_utf8(saveName);
    if (cut.empty())
        throw std::runtime_error("cannot crop region " + coordName + ": it selects no pixels of the " +
                                 size_text(*img) + " frame");
    write_image(cut, target);
}

void ImageRecognizer::saveScreenshot(const std::string& filename) {
    write_image(current_frame(img, "snapshot"), resolve_textually(base_dir_, {"output"}, filename));
}

void ImageRecognizer::write_image(const cv::Mat& image, const fs::path& target) {
    const std::vector<unsigned char> bytes = encode_by_extension(image, target);
    files_->create_directories(target.parent_path());
    files_->write_file(target, bytes);
}

SelectionList ImageRecognizer::recognizeSensyutu() {
    return read_picks([this](const TemplateTest& test) { return score(test).found; });
}

SelectionList ImageRecognizer::recognizeSensyutu(const cv::Mat& frame) {
    return read_picks([this, &frame](const TemplateTest& test) { return score(test, frame).found; });
}

SelectionList ImageRecognizer::read_picks(const std::function<bool(const TemplateTest&)>& found) {
    SelectionList picks{-1, -1, -1, -1};
    const auto& by_pick = tick_tests().picks;
    for (std::size_t p = 0; p < by_pick.size(); ++p) {
        for (std::size_t s = 0; s < by_pick[p].size(); ++s) {
            if (found(by_pick[p][s])) {
                picks[p] = static_cast<int>(s);
                break;
            }
        }
        if (picks[p] == -1) break;
    }
    return picks;
}

void ImageRecognizer::cropSensyutu(const cv::Mat& cropImg, const SelectionList& sensyutuList) {
    const fs::path target = base_dir_ / "output" / "outputSensyutu.jpg";

    if (sensyutuList[0] == -1) {
        cv::Mat picture;
        try {
            const fs::path null_path = base_dir_ / "image" / "null.jpg";
            const std::vector<unsigned char> bytes = files_->read_file(null_path);
            if (bytes.empty()) throw std::runtime_error(path_to_utf8(null_path) + " is empty");
            picture = decode_colour(bytes);
        } catch (const std::exception& e) {
            console_line(std::string("エラーが発生しました: ") + e.what());
            return;
        }
        if (picture.empty()) return;  // not an image: the strip keeps its content
        write_image(picture, target);
        return;
    }

    _save_pil_with_retry(_compose_sensyutu(cropImg, sensyutuList), target);
}

cv::Mat ImageRecognizer::_compose_sensyutu(const cv::Mat& cropImg, const SelectionList& sensyutuList) const {
    if (!cropImg.empty() && cropImg.type() != CV_8UC3)
        throw std::runtime_error("the selection frame is not an 8-bit 3-channel picture");

    const int k = static_cast<int>(std::count_if(sensyutuList.begin(), sensyutuList.end(),
                                                 [](int e) { return e != -1; }));
    // Composed in the frame's BGR order; the JPEG encoder takes BGR, so the
    // strip keeps the frame's true colours.
    cv::Mat canvas(kCellHeight, kCellWidth * k + 1, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect frame_rect(0, 0, cropImg.cols, cropImg.rows);

    for (std::size_t i = 0; i < sensyutuList.size(); ++i) {
        const int entry = sensyutuList[i];
        if (entry < 0 || entry > 5) break;
        const std::string name = "pokecrop" + std::to_string(entry + 1);
        const auto region = coords.find(name);
        if (region == coords.end())
            throw std::runtime_error("cannot cut the picture of pick " + std::to_string(i + 1) + ": region " +
                                     name + " is not in the region table");
        const Coordinate& c = region->second;
        if (c.right < c.left || c.bottom < c.top)
            throw std::runtime_error("cannot cut the picture of pick " + std::to_string(i + 1) + ": region " +
                                     name + " has its right before its left or its bottom above its top");
        if (c.right == c.left || c.bottom == c.top) continue;

        // The cut is (right - left) x (bottom - top), black outside the frame,
        // pasted at full size at the cell's corner and clipped at the canvas.
        // Only the part that lands on the canvas is ever touched.
        const std::int64_t cell_x = static_cast<std::int64_t>(kCellWidth) * static_cast<std::int64_t>(i);
        const std::int64_t paste_w = std::min<std::int64_t>(span_length(c.left, c.right), canvas.cols - cell_x);
        const std::int64_t paste_h = std::min<std::int64_t>(span_length(c.top, c.bottom), canvas.rows);
        if (paste_w <= 0 || paste_h <= 0) continue;
        const cv::Rect dest(static_cast<int>(cell_x), 0, static_cast<int>(paste_w), static_cast<int>(paste_h));
        canvas(dest).setTo(cv::Scalar::all(0));

        // Frame pixels under the pasted part: columns left .. left+paste_w-1,
        // rows top .. top+paste_h-1, intersected with the frame.
        if (c.left >= frame_rect.width || c.top >= frame_rect.height) continue;
        const std::int64_t fx0 = std::max<std::int64_t>(c.left, 0);
        const std::int64_t fy0 = std::max<std::int64_t>(c.top, 0);
        const std::int64_t fx1 = std::min<std::int64_t>(c.left + paste_w, frame_rect.width);
        const std::int64_t fy1 = std::min<std::int64_t>(c.top + paste_h, frame_rect.height);
        if (fx1 <= fx0 || fy1 <= fy0) continue;
        const cv::Rect src(static_cast<int>(fx0), static_cast<int>(fy0), static_cast<int>(fx1 - fx0),
                           static_cast<int>(fy1 - fy0));
        const cv::Rect to(static_cast<int>(cell_x + (fx0 - c.left)), static_cast<int>(fy0 - c.top), src.width,
                          src.height);
        cropImg(src).copyTo(canvas(to));
    }
    return canvas;
}

void ImageRecognizer::_save_pil_with_retry(const cv::Mat& image, const fs::path& save_path, int retries,
                                           double interval_sec) {
    if (retries < 1) throw std::invalid_argument("a save needs at least one attempt");
    const fs::path folder = save_path.parent_path();
    if (!folder.empty() && !files_->exists(folder)) files_->create_directories(folder);

    fs::path temp_path = save_path;
    temp_path.replace_filename(path_from_utf8(path_to_utf8(save_path.stem()) + ".tmp" +
                                              path_to_utf8(save_path.extension())));
    const std::vector<unsigned char> bytes = encode_by_extension(image, temp_path);

    std::exception_ptr last_failure;
    for (int attempt = 1; attempt <= retries; ++attempt) {
        try {
            files_->write_file(temp_path, bytes);
            if (files_->exists(save_path)) files_->remove_file(save_path);
            files_->rename_file(temp_path, save_path);
            return;
        } catch (const std::system_error& e) {
            if (!is_permission_failure(e.code())) throw;
            last_failure = std::current_exception();
        }
        try {
            if (files_->exists(temp_path)) files_->remove_file(temp_path);
        } catch (const std::exception&) {
            // the next attempt writes it again
        }
        sleep(std::chrono::duration<double>(interval_sec * attempt));
    }
    std::rethrow_exception(last_failure);
}

}  // namespace wendrel
