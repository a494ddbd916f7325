/*
 * Checks how text or raw bytes become a BGR frame: lenient Base64, data URLs, size limits taken
 * from the header, and the ErrorKind of refusals. Usual pictures come from cv::imencode, while
 * palettes, orientation tags, false sizes and planted signatures are put together byte by byte;
 * to_base64 then turns them into the text that decode_image_data and parse_image_data take, and
 * decode_image_bytes takes the bytes themselves. quadrants and expect_quadrants share kQuadrants,
 * so a changed colour stays consistent between drawing and checking. parse_image_data is used
 * where a good header stands before incomplete pixel data.
 */
#include "utils/image_data.h"

#include "utils/app_error.h"

#include "support/damaged_images.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using Bytes = std::vector<unsigned char>;

// Three bytes make 24 bits, read from the top as four indices of 6 bits: "Man" is 0x4D616E, which
// gives 19, 22, 5, 46 and so "TWFu".
std::string to_base64(const Bytes& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    // One byte left over fills two characters, the second with four zero bits: "M" gives "TQ==".
    // Two bytes fill three: "Ma" gives "TWE=".
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes encode(const cv::Mat& image, const std::string& ext) {
    Bytes out;
    if (!cv::imencode(ext, image, out)) throw std::runtime_error("encode failed");
    return out;
}

// Four flat quadrants: blue, green, red, white (BGR).
const cv::Vec3b kQuadrants[4] = {{200, 40, 30}, {30, 190, 60}, {40, 50, 210}, {240, 240, 240}};

// Quadrants run left to right, then down. Width and height must be even for every pixel to be set:
// 9×7 fills only 8×6, which is enough where just the size is checked.
cv::Mat quadrants(int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    for (int q = 0; q < 4; ++q)
        m(cv::Rect((q % 2) * width / 2, (q / 2) * height / 2, width / 2, height / 2)).setTo(cv::Scalar(
            kQuadrants[q][0], kQuadrants[q][1], kQuadrants[q][2]));
    return m;
}

// Quadrant centres within `tolerance` of their colours.
void expect_quadrants(const cv::Mat& frame, int tolerance) {
    ASSERT_EQ(frame.type(), CV_8UC3);
    for (int q = 0; q < 4; ++q) {
        // The centre is far from the borders between colours, where JPEG blurs: in 320×180
        // quadrant 3 is read at (240, 135).
        const cv::Point centre((q % 2) * frame.cols / 2 + frame.cols / 4, (q / 2) * frame.rows / 2 + frame.rows / 4);
        const cv::Vec3b got = frame.at<cv::Vec3b>(centre);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], kQuadrants[q][c], tolerance) << "quadrant " << q;
    }
}

// PNG writing by hand for what OpenCV cannot write: palette images.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The mask is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The length counts only the data, the CRC covers type and data. A chunk is thus 12 bytes longer
// than its data: IHDR with 13 takes 25, IEND with none 12.
void put_chunk(Bytes& png, const char* type, const Bytes& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put_be32(png, crc32(body.data(), body.size()));
}

// indices holds width * height entries row by row, each below the number of palette colours. PLTE
// must come before IDAT.
Bytes palette_png(int width, int height, const std::vector<cv::Vec3b>& palette_rgb,
                  const std::vector<unsigned char>& indices) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // 8 bits, palette
    put_chunk(png, "IHDR", ihdr);
    Bytes plte;
    for (const auto& c : palette_rgb) plte.insert(plte.end(), {c[0], c[1], c[2]});
    put_chunk(png, "PLTE", plte);
    // Each row takes a filter byte and width indices. The stored block below keeps its length in
    // 16 bits, so (width + 1) * height must not exceed 65535.
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    }
    // zlib stream with one stored block.
    Bytes z = {0x78, 0x01, 0x01, static_cast<unsigned char>(raw.size() & 0xFF),
               static_cast<unsigned char>(raw.size() >> 8), static_cast<unsigned char>(~raw.size() & 0xFF),
               static_cast<unsigned char>((~raw.size() >> 8) & 0xFF)};
    // The block's length stands low byte first, followed by its complement: 6 bytes give 06 00 F9
    // FF.
    z.insert(z.end(), raw.begin(), raw.end());
    // Adler-32 of the uncompressed rows, which ends a zlib stream, high half b first. For the rows
    // 0 0 1 and 0 2 1 it ends with a = 5 and b = 15, so 0x000F0005.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

