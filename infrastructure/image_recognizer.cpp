/*
 * Runs template tests on a frame and writes crops, snapshots and the selection strip cut from it.
 * A test goes through frame_for, which picks the frame, to the matcher; the status that comes back
 * goes to report_missing and the outcome of a scored or decided test to on_score_. The picks read
 * this way are what cropSensyutu takes, together with a frame its caller supplies, to build the
 * strip. Calls without a frame argument use img, so setImg has to come first. Tests, crops and
 * strip share coords_, so a replaced table takes effect at their next call.
 */
#include "infrastructure/image_recognizer.h"

#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/template_files.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// Turns a use before the first setImg into an error that names the operation. The result refers
// into the optional itself, so a later setImg changes what it shows.
const LazyFrame& current_frame(const std::optional<LazyFrame>& img, const std::string& what) {
    if (!img) throw std::runtime_error(what + ": there is no current frame yet");
    return *img;
}

}  // namespace

// Members are initialised in the order the header declares them: base_dir_ takes over the argument
// first, then coordinate_path_, coords_ and matcher_ build on it. Moving base_dir_ below them
// there would make them read a path that does not exist yet.
ImageRecognizer::ImageRecognizer(fs::path base_dir, FileOps& files)
    : base_dir_(std::move(base_dir)),
      coordinate_path_(base_dir_ / "config" / "coordinate.json"),
      coords_(load_coordinates_from_json(coordinate_path_, files)),
      files_(&files),
      matcher_(base_dir_, files),
      outputs_(files) {}

void ImageRecognizer::setImg(LazyFrame frame) {
    img = std::move(frame);
}

// Does nothing without a frame; the tests that follow raise that error themselves. The rectangles
// are worked out from the present table and frame size, so call it after setImg and after any
// change of the table.
void ImageRecognizer::prepare(std::span<const TemplateTest* const> tests, std::span<const std::string> regions) {
    if (!img) return;
    std::vector<cv::Rect> rects;
    const auto add = [&](const std::string& name) {
        const auto region = coords_.find(name);
        if (region != coords_.end()) rects.push_back(region_rect(region->second, img->size()));
    };
    for (const TemplateTest* test : tests) add(test->region);
    for (const std::string& name : regions) add(name);
    img->prepare(rects);
}

