#include "utils/jpeg_decoder.h"

#include "utils/app_error.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

namespace wendrel {

namespace {

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the call that failed. Warnings go through emit_message; the ones
// that say the data ended early are noted, the others are ignored as they are
// by OpenCV's reader.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool ended_early = false;
    char message[JMSG_LENGTH_MAX] = {};
};

void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++cinfo->err->num_warnings;
    // JWRN_JPEG_EOF: the bytes ran out; JWRN_HIT_MARKER: a marker came in the
    // middle of the scan data (a file cut and closed with an end marker).
    if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER) {
        if (!err->ended_early) (*cinfo->err->format_message)(cinfo, err->message);
        err->ended_early = true;
    }
}

class Decompressor {
public:
    explicit Decompressor(std::span<const unsigned char> bytes) {
        cinfo_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = on_error;
        err_.pub.emit_message = on_message;
        jpeg_create_decompress(&cinfo_);
        jpeg_mem_src(&cinfo_, bytes.data(), static_cast<unsigned long>(bytes.size()));
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct& info() { return cinfo_; }

    // Runs one step of libjpeg calls; `step` must hold no object with a
    // destructor, since an error leaves it by a long jump. Turns an error,
    // or a warning that the data ended early, into AppError.
    template <class Step>
    void run(Step step) {
        if (setjmp(err_.jump) != 0) fail();
        step();
        if (err_.ended_early) fail();
    }

    void read_header() {
        run([this] { jpeg_read_header(&cinfo_, TRUE); });
    }

    // Output settings of OpenCV's reader for a colour result: BGR straight
    // from libjpeg (the values of its RGB output in the other order), CMYK
    // for four components (converted by cmyk_to_bgr), the library's defaults
    // for everything else.
    void start(JDIMENSION* crop_x = nullptr, JDIMENSION* crop_width = nullptr) {
        run([&] {
            const bool cmyk = cinfo_.num_components == 4;
            cinfo_.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
            cinfo_.out_color_components = cmyk ? 4 : 3;
            jpeg_start_decompress(&cinfo_);
            if (crop_x != nullptr) jpeg_crop_scanline(&cinfo_, crop_x, crop_width);
        });
    }

    bool cmyk() const { return cinfo_.out_color_space == JCS_CMYK; }

private:
    [[noreturn]] void fail() {
        if (err_.ended_early)
            throw AppError(ErrorKind::cut_short, "", std::string("JPEG data is cut short: ") + err_.message);
        throw AppError(ErrorKind::not_an_image, "", std::string("JPEG data cannot be decoded: ") + err_.message);
    }

    ErrorManager err_;
    jpeg_decompress_struct cinfo_{};
};

// OpenCV's own rule for CMYK samples as libjpeg gives them (YCCK already
// turned into CMYK).
void cmyk_to_bgr(const unsigned char* cmyk, unsigned char* bgr, int pixels) {
    for (int i = 0; i < pixels; ++i, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<unsigned char>(k - (((255 - cmyk[0]) * k) >> 8));
        bgr[1] = static_cast<unsigned char>(k - (((255 - cmyk[1]) * k) >> 8));
        bgr[0] = static_cast<unsigned char>(k - (((255 - cmyk[2]) * k) >> 8));
    }
}

// The rows [begin, end) that some rectangle covers, merged where they touch.
struct Band {
    int begin;
    int end;
};

std::vector<Band> row_bands(std::span<const cv::Rect> rects) {
    std::vector<Band> bands;
    for (const cv::Rect& r : rects) bands.push_back({r.y, r.y + r.height});
    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.begin < b.begin; });
    std::vector<Band> merged;
    for (const Band& b : bands) {
        if (!merged.empty() && b.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, b.end);
        else
            merged.push_back(b);
    }
    return merged;
}

}  // namespace

JpegInfo read_jpeg_info(std::span<const unsigned char> bytes) {
    Decompressor d(bytes);
    d.read_header();
    const jpeg_decompress_struct& c = d.info();
    JpegInfo info{static_cast<int>(c.image_width), static_cast<int>(c.image_height), {}};
    for (int i = 0; i < c.num_components; ++i)
        info.sampling.emplace_back(c.comp_info[i].h_samp_factor, c.comp_info[i].v_samp_factor);
    return info;
}