// A JPEG with an EXIF orientation tag of 6 (rotate 90 degrees to show).
Bytes with_orientation_tag(Bytes jpeg) {
    const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8,  // header, IFD at 8
                        0, 1,                          // one entry
                        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,  // Orientation SHORT 1 = 6
                        0, 0, 0, 0};                   // no next IFD
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // The length of a JPEG segment counts its own two bytes but not the marker: 6 + 26 + 2 = 34.
    const std::size_t length = payload.size() + 2;
    Bytes segment = {0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

Bytes cut(Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

TEST(Base64Lenient, DecodesByTheRules) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;  // no value: an error
    };
    // Skipped characters do not count towards a group of four: in "TW=Fu" the lone pad is passed
    // over and T, W, F, u form "Man". A pad counts only where it completes a group, and what
    // follows it then adds nothing.
    const std::vector<Case> cases = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuTWE=", "ManMa"},
        {"TW\nFu\r\nTQ==\n", "ManM"},       // line breaks skipped
        {"TWFuTW\nFuTWFuTQ==", "ManManManM"},  // a break inside the second of two groups
        {"TWFuTWFuTWFu\nTWFu", "ManManManMan"},
        {" T-W_F*u ", "Man"},               // anything outside the alphabet skipped
        {"=TWFu", "Man"},                   // a pad that closes no group is skipped
        {"TW=Fu", "Man"},                   // one "=" after two characters closes nothing
        {"TWE=TWFu", "Ma"},                 // padding ends the data
        {"TQ==TWFu", "M"},
        {"TWE", std::nullopt},              // three characters without their "="
        {"TQ", std::nullopt},               // two without "=="
        {"TQ=", std::nullopt},              // two with only one "="
        {"TWFuT", std::nullopt},            // a single character left over
        {"T", std::nullopt},
        {"T===", std::nullopt},
        {"TWFu\xc3\xa9", std::nullopt},      // non-ASCII
        {"\xef\xbc\xb4WFu", std::nullopt},   // full-width letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        if (c.bytes) {
            EXPECT_EQ(decode_base64_lenient(c.text), bytes_of(*c.bytes));
        } else {
            EXPECT_THROW(decode_base64_lenient(c.text), std::runtime_error);
        }
    }
}

TEST(Base64Lenient, RoundTripsEveryByteValueAndLength) {
    Bytes all;
    // Counting down from 255 brings the top of the alphabet first: FF FE FD is "//79".
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<unsigned char>(255 - i));
    // 0 to 7 bytes pass through each of the three paddings at least twice.
    for (std::size_t n = 0; n <= 7; ++n) EXPECT_EQ(decode_base64_lenient(to_base64(cut(all, n))), cut(all, n));
    EXPECT_EQ(decode_base64_lenient(to_base64(all)), all);
}

