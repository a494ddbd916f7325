#include "infrastructure/image_recognizer.h"

#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/template_files.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/save_with_retry.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// An output file that can't be written: an AppError naming the file, with the
// file system's failure (and its error code) nested in it.
[[noreturn]] void throw_not_writable(const fs::path& target, const std::system_error& failure) {
    std::throw_with_nested(AppError(ErrorKind::file_not_writable, path_to_utf8(target),
                                    "cannot write " + path_to_utf8(target) + ": " + failure.what()));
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

const LazyFrame& current_frame(const std::optional<LazyFrame>& img, const std::string& what) {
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
      matcher_(base_dir_, files) {
    coords = load_coordinates_from_json(coordinate_path, *files_);
}

void ImageRecognizer::setImg(LazyFrame frame) {
    img = std::move(frame);
}

void ImageRecognizer::prepare(std::span<const TemplateTest* const> tests, std::span<const std::string> regions) {
    if (!img) return;
    std::vector<cv::Rect> rects;
    const auto add = [&](const std::string& name) {
        const auto region = coords.find(name);
        if (region != coords.end()) rects.push_back(region_rect(region->second, img->size()));
    };
    for (const TemplateTest* test : tests) add(test->region);
    for (const std::string& name : regions) add(name);
    img->prepare(rects);
}

void ImageRecognizer::prepare_strip(const LazyFrame& cropImg) const {
    std::vector<cv::Rect> rects;
    for (int slot = 0; slot < 6; ++slot) {
        try {
            for (const StripPiece& piece : strip_layout(coords, cropImg.size(), {slot, -1, -1, -1}).pieces)
                rects.push_back(piece.from);
        } catch (const std::runtime_error&) {
            // a missing or reversed picture region: its error comes when the strip is composed
        }
    }
    cropImg.prepare(rects);
}

bool ImageRecognizer::isExistImage(const std::string& tempImgName, double accuracy, const std::string& coordName) {
    return score(TemplateTest{"", tempImgName, coordName, accuracy}).found;
}

const LazyFrame& ImageRecognizer::frame_for(const TemplateTest& test) const {
    static const LazyFrame no_frame;
    if (coords.find(test.region) == coords.end()) return no_frame;
    return current_frame(img, "test of " + test.templ + " in region " + test.region);
}

TestScore ImageRecognizer::score(const TemplateTest& test) { return score(test, frame_for(test)); }

TestScore ImageRecognizer::score(const TemplateTest& test, const LazyFrame& frame) {
    TestScore result = matcher_.score(test, coords, frame);
    report_missing(test, result.status);
    if (on_score) on_score(test, result);
    return result;
}

void ImageRecognizer::check(const TemplateTest& test) { check(test, frame_for(test)); }

void ImageRecognizer::check(const TemplateTest& test, const LazyFrame& frame) {
    report_missing(test, matcher_.check(test, coords, frame.size()));
}

void ImageRecognizer::report_missing(const TemplateTest& test, TestScore::Status status) const {
    switch (status) {
    case TestScore::Status::scored:
        break;
    case TestScore::Status::no_region:
        report_miss(test.region + "の座標が見つかりません", "「" + test.region + "」の座標が見つかりません");
        break;
    case TestScore::Status::no_template:
        report_miss(path_to_utf8(template_path(base_dir_, test.templ)) + "が見つかりません",
                    "「" + test.templ + "」が見つかりません");
        break;
    }
}

void ImageRecognizer::report_miss(const std::string& line, const std::string& shown) const {
    if (on_miss) {
        on_miss(line, shown);
    } else {
        console_line(line);
    }
}

void ImageRecognizer::cropAndSaveByCoordName(const std::string& coordName, const std::string& saveName) {
    const auto region = coords.find(coordName);
    if (region == coords.end())
        throw std::runtime_error("cannot crop region " + coordName + ": it is not in the region table");
    const LazyFrame& frame = current_frame(img, "crop of region " + coordName);
    const cv::Rect rect = region_rect(region->second, frame.size());

    const fs::path target = base_dir_ / "output" / path_from_utf8(saveName);
    if (rect.empty())
        throw std::runtime_error("cannot crop region " + coordName + ": it selects no pixels of the " +
                                 size_text(frame.size()) + " frame");
    write_image(frame.pixels(rect), target);
}

void ImageRecognizer::saveScreenshot(const std::string& filename) {
    write_image(current_frame(img, "snapshot").full(), resolve_textually(base_dir_, {"output"}, filename));
}

void ImageRecognizer::write_image(const cv::Mat& image, const fs::path& target) {
    const std::vector<unsigned char> bytes = encode_by_extension(image, target);
    try {
        files_->create_directories(target.parent_path());
        files_->write_file(target, bytes);
    } catch (const std::system_error& e) {
        throw_not_writable(target, e);
    }
}

SelectionList ImageRecognizer::recognizeSensyutu() {
    return read_picks([this](const TemplateTest& test) { return score(test).found; });
}

SelectionList ImageRecognizer::recognizeSensyutu(const LazyFrame& frame) {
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

void ImageRecognizer::cropSensyutu(const LazyFrame& cropImg, const SelectionList& sensyutuList) {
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

cv::Mat ImageRecognizer::_compose_sensyutu(const LazyFrame& cropImg, const SelectionList& sensyutuList) const {
    const StripLayout layout = strip_layout(coords, cropImg.size(), sensyutuList);
    std::vector<cv::Rect> wanted;
    for (const StripPiece& piece : layout.pieces) wanted.push_back(piece.from);
    cropImg.prepare(wanted);
    return compose_strip(layout, [&cropImg](const cv::Rect& r) { return cropImg.pixels(r); });
}

void ImageRecognizer::_save_pil_with_retry(const cv::Mat& image, const fs::path& save_path, int retries,
                                           double interval_sec) {
    if (retries < 1) throw std::invalid_argument("a save needs at least one attempt");
    const fs::path folder = save_path.parent_path();
    try {
        if (!folder.empty() && !files_->exists(folder)) files_->create_directories(folder);
    } catch (const std::system_error& e) {
        throw_not_writable(save_path, e);
    }

    fs::path temp_path = save_path;
    temp_path.replace_filename(path_from_utf8(path_to_utf8(save_path.stem()) + ".tmp" +
                                              path_to_utf8(save_path.extension())));
    const std::vector<unsigned char> bytes = encode_by_extension(image, temp_path);
    try {
        save_with_retry(*files_, temp_path, save_path, bytes, retries, std::chrono::duration<double>(interval_sec),
                        sleep);
    } catch (const std::system_error& e) {
        throw_not_writable(save_path, e);
    }
}

}  // namespace wendrel