cv::Mat decode_jpeg(std::span<const unsigned char> bytes) {
    Decompressor d(bytes);
    d.read_header();
    jpeg_decompress_struct& c = d.info();
    cv::Mat frame(static_cast<int>(c.image_height), static_cast<int>(c.image_width), CV_8UC3);
    d.start();
    // Row group by row group, so that data which ends early stops the work
    // at the first missing row.
    if (d.cmyk()) {
        std::vector<unsigned char> row(static_cast<std::size_t>(frame.cols) * 4);
        JSAMPROW row_ptr = row.data();
        while (c.output_scanline < c.output_height) {
            d.run([&] { jpeg_read_scanlines(&c, &row_ptr, 1); });
            cmyk_to_bgr(row.data(), frame.ptr(static_cast<int>(c.output_scanline) - 1), frame.cols);
        }
    } else {
        std::vector<JSAMPROW> rows(static_cast<std::size_t>(frame.rows));
        for (int y = 0; y < frame.rows; ++y) rows[static_cast<std::size_t>(y)] = frame.ptr(y);
        while (c.output_scanline < c.output_height)
            d.run([&] { jpeg_read_scanlines(&c, rows.data() + c.output_scanline, c.output_height - c.output_scanline); });
    }
    d.run([&] { jpeg_finish_decompress(&c); });
    return frame;
}

std::vector<cv::Mat> decode_jpeg_regions(std::span<const unsigned char> bytes, std::span<const cv::Rect> rects) {
    std::vector<cv::Mat> out;
    out.reserve(rects.size());
    for (const cv::Rect& r : rects) out.emplace_back(r.height, r.width, CV_8UC3);
    if (rects.empty()) return out;

    Decompressor d(bytes);
    d.read_header();
    jpeg_decompress_struct& c = d.info();
    const int width = static_cast<int>(c.image_width);

    // Smooth upsampling of the chroma reads the neighbouring samples, and the
    // decoder treats the ends of a cropped row as the edges of the image. A
    // margin of one MCU on each side that is not an edge of the image keeps
    // that effect outside the pixels that are cut out. Rows need no margin:
    // skipping keeps the rows above and below that upsampling reads.
    int max_h = 1;
    for (int i = 0; i < c.num_components; ++i) max_h = std::max(max_h, c.comp_info[i].h_samp_factor);
    const int mcu_width = max_h * DCTSIZE;

    int left = width, right = 0;
    for (const cv::Rect& r : rects) {
        left = std::min(left, r.x);
        right = std::max(right, r.x + r.width);
    }
    left = std::max(0, left - mcu_width);
    right = std::min(width, right + mcu_width);
    JDIMENSION crop_x = static_cast<JDIMENSION>(left);
    JDIMENSION crop_width = static_cast<JDIMENSION>(right - left);
    const bool crop = left > 0 || right < width;
    d.start(crop ? &crop_x : nullptr, crop ? &crop_width : nullptr);
    const int row_x = static_cast<int>(crop_x);  // column of the first pixel of each output row

    const bool cmyk = d.cmyk();
    const std::size_t pixel_size = cmyk ? 4 : 3;
    std::vector<unsigned char> row(static_cast<std::size_t>(c.output_width) * pixel_size);
    JSAMPROW row_ptr = row.data();
    for (const Band& band : row_bands(rects)) {
        const int skip = band.begin - static_cast<int>(c.output_scanline);
        if (skip > 0) d.run([&] { jpeg_skip_scanlines(&c, static_cast<JDIMENSION>(skip)); });
        while (static_cast<int>(c.output_scanline) < band.end) {
            d.run([&] { jpeg_read_scanlines(&c, &row_ptr, 1); });
            const int y = static_cast<int>(c.output_scanline) - 1;
            for (std::size_t i = 0; i < rects.size(); ++i) {
                const cv::Rect& r = rects[i];
                if (y < r.y || y >= r.y + r.height) continue;
                const unsigned char* from = row.data() + static_cast<std::size_t>(r.x - row_x) * pixel_size;
                if (cmyk)
                    cmyk_to_bgr(from, out[i].ptr(y - r.y), r.width);
                else
                    std::memcpy(out[i].ptr(y - r.y), from, static_cast<std::size_t>(r.width) * 3);
            }
        }
    }
    // The rows below the last band are never read; the decompressor is
    // dropped without finishing.
    return out;
}

}  // namespace wendrel