TEST(DecodeImageData, GivesAFrameOrAnError) {
    const cv::Mat picture = quadrants(320, 180);
    const Bytes jpeg = encode(picture, ".jpg");
    const Bytes png = encode(picture, ".png");
    auto lines = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
        return out;
    };
    Bytes jpeg_trailing = jpeg;
    jpeg_trailing.insert(jpeg_trailing.end(), {0, 0, 'x', 0xFF});

    struct Case {
        const char* name;
        std::optional<std::string> input;
        int tolerance;  // < 0: an error is expected
    };
    // Dropping the first character in "not base64" leaves the last group one character short,
    // whatever its padding. The end marker of a JPEG is its last 2 bytes and IEND is the last 12
    // of a PNG, so taking off 3 cuts into its CRC.
    const std::vector<Case> cases = {
        {"jpeg data URL", "data:image/jpg;base64," + to_base64(jpeg), 6},
        {"png data URL", "data:image/png;base64," + to_base64(png), 0},
        {"media type not looked at", "data:text/plain;charset=x," + to_base64(png), 0},
        {"bare base64", to_base64(jpeg), 6},
        {"base64 in lines", "data:image/jpg;base64," + lines(to_base64(jpeg)), 6},
        {"bytes after the end of the jpeg", "data:image/jpg;base64," + to_base64(jpeg_trailing), 6},
        {"no value", std::nullopt, -1},
        {"Data: is no data URL", "Data:image/png;base64," + to_base64(png), -1},
        {"DATA: is no data URL", "DATA:image/png;base64," + to_base64(png), -1},
        {"data URL without comma", "data:image/png;base64" + to_base64(png), -1},
        {"empty payload", "data:image/jpg;base64,", -1},
        {"empty text", "", -1},
        {"not base64", "data:image/jpg;base64," + to_base64(jpeg).substr(1), -1},
        {"non-ASCII in payload", "data:image/jpg;base64,\xe3\x80\x80" + to_base64(jpeg), -1},
        {"bytes that are no image", "data:image/jpg;base64," + to_base64(bytes_of("hello, world")), -1},
        {"jpeg cut in half", "data:image/jpg;base64," + to_base64(cut(jpeg, jpeg.size() / 2)), -1},
        {"jpeg without its end marker", "data:image/jpg;base64," + to_base64(cut(jpeg, jpeg.size() - 2)), -1},
        {"jpeg cut in its headers", "data:image/jpg;base64," + to_base64(cut(jpeg, 100)), -1},
        {"png cut in half", "data:image/png;base64," + to_base64(cut(png, png.size() / 2)), -1},
        {"png without IEND", "data:image/png;base64," + to_base64(cut(png, png.size() - 12)), -1},
        {"png cut in IEND", "data:image/png;base64," + to_base64(cut(png, png.size() - 3)), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tolerance < 0) {
            EXPECT_THROW(decode_image_data(c.input), std::runtime_error);
            continue;
        }
        const cv::Mat frame = decode_image_data(c.input);
        ASSERT_EQ(frame.size(), picture.size());
        expect_quadrants(frame, c.tolerance);
    }
}

TEST(DecodeImageData, KeepsTheImageSize) {
    // 9×7 is no multiple of the 8×8 block, so the padding the encoder adds must be cut off again.
    // Only size and type are checked.
    for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(1280, 720), cv::Size(9, 7)}) {
        const cv::Mat frame = decode_image_data("data:image/jpg;base64," + to_base64(encode(quadrants(size.width, size.height), ".jpg")));
        EXPECT_EQ(frame.size(), size);
        EXPECT_EQ(frame.type(), CV_8UC3);
    }
}

