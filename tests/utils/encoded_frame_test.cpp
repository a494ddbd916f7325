/*
 * Checks that decoding only some rectangles of a compressed frame gives the same pixels as cutting
 * them out of a full decode by OpenCV. Pictures are drawn by busy_picture, compressed by
 * write_jpeg or cv::imencode and handed to EncodedFrame::from_bytes, whose results are compared
 * with imdecode_reference for the same bytes. The other tests take scans that end early,
 * rectangles with no pixels inside, the ownership of the pieces, and copied or default-constructed
 * frames. OpenCV's default random generator is shared state: two calls of busy_picture give
 * different noise, so a reference must come from the same compressed bytes.
 */
#include "utils/encoded_frame.h"

#include "utils/app_error.h"

#include "support/damaged_images.h"
#include "support/frames.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::same_pixels;

// How a test frame is written with libjpeg itself, for what OpenCV's writer
// cannot choose: sampling factors, colour models.
struct JpegOptions {
    int h = 2, v = 2;  // luma sampling factors (chroma 1×1): 2×2 is 4:2:0
    bool progressive = false;
    // Counted in MCU rows; 0 writes no restart markers.
    int restart_rows = 0;
    J_COLOR_SPACE model = JCS_YCbCr;  // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK too
    int quality = 92;
};

