/*
 * Builds screens, templates and data files from fixed seeds, so that a template file and the mark
 * pasted into a frame start from the same pixels. Seeded block noise becomes a BGR picture, and
 * render_screen pastes such pictures onto a copy of the background at places taken from
 * game_regions. The results go out as files below a base directory or as JPEG data URLs, and the
 * helpers near the end decode, score and compare them. State kept between calls is limited to
 * constant tables and the cached background, built on first use.
 */
#include "support/frames.h"

#include "utils/base_path.h"

#include <boost/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wendrel::testing {
namespace fs = std::filesystem;

namespace {

// Marks are grey: JPEG keeps luminance at quality 100 almost exactly, while
// colour noise would be blurred by chroma subsampling. Blocks of 4x4 pixels
// keep them clear of the encoder's rounding as well.
constexpr int kBlock = 4;
// Noise of -1 and 1 maps to these two greys. The 47 or so levels left at each end take the values
// beyond that range which selection_mark's mixtures can reach, without clipping.
constexpr int kMarkLow = 48;
constexpr int kMarkHigh = 208;

// Zero-mean grey block noise as floats, in [-1, 1].
cv::Mat block_noise(int width, int height, std::uint64_t seed) {
    cv::RNG rng(seed);
    // The block counts round up so that any size is covered: a width of 42 takes 11 blocks, 44
    // pixels, and the last line cuts it back to 42.
    cv::Mat small((height + kBlock - 1) / kBlock, (width + kBlock - 1) / kBlock, CV_32F);
    rng.fill(small, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat big;
    cv::resize(small, big, cv::Size(small.cols * kBlock, small.rows * kBlock), 0, 0, cv::INTER_NEAREST);
    return big(cv::Rect(0, 0, width, height)).clone();
}

cv::Mat grey_to_bgr(const cv::Mat& values /* CV_32F around 0, amplitude ~1 */) {
    cv::Mat grey;
    const double mid = (kMarkLow + kMarkHigh) / 2.0;
    const double amp = (kMarkHigh - kMarkLow) / 2.0;
    // With mid 128 and amplitude 80, a value of 0.5 becomes grey 168.
    values.convertTo(grey, CV_8U, amp, mid);  // saturating
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

struct TemplateMark {
    int width;
    int height;
    std::uint64_t seed;
};

// Each mark has its own seed, so marks of equal size, such as the four numbers, still differ.
// Changing an entry changes the template file and the rendered mark together.
const std::map<std::string, TemplateMark>& template_marks() {
    static const std::map<std::string, TemplateMark> marks{
        {"recogSensyutu.jpg", {240, 64, 101}}, {"recogBattle.jpg", {240, 64, 202}},
        {"win.jpg", {280, 96, 303}},           {"num1.jpg", {44, 44, 411}},
        {"num2.jpg", {44, 44, 422}},           {"num3.jpg", {44, 44, 433}},
        {"num4.jpg", {44, 44, 444}},
    };
    return marks;
}

cv::Mat template_values(const std::string& name) {
    const auto it = template_marks().find(name);
    if (it == template_marks().end()) throw std::invalid_argument("no template named " + name);
    return block_noise(it->second.width, it->second.height, it->second.seed);
}

// Where a mark of the given size stands inside a region: centred.
cv::Rect centred(const Coordinate& region, const cv::Mat& mark) {
    // The battle region is 400x100 and its mark 240x64, so the mark starts 80 pixels in and 18
    // down, at (1560, 978).
    const cv::Rect r = to_rect(region);
    return cv::Rect(r.x + (r.width - mark.cols) / 2, r.y + (r.height - mark.rows) / 2, mark.cols, mark.rows);
}

// Returns a copy, because the table is a temporary and a reference into it would dangle.
Coordinate region(const std::string& name) { return game_regions().at(name); }

// The rectangle must have the mark's exact size and lie inside the frame: copyTo then writes
// through the view into the frame's own pixels.
void paste(cv::Mat& frame, const cv::Mat& mark, const cv::Rect& at) { mark.copyTo(frame(at)); }

std::string utf8(const fs::path& p) { return path_to_utf8(p); }

void write_all(const fs::path& path, const std::vector<unsigned char>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + utf8(path));
}

}  // namespace

// ---------------------------------------------------------------------------

cv::Scalar slot_colour(int slot) {
    static const std::array<cv::Scalar, 6> colours{
        cv::Scalar(40, 40, 220),  cv::Scalar(40, 200, 40),  cv::Scalar(220, 60, 40),
        cv::Scalar(40, 210, 230), cv::Scalar(210, 50, 210), cv::Scalar(230, 230, 60),
    };
    // A negative slot turns into a huge index in the cast, so at() throws for it as it does for 6
    // and above.
    return colours.at(static_cast<std::size_t>(slot));
}

RegionTable game_regions() {
    RegionTable t;
    t["sensyutu"] = {40, 140, 760, 1160};
    t["battle"] = {960, 1060, 1480, 1880};
    t["winleft"] = {300, 460, 780, 1140};
    t["winright"] = {300, 460, 1150, 1510};
    t["myPokemon"] = {160, 990, 40, 760};
    t["opoPokemon"] = {160, 990, 1520, 1880};
    // Slots repeat every 135 rows: slot 0 has its picture in rows 170 to 271, slot 5 in rows 845
    // to 946, both inside the 160 to 990 of the party regions.
    for (int s = 0; s < 6; ++s) {
        const std::int64_t y0 = 170 + 135 * s;
        t["pokecrop" + std::to_string(s + 1)] = {y0, y0 + 101, 60, 521};
        t["banme" + std::to_string(s + 1)] = {y0 + 12, y0 + 88, 540, 740};
    }
    return t;
}

// Each widened region contains the one it replaces, so marks drawn by render_screen, which places
// them by game_regions, still lie inside. The two banner regions overlap in columns 1010 to 1280,
// but neither holds the other's whole banner (columns 820 to 1100 and 1190 to 1470).
RegionTable generous_regions() {
    RegionTable t = game_regions();
    t["sensyutu"] = {0, 200, 660, 1260};     // 240x64 mark, 600x200 region
    t["battle"] = {880, 1080, 1300, 1900};   // 240x64 mark, 600x200 region
    t["winleft"] = {260, 500, 640, 1280};    // 280x96 banner, 640x240 region
    t["winright"] = {260, 500, 1010, 1650};  // 280x96 banner, 640x240 region
    return t;
}

std::vector<std::string> game_template_names() {
    std::vector<std::string> names;
    for (const auto& [name, mark] : template_marks()) names.push_back(name);
    names.push_back("null.jpg");
    return names;
}

cv::Mat template_picture(const std::string& name) {
    // This name has no entry in template_marks, so it must be caught before template_values would
    // throw for it.
    if (name == "null.jpg") return null_picture();
    return grey_to_bgr(template_values(name));
}

cv::Rect mark_place(const std::string& region, const std::string& templ) {
    return centred(game_regions().at(region), template_picture(templ));
}

cv::Mat selection_mark(Mark mark) {
    if (mark == Mark::none) return cv::Mat();
    // For weak, the mixture below is 0.925 parts mark and sqrt(1 - 0.925^2), about 0.38, parts
    // noise; for faint it is 0.6 and 0.8.
    const double rho = mark == Mark::full ? 1.0 : mark == Mark::weak ? 0.925 : 0.6;
    const cv::Mat m = template_values("recogSensyutu.jpg");
    // Disturb the mark with noise made orthogonal to it, at equal variance:
    // a*m + b*n correlates with m by a / sqrt(a^2 + b^2) = rho.
    cv::Mat n = block_noise(m.cols, m.rows, 999);
    const double m_mean = cv::mean(m)[0];
    const double n_mean = cv::mean(n)[0];
    // Both means go first, since the score compares deviations from the mean and the dot products
    // below must do the same.
    cv::Mat mc = m - m_mean;
    cv::Mat nc = n - n_mean;
    // Removes the part of the noise that runs along the mark. The scaling to equal energy must
    // follow, because this step changes the noise's energy.
    nc = nc - mc * (mc.dot(nc) / mc.dot(mc));
    nc = nc * std::sqrt(mc.dot(mc) / nc.dot(nc));
    const cv::Mat mixed = mc * rho + nc * std::sqrt(1.0 - rho * rho) + m_mean;
    return grey_to_bgr(mixed);
}

cv::Mat null_picture() {
    cv::Mat p(32, 64, CV_8UC3, cv::Scalar(0, 0, 255));
    p(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar(255, 0, 0));
    return p;
}

cv::Mat blank_screen() {
    // Drawn once and then cloned for each caller: copies of a cv::Mat share their pixels, so a
    // paste into an uncloned frame would show up in every later one.
    static const cv::Mat blank = [] {
        cv::Mat f(kFrameHeight, kFrameWidth, CV_8UC3);
        for (int y = 0; y < f.rows; ++y) {
            auto* row = f.ptr<cv::Vec3b>(y);
            for (int x = 0; x < f.cols; ++x) {
                // Integer division keeps the ramps within a byte: blue runs from 60 to 179, green
                // from 70 to 179 and red from 90 to 169.
                row[x] = cv::Vec3b(static_cast<uchar>(60 + x * 120 / kFrameWidth),
                                   static_cast<uchar>(70 + y * 110 / kFrameHeight),
                                   static_cast<uchar>(90 + (x + y) * 80 / (kFrameWidth + kFrameHeight)));
            }
        }
        const RegionTable regions = game_regions();
        for (int s = 0; s < 6; ++s)
            f(to_rect(regions.at("pokecrop" + std::to_string(s + 1)))).setTo(slot_colour(s));
        return f;
    }();
    return blank.clone();
}

cv::Mat render_screen(const GameScreen& screen) {
    cv::Mat frame = blank_screen();
    if (screen.selection != Mark::none) {
        const cv::Mat mark = selection_mark(screen.selection);
        paste(frame, mark, centred(region("sensyutu"), mark));
    }
    for (std::size_t p = 0; p < screen.picks.size(); ++p) {
        const int slot = screen.picks[p];
        if (slot < 0) continue;
        if (slot > 5) throw std::invalid_argument("pick slot out of range");
        const cv::Mat mark = template_picture("num" + std::to_string(p + 1) + ".jpg");
        // The fourth number starts at column 540 + 4 + 3 * 48 = 688 and ends at 732, inside the
        // region's 740; the 44-pixel marks stay 4 pixels apart.
        const cv::Rect r = to_rect(region("banme" + std::to_string(slot + 1)));
        // Each number has its own place in the slot, so two picks can share one.
        paste(frame, mark, cv::Rect(r.x + 4 + static_cast<int>(p) * 48, r.y + (r.height - mark.rows) / 2,
                                    mark.cols, mark.rows));
    }
    if (screen.battle) {
        const cv::Mat mark = template_picture("recogBattle.jpg");
        paste(frame, mark, centred(region("battle"), mark));
    }
    const cv::Mat win = template_picture("win.jpg");
    if (screen.win_left) paste(frame, win, centred(region("winleft"), win));
    if (screen.win_right) paste(frame, win, centred(region("winright"), win));
    return frame;
}

void write_coordinate_json(const fs::path& base_dir, const RegionTable& regions) {
    boost::json::object root;
    for (const auto& [name, c] : regions)
        root[name] = boost::json::object{{"top", c.top}, {"bottom", c.bottom}, {"left", c.left}, {"right", c.right}};
    const std::string text = boost::json::serialize(root);
    write_all(base_dir / "config" / "coordinate.json", std::vector<unsigned char>(text.begin(), text.end()));
}

// The name is taken as UTF-8, and the bytes are JPEG whatever extension it carries.
void write_template(const fs::path& base_dir, const std::string& name, const cv::Mat& picture, int quality) {
    write_all(base_dir / "image" / path_from_utf8(name), encode_jpeg(picture, quality));
}

void install_game_files(const fs::path& base_dir) {
    write_coordinate_json(base_dir, game_regions());
    for (const auto& name : game_template_names()) write_template(base_dir, name, template_picture(name));
}

std::vector<unsigned char> encode_jpeg(const cv::Mat& frame, int quality) {
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}))
        throw std::runtime_error("JPEG encoding failed");
    return bytes;
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make four 6-bit indices: 77, 97, 110 give 19, 22, 5, 46, which is "TWFu".
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // Leftover bytes are padded with zero bits and the text is filled up to four characters: 77
    // alone gives "TQ==", 77 and 97 give "TWE=".
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string jpeg_data_url(const cv::Mat& frame, int quality) {
    return "data:image/jpg;base64," + base64_encode(encode_jpeg(frame, quality));
}