void ImageRecognizer::prepare_strip(const LazyFrame& cropImg) const {
    std::vector<cv::Rect> rects;
    // Each slot gets a layout of its own, as if it were the only pick, so a bad region costs just
    // that slot's pieces and the other slots are still decoded together.
    for (int slot = 0; slot < 6; ++slot) {
        try {
            for (const StripPiece& piece : strip_layout(coords_, cropImg.size(), {slot, -1, -1, -1}).pieces)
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
    // The empty frame lets a test whose region is unknown reach the matcher even before the first
    // setImg, so it ends as a reported miss instead of an exception.
    static const LazyFrame no_frame;
    if (coords_.find(test.region) == coords_.end()) return no_frame;
    return current_frame(img, "test of " + test.templ + " in region " + test.region);
}

TestScore ImageRecognizer::score(const TemplateTest& test) { return score(test, frame_for(test)); }

// When the matcher throws, neither the miss report nor on_score_ is reached, so a listener hears
// only of tests that came to an outcome.
TestScore ImageRecognizer::score(const TemplateTest& test, const LazyFrame& frame) {
    TestScore result = matcher_.score(test, coords_, frame);
    report_missing(test, result.status);
    if (on_score_) on_score_(test, result);
    return result;
}

TestScore ImageRecognizer::decide(const TemplateTest& test) { return decide(test, frame_for(test)); }

TestScore ImageRecognizer::decide(const TemplateTest& test, const LazyFrame& frame) {
    TestScore result = matcher_.decide(test, coords_, frame).score;
    report_missing(test, result.status);
    if (on_score_) on_score_(test, result);
    return result;
}

void ImageRecognizer::check(const TemplateTest& test) { check(test, frame_for(test)); }

// The matcher gets the frame's size alone, and on_score_ is not called, so a listener does not
// hear of tests that were merely checked.
void ImageRecognizer::check(const TemplateTest& test, const LazyFrame& frame) {
    report_missing(test, matcher_.check(test, coords_, frame.size()));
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

// Either the callback or the console gets the miss, not both: once on_miss_ is set, the callback
// must print the line itself if it is still wanted there.
void ImageRecognizer::report_miss(const std::string& line, const std::string& shown) const {
    if (on_miss_) {
        on_miss_(line, shown);
    } else {
        console_line(line);
    }
}

void ImageRecognizer::reload_coords() { coords_ = load_coordinates_from_json(coordinate_path_, *files_); }

void ImageRecognizer::cropAndSaveByCoordName(const std::string& coordName, const std::string& saveName) {
    const auto region = coords_.find(coordName);
    if (region == coords_.end())
        throw AppError(ErrorKind::region_missing, coordName,
                       "cannot crop region " + coordName + ": it is not in the region table");
    const LazyFrame& frame = current_frame(img, "crop of region " + coordName);
    const cv::Rect rect = region_rect(region->second, frame.size());

    const fs::path target = base_dir_ / "output" / path_from_utf8(saveName);
    // Stopping before the write leaves an earlier file at the target as it was.
    if (rect.empty())
        throw std::runtime_error("cannot crop region " + coordName + ": it selects no pixels of the " +
                                 size_text(frame.size()) + " frame");
    outputs_.write_in_place(frame.pixels(rect), target);
}

void ImageRecognizer::saveScreenshot(const fs::path& filename) {
    const cv::Mat& frame = current_frame(img, "snapshot").full();
    // For example, "../shots/a.png" gives base_dir_/output/../shots/a.png, which is normalised to
    // base_dir_/shots/a.png.
    outputs_.write_in_place(frame, (base_dir_ / "output" / filename).lexically_normal());
}

SelectionList ImageRecognizer::recognizeSensyutu() {
    return read_picks([this](const TemplateTest& test) { return decide(test).found; });
}

SelectionList ImageRecognizer::recognizeSensyutu(const LazyFrame& frame) {
    return read_picks([this, &frame](const TemplateTest& test) { return decide(test, frame).found; });
}

// For each pick the candidates are tried in table order and the first one found wins, so the order
// of the table matters when two templates could both match. The value stored is the candidate's
// index.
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
        // Picks fill from the front without gaps: if the first matches candidate 3 and the second
        // matches none, the result is {3, -1, -1, -1} and the later picks are not tested.
        if (picks[p] == -1) break;
    }
    return picks;
}

void ImageRecognizer::cropSensyutu(const LazyFrame& cropImg, const SelectionList& sensyutuList) {
    const fs::path target = base_dir_ / "output" / "outputSensyutu.jpg";

    // The first entry alone decides between the null picture and a strip. This branch leaves
    // strip_ as it is, so a later call with the same frame and picks can still reuse its bytes.
    if (sensyutuList[0] == -1) {
        cv::Mat picture;
        try {
            const fs::path null_path = base_dir_ / "image" / "null.jpg";
            const std::vector<unsigned char> bytes = files_->read_file(null_path);
            if (bytes.empty()) throw std::runtime_error(path_to_utf8(null_path) + " is empty");
            picture = decode_colour(bytes);
        } catch (const std::exception& e) {
            // Comes again at every tick of the selection screen until the
            // file is mended: a miss like a missing template's.
            const auto* file_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
            // Only a file that does not exist counts as missing. Other failures, including the
            // empty file thrown above, for which the cast gives null, are shown as unreadable.
            const bool missing =
                file_error != nullptr && file_error->code() == std::errc::no_such_file_or_directory;
            report_miss(std::string("エラーが発生しました: ") + e.what(),
                        missing ? "「null.jpg」が見つかりません" : "「null.jpg」を読み込めません");
            return;
        }
        if (picture.empty()) return;  // not an image: the strip keeps its content
        outputs_.write_in_place(picture, target);
        return;
    }

    const StripLayout layout = strip_layout(coords_, cropImg.size(), sensyutuList);
    if (!strip_ || !(strip_->frame == cropImg) || !(strip_->layout == layout)) {
        // Dropping the old strip first lets go of its frame before the new one is composed. strip_
        // is filled only after encoding has succeeded, so a throw on the way leaves nothing kept
        // and the next call composes again.
        strip_.reset();
        KeptStrip made{cropImg, layout, {}};
        made.bytes = FrameOutputs::encode(compose(cropImg, layout), target);
        strip_ = std::move(made);
    }
    outputs_.write_encoded_with_retry(strip_->bytes, target, 8, 0.05);
}

// Composes afresh at each call and neither reads nor changes the kept strip.
cv::Mat ImageRecognizer::_compose_sensyutu(const LazyFrame& cropImg, const SelectionList& sensyutuList) const {
    return compose(cropImg, strip_layout(coords_, cropImg.size(), sensyutuList));
}

// Collects the source rectangles of all pieces first, so that a single prepare covers them before
// compose_strip asks for the pixels one by one.
cv::Mat ImageRecognizer::compose(const LazyFrame& cropImg, const StripLayout& layout) {
    std::vector<cv::Rect> wanted;
    for (const StripPiece& piece : layout.pieces) wanted.push_back(piece.from);
    cropImg.prepare(wanted);
    return compose_strip(layout, [&cropImg](const cv::Rect& r) { return cropImg.pixels(r); });
}

void ImageRecognizer::_save_pil_with_retry(const cv::Mat& image, const fs::path& save_path, int retries,
                                           double interval_sec) {
    outputs_.write_with_retry(image, save_path, retries, interval_sec);
}

}  // namespace wendrel