Bytes write_jpeg(const cv::Mat& bgr, const JpegOptions& o) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    // The default handler calls exit(), which would end the whole test run, and libjpeg does not
    // expect this function to return.
    err.error_exit = [](j_common_ptr) { throw std::runtime_error("libjpeg failed to encode"); };
    jpeg_create_compress(&c);
    // Starting from null and 0, jpeg_mem_dest allocates the buffer itself; both variables hold the
    // final values only after jpeg_finish_compress.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    cv::Mat input;
    if (o.model == JCS_GRAYSCALE) {
        cv::cvtColor(bgr, input, cv::COLOR_BGR2GRAY);
        c.in_color_space = JCS_GRAYSCALE;
        c.input_components = 1;
    } else if (o.model == JCS_CMYK) {
        input.create(bgr.size(), CV_8UC4);
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                // K gets a pattern of its own, so dropping it shows: at x = 40, y = 3 it is 283 &
                // 0xFF = 27.
                input.at<cv::Vec4b>(y, x) = {p[2], p[1], p[0], static_cast<unsigned char>((x * 7 + y) & 0xFF)};
            }
        c.in_color_space = JCS_CMYK;
        c.input_components = 4;
    } else {
        input = bgr;
        c.in_color_space = JCS_EXT_BGR;
        c.input_components = 3;
    }
    c.image_width = static_cast<JDIMENSION>(bgr.cols);
    c.image_height = static_cast<JDIMENSION>(bgr.rows);
    // Needs in_color_space, and resets the stored colour model and the sampling factors, so the
    // options are applied after it. BGR input is stored as YCbCr unless the model is changed
    // below.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.model == JCS_RGB) jpeg_set_colorspace(&c, JCS_RGB);
    if (o.model == JCS_YCbCr) {
        c.comp_info[0].h_samp_factor = o.h;
        c.comp_info[0].v_samp_factor = o.v;
    }
    // The scan script depends on the components, so the colour model must be settled by now.
    if (o.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = o.restart_rows;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(input.ptr(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress leaves this buffer alone: it came from malloc and belongs to the
    // caller.
    std::free(out);
    return bytes;
}

// Soft gradients and shapes under fine noise: every pixel differs from its
// neighbours in luma and in chroma, so a pixel decoded with the wrong
// neighbours shows.
cv::Mat busy_picture(int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec3b>(y, x) = {static_cast<unsigned char>(x * 255 / width),
                                     static_cast<unsigned char>(y * 255 / height),
                                     static_cast<unsigned char>((x + y) * 3 & 0xFF)};
    cv::circle(m, {width / 3, height / 2}, height / 3, {30, 200, 240}, -1, cv::LINE_AA);
    cv::rectangle(m, {width / 2, 10}, {width - 20, height / 2}, {250, 20, 90}, -1);
    cv::Mat noise(m.size(), CV_8UC3);
    cv::randu(noise, 0, 60);
    m += noise;
    return m;
}

// Gives three 8-bit BGR channels whatever the colour model of the file, and applies no EXIF
// rotation.
cv::Mat imdecode_reference(const Bytes& bytes) {
    return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Rectangles for a frame of width w and height h: odd offsets and sizes,
// every edge and corner, partly outside, negative coordinates, far apart in
// rows (skipped rows between them), overlapping and out of order.
std::vector<cv::Rect> regions_for(int w, int h) {
    // In 301×203, {w - 1, h - 1, 1, 1} is the last pixel, (300, 202). In 9×250, {13, 7, 31, 19}
    // lies wholly outside, so the small frames test empty pieces too.
    return {
        {13, 7, 31, 19},           {w - 1, h - 1, 1, 1},   {0, 0, 1, 1},
        {0, 41, 17, 9},            {w - 23, 57, 23, 11},   {35, 0, 9, 5},
        {47, h - 6, 29, 6},        {-5, -7, 21, 30},       {w - 10, h - 12, 40, 40},
        {101, h / 2 + 1, 3, 2},    {w / 2 - 9, 3, 18, h - 6}, {17, 33, 45, 3},
        {0, 0, w, h},              {-100, -100, 3 * w, 3 * h}, {w / 3 + 1, h - 40, w / 3, 1},
    };
}

struct FrameCase {
    const char* name;
    cv::Size size;
    JpegOptions options;
};

// 301×203 is no multiple of an MCU, so the last column and row of MCUs are only partly used: with
// 16×16 MCUs, 301 = 18 * 16 + 13 and 203 = 12 * 16 + 11. 320×192 is exactly 20×12 of them.
const FrameCase kJpegFrames[] = {
    {"4:2:0", {301, 203}, {}},
    {"4:4:4", {301, 203}, {.h = 1, .v = 1}},
    {"4:2:2", {301, 203}, {.h = 2, .v = 1}},
    {"4:4:0", {301, 203}, {.h = 1, .v = 2}},
    {"4:1:1", {301, 203}, {.h = 4, .v = 1}},
    {"4:2:0 whole MCUs", {320, 192}, {}},
    {"4:2:0 restart markers", {301, 203}, {.restart_rows = 1}},
    {"4:4:4 restart markers", {301, 203}, {.h = 1, .v = 1, .restart_rows = 2}},
    {"4:2:0 progressive", {301, 203}, {.progressive = true}},
    {"4:4:4 progressive", {301, 203}, {.h = 1, .v = 1, .progressive = true}},
    {"4:2:0 quality 100", {301, 203}, {.quality = 100}},
    {"grey", {301, 203}, {.model = JCS_GRAYSCALE}},
    {"RGB", {301, 203}, {.model = JCS_RGB}},
    {"CMYK", {301, 203}, {.model = JCS_CMYK}},
    {"narrow and tall", {9, 250}, {}},
    {"wide and flat", {250, 9}, {}},
};

TEST(EncodedFrame, RegionsEqualTheSameRectanglesOfAFullDecode) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const FrameCase& f : kJpegFrames)
        files.emplace_back(f.name, write_jpeg(busy_picture(f.size.width, f.size.height), f.options));
    files.emplace_back("PNG", [] {
        Bytes png;
        cv::imencode(".png", busy_picture(301, 203), png);
        return png;
    }());
    files.emplace_back("OpenCV's own JPEG", [] {
        Bytes jpg;
        cv::imencode(".jpg", busy_picture(301, 203), jpg, {cv::IMWRITE_JPEG_QUALITY, 100});
        return jpg;
    }());

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const cv::Mat reference = imdecode_reference(bytes);
        ASSERT_FALSE(reference.empty());
        const EncodedFrame frame = EncodedFrame::from_bytes(bytes);
        ASSERT_EQ(frame.size(), reference.size());
        EXPECT_TRUE(same_pixels(frame.decode_full(), reference));

        const std::vector<cv::Rect> rects = regions_for(reference.cols, reference.rows);
        // Decoded together and then one by one, so a piece that depends on which other rectangles
        // are asked for shows.
        const std::vector<cv::Mat> together = frame.decode_regions(rects);
        ASSERT_EQ(together.size(), rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            SCOPED_TRACE(::testing::PrintToString(rects[i]));
            // The piece is clipped, not padded: {-5, -7, 21, 30} becomes {0, 0, 16, 23}. With
            // nothing inside, an empty Mat is expected.
            const cv::Rect inside = rects[i] & cv::Rect({}, reference.size());
            const cv::Mat expected = inside.empty() ? cv::Mat() : reference(inside);
            EXPECT_TRUE(same_pixels(together[i], expected)) << "decoded with the others";
            const cv::Rect one[] = {rects[i]};
            EXPECT_TRUE(same_pixels(frame.decode_regions(one).at(0), expected)) << "decoded alone";
        }
    }
}

