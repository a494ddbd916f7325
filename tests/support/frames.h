#pragma once

// Synthetic game screens and data files for tests.
//
// Every template is a mark of grey block noise drawn from a fixed seed. A mark
// pasted into a frame scores about 1.0 against its template file, also after a
// JPEG round trip at quality 100; any other mark or the background scores far
// below 0.85. The party slots show flat colours (slot_colour) where their
// pictures stand, so crops and strip cells can be checked by colour.

#include "Models/coordinate_loader.h"
#include "support/faulty_file_ops.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

namespace wendrel::testing {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// How strongly the selection screen shows its mark in region "sensyutu".
//   full:  scores ~1.0 (>= 0.95 after a quality-100 JPEG round trip)
//   weak:  scores ~0.925 (between 0.9 and 0.95)
//   faint: scores ~0.6 (below 0.85)
enum class Mark { none, full, weak, faint };

struct GameScreen {
    Mark selection = Mark::none;
    // Slot index 0..5 per pick: the number p+1 is shown in region
    // "banme{slot+1}"; -1 shows nothing. Two picks may share a slot.
    std::array<int, 4> picks{-1, -1, -1, -1};
    bool battle = false;
    bool win_left = false;
    bool win_right = false;
};

// A 1920x1080 BGR frame showing the given screen.
cv::Mat render_screen(const GameScreen& screen);

// The neutral background of every rendered frame (a smooth colour ramp that
// matches no template), with the party pictures in their slot colours.
cv::Mat blank_screen();

// The flat colour (BGR) of the picture in slot 0..5 ("pokecrop{slot+1}").
cv::Scalar slot_colour(int slot);

// The region table written by install_game_files: all eighteen names.
RegionTable game_regions();

// The same table with the selection mark, the battle mark and the result
// banners in regions drawn generously around them (two to three times their
// size in each direction), as a user calibrating by eye would draw them.
RegionTable generous_regions();

// The template names written by install_game_files.
std::vector<std::string> game_template_names();

// The picture of a template ("recogSensyutu.jpg", "num3.jpg", ...) before JPEG
// encoding. Throws for an unknown name.
cv::Mat template_picture(const std::string& name);

// Where a rendered frame shows the template `templ` (its picture's size) in
// `region` of game_regions(): centred in it. Throws for an unknown name.
cv::Rect mark_place(const std::string& region, const std::string& templ);

// The mark drawn in region "sensyutu" for a given strength; empty for none.
cv::Mat selection_mark(Mark mark);

// The small known picture written as image/null.jpg (64x32: left half red,
// right half blue).
cv::Mat null_picture();

// Writes base/config/coordinate.json (game_regions) and every template into
// base/image/ (JPEG, quality 100).
void install_game_files(const std::filesystem::path& base_dir);

// Writes base/config/coordinate.json holding exactly the given regions.
void write_coordinate_json(const std::filesystem::path& base_dir, const RegionTable& regions);

// Writes base/image/<name> as JPEG of the given quality.
void write_template(const std::filesystem::path& base_dir, const std::string& name, const cv::Mat& picture,
                    int quality = 100);

// JPEG encoding and the data URL that OBS sends for a screenshot.
std::vector<unsigned char> encode_jpeg(const cv::Mat& frame, int quality = 100);
std::string jpeg_data_url(const cv::Mat& frame, int quality = 100);
std::string base64_encode(const std::vector<unsigned char>& bytes);
// The screenshot OBS gives of the screen: render_screen as a JPEG data URL.
std::string shot(const GameScreen& screen);

// A frame as the program receives it from OBS: JPEG at quality 100, decoded.
cv::Mat as_received(const cv::Mat& frame);

// Decodes an image file (read as bytes) to BGR; empty when it is not one.
cv::Mat read_image(const std::filesystem::path& path);
cv::Mat decode_image(const std::vector<unsigned char>& bytes);

// The best TM_CCOEFF_NORMED score of templ inside image.
double best_score(const cv::Mat& image, const cv::Mat& templ);

// Rectangle of a region (no clipping).
cv::Rect to_rect(const Coordinate& c);

// True when every pixel of the image is within `tolerance` of the colour in
// each channel.
bool is_colour(const cv::Mat& image, const cv::Scalar& bgr, int tolerance = 12);

// True when both have the same size, type and pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

// A BGR picture of uniform noise in [low, high) in each channel, the same
// for the same seed.
cv::Mat noise(cv::Size size, int seed, int low = 0, int high = 256);

}  // namespace wendrel::testing