cv::Mat decode_image(const std::vector<unsigned char>& bytes) {
    // Gives an empty file the same result as bytes that are no image, without handing imdecode an
    // empty buffer.
    if (bytes.empty()) return cv::Mat();
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

cv::Mat as_received(const cv::Mat& frame) { return decode_image(encode_jpeg(frame, 100)); }

// A file that cannot be opened also gives an empty picture, so callers cannot tell it from one
// that does not decode.
cv::Mat read_image(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return cv::Mat();
    return decode_image({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// Both pictures need the same type, and templ must fit inside image. At equal size there is a
// single placement, and its score is returned.
double best_score(const cv::Mat& image, const cv::Mat& templ) {
    cv::Mat scores;
    cv::matchTemplate(image, templ, scores, cv::TM_CCOEFF_NORMED);
    double lo = 0, hi = 0;
    cv::minMaxLoc(scores, &lo, &hi);
    return hi;
}

// Right and bottom are exclusive: "banme1" with rows 182 to 258 and columns 540 to 740 becomes
// 200x76 at (540, 182).
cv::Rect to_rect(const Coordinate& c) {
    return cv::Rect(static_cast<int>(c.left), static_cast<int>(c.top), static_cast<int>(c.right - c.left),
                    static_cast<int>(c.bottom - c.top));
}

bool is_colour(const cv::Mat& image, const cv::Scalar& bgr, int tolerance) {
    // An empty crop has no pixel that could differ, so it is refused here instead of passing as a
    // match.
    if (image.empty()) return false;
    cv::Mat diff;
    cv::absdiff(image, bgr, diff);
    double lo = 0, hi = 0;
    // Viewed as one channel, the largest difference covers all channels at once.
    cv::minMaxLoc(diff.reshape(1), &lo, &hi);
    return hi <= tolerance;
}

std::string shot(const GameScreen& screen) { return jpeg_data_url(render_screen(screen)); }

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // The order matters: norm needs equal sizes and types, and is skipped for empty pictures, so
    // two empty ones of the same type count as equal.
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The channels vary independently from pixel to pixel, so unlike the grey marks this picture does
// not come through a JPEG round trip nearly unchanged.
cv::Mat noise(cv::Size size, int seed, int low, int high) {
    cv::Mat m(size, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

}  // namespace wendrel::testing