using testing::scan_cut_to_a_quarter;

// libjpeg only warns when its data runs out and fills in the missing part, so without a check a
// damaged frame would pass as a picture.
TEST(EncodedFrame, AScanCutShortIsRefusedInEveryColourModel) {
    const JpegOptions models[] = {{}, {.h = 1, .v = 1}, {.progressive = true}, {.model = JCS_GRAYSCALE},
                                  {.model = JCS_RGB}, {.model = JCS_CMYK}};
    for (const JpegOptions& o : models) {
        SCOPED_TRACE(::testing::Message() << "model " << o.model << " h" << o.h << " progressive " << o.progressive);
        const EncodedFrame frame = EncodedFrame::from_bytes(scan_cut_to_a_quarter(write_jpeg(busy_picture(96, 256), o)));
        // Rows 250 to 255 of 256, far behind the quarter of the scan that is kept.
        const cv::Rect bottom[] = {{0, 250, 96, 6}};
        for (const auto& decode : {std::function<void()>([&] { frame.decode_full(); }),
                                   std::function<void()>([&] { frame.decode_regions(bottom); })}) {
            try {
                decode();
                ADD_FAILURE() << "decoded without an error";
            } catch (const AppError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::cut_short) << e.what();
            }
        }
    }
}

TEST(EncodedFrame, GivesEmptyPiecesForRectanglesWithNothingInside) {
    const EncodedFrame frame = EncodedFrame::from_bytes(write_jpeg(busy_picture(64, 48), {}));
    // The first column and row outside a 64×48 frame are 64 and 48. INT32_MAX - 1 + 100 does not
    // fit in 32 bits, so clipping must not compute that right edge as an int.
    const std::vector<cv::Rect> rects = {
        {64, 0, 10, 10}, {0, 48, 10, 10}, {-10, 0, 10, 10}, {0, -10, 10, 10},  // beside each edge
        {5, 5, 0, 10},   {5, 5, 10, 0},   {5, 5, -3, 4},                        // no area
        {INT32_MAX - 1, INT32_MAX - 1, 100, 100}, {INT32_MIN, INT32_MIN, 10, 10},  // far away
        {3, 4, 5, 6},  // the one with pixels
    };
    const std::vector<cv::Mat> pieces = frame.decode_regions(rects);
    ASSERT_EQ(pieces.size(), rects.size());
    // Piece i belongs to rectangle i: the empty ones keep their place and do not shift the last.
    for (std::size_t i = 0; i + 1 < rects.size(); ++i) EXPECT_TRUE(pieces[i].empty()) << i;
    EXPECT_EQ(pieces.back().size(), cv::Size(5, 6));
    EXPECT_TRUE(frame.decode_regions({}).empty());
}

TEST(EncodedFrame, PiecesOwnTheirPixels) {
    const EncodedFrame frame = EncodedFrame::from_bytes(write_jpeg(busy_picture(64, 48), {}));
    const cv::Rect rects[] = {{0, 0, 64, 48}, {10, 10, 5, 5}};
    const std::vector<cv::Mat> pieces = frame.decode_regions(rects);
    for (const cv::Mat& p : pieces) {
        EXPECT_EQ(p.type(), CV_8UC3);
        // A 5×5 view into a 64 pixel wide picture would have gaps between its rows and would not
        // be continuous.
        EXPECT_TRUE(p.isContinuous());
    }
    EXPECT_NE(pieces[0].data, pieces[1].data);
}

TEST(EncodedFrame, CopiesShareTheBytesAndDefaultIsEmpty) {
    const EncodedFrame frame = EncodedFrame::from_bytes(write_jpeg(busy_picture(64, 48), {}));
    const EncodedFrame copy = frame;
    // The same address: copying a frame does not duplicate the compressed bytes.
    EXPECT_EQ(copy.bytes().data(), frame.bytes().data());
    EXPECT_EQ(copy.size(), cv::Size(64, 48));
    EXPECT_EQ(copy.format(), EncodedFrame::Format::jpeg);

    const EncodedFrame none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.decode_full().empty());
    const cv::Rect rects[] = {{0, 0, 5, 5}};
    EXPECT_TRUE(none.decode_regions(rects).at(0).empty());
}

}  // namespace
}  // namespace wendrel
