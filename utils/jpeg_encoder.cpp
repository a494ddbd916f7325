#include "utils/jpeg_encoder.h"

#include "utils/app_error.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

namespace wendrel {

namespace {

// libjpeg reports errors through error_exit, which must not return.
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// The compression proper, with nothing on its stack that has a destructor:
// an error leaves it by a long jump. Returns false with the message set.
bool compress(const cv::Mat& bgr, int quality, unsigned char** out, unsigned long* size, ErrorJump& err) {
    jpeg_compress_struct c{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = static_cast<JDIMENSION>(bgr.cols);
    c.image_height = static_cast<JDIMENSION>(bgr.rows);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg reads the rows only; its interface is not const.
        auto* row = const_cast<JSAMPROW>(bgr.ptr(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

}  // namespace

std::vector<unsigned char> encode_jpeg_full_colour(const cv::Mat& bgr, int quality) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw AppError(ErrorKind::other, "", "only a non-empty 8-bit BGR image can be encoded as JPEG");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ErrorJump err;
    const bool done = compress(bgr, quality, &out, &size, err);
    std::vector<unsigned char> bytes;
    if (done) bytes.assign(out, out + size);
    std::free(out);
    if (!done) throw AppError(ErrorKind::other, "", std::string("cannot encode the image as JPEG: ") + err.message);
    return bytes;
}

}  // namespace wendrel