TEST(DecodeImageData, ConvertsColourModelsToBgr) {
    // Grey JPEG: three equal channels.
    cv::Mat grey(40, 60, CV_8UC1);
    // Column x has the grey value 4x, at most 236, so column 30 is checked against 120 below.
    for (int x = 0; x < grey.cols; ++x) grey.col(x).setTo(x * 4);
    const cv::Mat from_grey = decode_image_data(to_base64(encode(grey, ".jpg")));
    ASSERT_EQ(from_grey.type(), CV_8UC3);
    std::vector<cv::Mat> channels;
    cv::split(from_grey, channels);
    EXPECT_EQ(cv::countNonZero(channels[0] != channels[1]), 0);
    EXPECT_EQ(cv::countNonZero(channels[0] != channels[2]), 0);
    EXPECT_NEAR(from_grey.at<cv::Vec3b>(20, 30)[0], 120, 4);

    // PNG with alpha: the colours as they are, however transparent.
    cv::Mat bgra(2, 2, CV_8UC4);
    // Blending with black would turn this pixel, with alpha 0, into (0, 0, 0); the colour must
    // come through untouched.
    bgra.at<cv::Vec4b>(0, 0) = {10, 200, 30, 0};
    bgra.at<cv::Vec4b>(0, 1) = {250, 5, 128, 128};
    bgra.at<cv::Vec4b>(1, 0) = {1, 2, 3, 255};
    bgra.at<cv::Vec4b>(1, 1) = {255, 255, 255, 0};
    const cv::Mat from_alpha = decode_image_data("data:image/png;base64," + to_base64(encode(bgra, ".png")));
    ASSERT_EQ(from_alpha.type(), CV_8UC3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const cv::Vec4b in = bgra.at<cv::Vec4b>(y, x);
            EXPECT_EQ(from_alpha.at<cv::Vec3b>(y, x), cv::Vec3b(in[0], in[1], in[2])) << y << "," << x;
        }

    // Palette PNG: its colours (RGB in the file, BGR in the frame).
    const Bytes palette = palette_png(2, 2, {{255, 0, 0}, {0, 128, 255}, {9, 8, 7}}, {0, 1, 2, 1});
    const cv::Mat from_palette = decode_image_data(to_base64(palette));
    ASSERT_EQ(from_palette.size(), cv::Size(2, 2));
    // Indices 0, 1 and 2, 1 fill the rows: at (0, 1) entry 1, RGB (0, 128, 255), becomes BGR (255,
    // 128, 0).
    EXPECT_EQ(from_palette.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(from_palette.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 128, 0));
    EXPECT_EQ(from_palette.at<cv::Vec3b>(1, 0), cv::Vec3b(7, 8, 9));

    // 16-bit PNG: 8 bits per channel.
    cv::Mat deep(3, 3, CV_16UC3, cv::Scalar(65535, 0, 32896));
    // 32896 is 128 * 257, so taking the high byte and scaling by 255 / 65535 both give 128.
    const cv::Mat from_deep = decode_image_data(to_base64(encode(deep, ".png")));
    ASSERT_EQ(from_deep.type(), CV_8UC3);
    EXPECT_EQ(from_deep.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 0, 128));
}

TEST(DecodeImageData, DoesNotApplyTheOrientationTag) {
    const Bytes tagged = with_orientation_tag(encode(quadrants(80, 40), ".jpg"));
    // The tag is one that the image library honours when asked to.
    ASSERT_EQ(cv::imdecode(tagged, cv::IMREAD_COLOR).size(), cv::Size(40, 80));
    const cv::Mat frame = decode_image_data("data:image/jpg;base64," + to_base64(tagged));
    EXPECT_EQ(frame.size(), cv::Size(80, 40));
    expect_quadrants(frame, 6);
}

// The JPEG with its frame header (SOF0) declaring another size.
Bytes jpeg_declaring(Bytes jpeg, int width, int height) {
    // Takes the first FF C0 after SOI, so the JPEG must be baseline. Behind the marker come length
    // (2), precision (1), height (2) and width (2), which puts the height at i + 5 and the width
    // at i + 7; 7681 is written as 1E 01.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            return jpeg;
        }
    throw std::runtime_error("no SOF0 marker");
}

// The PNG with its IHDR declaring another size (its CRC left as it was).
Bytes png_declaring(Bytes png, std::uint32_t width, std::uint32_t height) {
    // The signature (8), chunk length (4) and type (4) put the width at byte 16 and the height at
    // 20. The tests expect the size to be judged although the CRC no longer fits.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    return png;
}

using testing::scan_cut_to_a_quarter;

// A PNG holding "DICM" at offset 128, in a text chunk put after IHDR.
Bytes png_with_dicm_at_128(const Bytes& png) {
    // Signature and the IHDR chunk: 4 length, 4 type, 13 data, 4 CRC.
    constexpr std::size_t ihdr_end = 8 + 25;
    const std::size_t data_at = ihdr_end + 8;
    // A tEXt chunk needs a keyword ended by a zero byte; adding it to a std::string keeps it in
    // the length.
    Bytes text = bytes_of(std::string("Comment") + '\0');
    // The text starts at 33 + 8 = 41, behind its own length and type, so 87 bytes of it bring the
    // next one to 128.
    text.resize(128 - data_at, 'x');
    text.insert(text.end(), {'D', 'I', 'C', 'M'});
    Bytes out(png.begin(), png.begin() + ihdr_end);
    put_chunk(out, "tEXt", text);
    out.insert(out.end(), png.begin() + ihdr_end, png.end());
    return out;
}

// A JPEG holding "DICM" at offset 128, in a comment segment after SOI.
Bytes jpeg_with_dicm_at_128(const Bytes& jpeg) {
    // SOI, marker and length take 2 bytes each, so 122 bytes of filling end at offset 128.
    Bytes comment(128 - 6, 'x');
    comment.insert(comment.end(), {'D', 'I', 'C', 'M'});
    const std::size_t length = comment.size() + 2;
    Bytes out = {0xFF, 0xD8, 0xFF, 0xFE, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    out.insert(out.end(), comment.begin(), comment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Returns other after a missing refusal, a kind that no case expects; exceptions of other types
// reach the test.
ErrorKind kind_of_refusal(const Bytes& bytes) {
    try {
        decode_image_data(to_base64(bytes));
    } catch (const AppError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "decoded without an error";
    return ErrorKind::other;
}

TEST(DecodeImageData, RefusesWhatIsNoScreenshotBeforeDecodingIt) {
    const cv::Mat picture = quadrants(64, 48);
    const Bytes jpeg = encode(picture, ".jpg");
    const Bytes png = encode(picture, ".png");
    // DICOM files have their signature behind a preamble of 128 bytes.
    Bytes dicom(128, 0);
    dicom.insert(dicom.end(), {'D', 'I', 'C', 'M'});
    // Written by hand: not every build of OpenCV carries these encoders.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    tiff.resize(256, 0);
    const std::string ppm_header = "P6\n64 48\n255\n";
    Bytes ppm(ppm_header.begin(), ppm_header.end());
    ppm.resize(ppm.size() + 64 * 48 * 3, 0x80);

    struct Case {
        const char* name;
        Bytes bytes;
        ErrorKind kind;
    };
    // 7680×4320 is the largest size accepted, so one more column or row is refused on its own.
    // 0x80000000 is negative as a 32-bit int and must not slip under the limit that way. 20 bytes
    // of a PNG end between width and height.
    const std::vector<Case> cases = {
        // Formats OpenCV would read, some through libraries that abort.
        {"DICOM signature", dicom, ErrorKind::not_an_image},
        {"BMP", encode(picture, ".bmp"), ErrorKind::not_an_image},
        {"TIFF", tiff, ErrorKind::not_an_image},
        {"portable pixmap", ppm, ErrorKind::not_an_image},
        {"JPEG signature alone", {0xFF, 0xD8, 0xFF}, ErrorKind::cut_short},
        // Sizes declared in the header, refused before any pixel exists.
        {"JPEG 32767x32767", jpeg_declaring(jpeg, 32767, 32767), ErrorKind::frame_too_large},
        {"JPEG one column too wide", jpeg_declaring(jpeg, 7681, 4320), ErrorKind::frame_too_large},
        {"JPEG one row too high", jpeg_declaring(jpeg, 7680, 4321), ErrorKind::frame_too_large},
        {"JPEG no rows", jpeg_declaring(jpeg, 64, 0), ErrorKind::not_an_image},
        {"PNG one column too wide", png_declaring(png, 7681, 4320), ErrorKind::frame_too_large},
        {"PNG one row too high", png_declaring(png, 7680, 4321), ErrorKind::frame_too_large},
        {"PNG 2^31 wide", png_declaring(png, 0x80000000u, 48), ErrorKind::frame_too_large},
        {"PNG no columns", png_declaring(png, 0, 48), ErrorKind::not_an_image},
        // Data that ends early.
        {"JPEG scan cut to a quarter, end marker appended", scan_cut_to_a_quarter(jpeg), ErrorKind::cut_short},
        {"JPEG cut in half", cut(jpeg, jpeg.size() / 2), ErrorKind::cut_short},
        {"PNG cut in half", cut(png, png.size() / 2), ErrorKind::cut_short},
        {"PNG cut in its header", cut(png, 20), ErrorKind::cut_short},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kind_of_refusal(c.bytes), c.kind);
    }
}

TEST(ParseImageData, RegionsOfAScanThatEndsEarlyDecodeOnlyWhileTheirRowsAreThere) {
    cv::Mat picture(256, 64, CV_8UC3);
    // Noise compresses about equally in every row, so a quarter of the scan holds roughly the
    // first 64 of 256 rows.
    cv::randu(picture, 0, 255);
    const EncodedFrame frame = parse_image_data(to_base64(scan_cut_to_a_quarter(encode(picture, ".jpg"))));
    const cv::Rect top[] = {{0, 0, 64, 16}};
    EXPECT_EQ(frame.decode_regions(top).at(0).size(), cv::Size(64, 16));
    // The first region starts in the missing part, the second starts in rows that are there but
    // runs on beyond them, the third is a small one near the end.
    for (const cv::Rect r : {cv::Rect(0, 128, 8, 8), cv::Rect(0, 0, 64, 256), cv::Rect(10, 250, 3, 3)}) {
        const cv::Rect rects[] = {r};
        try {
            frame.decode_regions(rects);
            ADD_FAILURE() << r << " decoded without an error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::cut_short) << r;
        }
    }
}

TEST(DecodeImageData, TextThatHoldsNoImageIsNotAnImage) {
    // "" is valid Base64 for no bytes and "TQ" is not valid, yet both give the same kind as a
    // missing value or a missing comma.
    for (const std::optional<std::string>& input :
         {std::optional<std::string>(), std::optional<std::string>("data:image/jpg;base64"),
          std::optional<std::string>("TQ"), std::optional<std::string>("")}) {
        SCOPED_TRACE(::testing::PrintToString(input));
        try {
            decode_image_data(input);
            ADD_FAILURE() << "decoded without an error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::not_an_image);
        }
    }
}

TEST(DecodeImageData, LargestFrameAcceptedByItsHeader) {
    // Only the header says 7680×4320; the scan is that of 64×48. The size must therefore come from
    // the header, and the frame must not be decoded here.
    const EncodedFrame frame = parse_image_data(to_base64(jpeg_declaring(encode(quadrants(64, 48), ".jpg"), 7680, 4320)));
    EXPECT_EQ(frame.size(), cv::Size(7680, 4320));
}

TEST(DecodeImageData, ASignatureOfAnotherFormatInsideAJpegOrPngChangesNothing) {
    const cv::Mat picture = quadrants(64, 48);
    const Bytes jpeg = encode(picture, ".jpg");
    const Bytes png = encode(picture, ".png");
    for (const auto& [original, marked] : {std::pair{png, png_with_dicm_at_128(png)},
                                           std::pair{jpeg, jpeg_with_dicm_at_128(jpeg)}}) {
        ASSERT_EQ(std::string(marked.begin() + 128, marked.begin() + 132), "DICM");
        const cv::Mat frame = decode_image_bytes(marked);
        // The largest difference of any channel value; 0 means the added segment changed no pixel.
        EXPECT_EQ(cv::norm(frame, cv::imdecode(original, cv::IMREAD_COLOR), cv::NORM_INF), 0);
    }
}

TEST(DecodeImageBytes, DecodesTheBytesAsTheyAre) {
    const cv::Mat picture = quadrants(64, 48);
    expect_quadrants(decode_image_bytes(encode(picture, ".png")), 0);
    expect_quadrants(decode_image_bytes(encode(picture, ".jpg")), 6);
    EXPECT_THROW(decode_image_bytes({}), AppError);
    // Base64 text is not decoded here: the bytes have to be the image file itself.
    EXPECT_THROW(decode_image_bytes(bytes_of(to_base64(encode(picture, ".png")))), AppError);
}

}  // namespace
}  // namespace wendrel
