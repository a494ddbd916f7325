/*
 * Turns downloaded image bytes into a checked frame and decodes pixels from it later, on request.
 * from_bytes picks the format by signature, takes the declared size from the header, checks that
 * size against the limits and then walks the file's structure to its end, all before the bytes are
 * stored. The decode methods rely on those checks: rectangles are clipped against the header's
 * size, and a full decode must produce that same size. JPEG regions go to a decoder of their own,
 * while PNG regions are cut from a full decode.
 */
#include "utils/encoded_frame.h"

#include "utils/app_error.h"
#include "utils/jpeg_decoder.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace wendrel {

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian, as both formats store their numbers: 0x07 0x80 gives 1920. There is no bounds check
// here, so callers make sure that the bytes exist.
std::uint16_t read_be16(const Bytes& b, std::size_t pos) {
    return static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
}

std::uint32_t read_be32(const Bytes& b, std::size_t pos) {
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as an
    // int would run into the sign bit.
    return (std::uint32_t{b[pos]} << 24) | (std::uint32_t{b[pos + 1]} << 16) | (std::uint32_t{b[pos + 2]} << 8) |
           std::uint32_t{b[pos + 3]};
}

bool is_jpeg(const Bytes& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(const Bytes& b) {
    return b.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin());
}

// Walks the JPEG marker stream (segments and entropy-coded data) up to the
// end-of-image marker. libjpeg only warns about a file that ends early and
// fills the missing rows with grey, so the end marker is what tells a whole
// picture from a cut one. Bytes after the end marker are allowed.
bool jpeg_is_complete(const Bytes& b) {
    const std::size_t n = b.size();
    std::size_t pos = 2;  // after SOI
    for (;;) {
        // Each round must start on a marker; anything else between segments counts as an
        // incomplete file.
        if (pos >= n || b[pos] != 0xFF) return false;
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) return false;
        const unsigned char marker = b[pos++];
        if (marker == 0xD9) return true;  // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (pos + 2 > n) return false;
        // The length includes its own two bytes, so adding it to pos lands just behind the
        // segment, and a value below 2 is impossible.
        const std::size_t length = read_be16(b, pos);
        if (length < 2) return false;
        pos += length;
        if (pos > n) return false;
        if (marker == 0xDA) {  // SOS: entropy-coded data up to the next marker
            for (;;) {
                // Inside a scan only 0xFF can introduce a marker, so memchr skips everything else.
                // pos may equal n here, when the data ends right after the scan header.
                const void* ff = pos < n ? std::memchr(b.data() + pos, 0xFF, n - pos) : nullptr;
                if (ff == nullptr) return false;
                pos = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - b.data());
                if (pos + 1 >= n) return false;
                const unsigned char next = b[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;  // stuffed byte or restart marker
                } else if (next == 0xFF) {
                    ++pos;  // fill byte before a marker
                } else {
                    // pos stays on the 0xFF, as the outer loop expects. A further scan, as in a
                    // progressive JPEG, is walked the same way.
                    break;  // a marker: handled by the outer loop
                }
            }
        }
    }
}

// Walks the PNG chunks up to IEND.
bool png_is_complete(const Bytes& b) {
    const std::size_t n = b.size();
    std::size_t pos = 8;
    while (pos + 8 <= n) {
        const std::size_t length = read_be32(b, pos);
        const bool iend = b[pos + 4] == 'I' && b[pos + 5] == 'E' && b[pos + 6] == 'N' && b[pos + 7] == 'D';
        // Written with subtractions because pos + length could wrap where size_t has 32 bits; the
        // loop condition keeps n - pos - 8 from going below zero. An empty IEND needs 12 bytes:
        // with 11 left, 3 remain for the CRC and the file counts as cut. The CRC's value is not
        // compared.
        if (length > n - pos - 8 || n - pos - 8 - length < 4) return false;  // data + CRC must fit
        if (iend) return true;
        pos += 8 + length + 4;
    }
    return false;
}

// Takes 64-bit values because a PNG can declare sizes beyond the range of int, which would turn
// negative if narrowed first. A frame of exactly 7680x4320 passes.
void check_size(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) throw AppError(ErrorKind::not_an_image, "", "image declares no pixels");
    if (width > EncodedFrame::kMaxWidth || height > EncodedFrame::kMaxHeight) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        throw AppError(ErrorKind::frame_too_large, size,
                       "image declares " + size + " pixels, more than " + std::to_string(EncodedFrame::kMaxWidth) +
                           "x" + std::to_string(EncodedFrame::kMaxHeight));
    }
}

}  // namespace

cv::Rect clip_to_frame(const cv::Rect& r, cv::Size size) {
    const std::int64_t x0 = std::max<std::int64_t>(r.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(r.y, 0);
    // The sum is made in 64 bits, as x + width can exceed int. With x = -10 and width = 30 the
    // edges become 0 and 20, so 20 columns remain; a negative width counts as zero.
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + std::max(r.width, 0), size.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + std::max(r.height, 0), size.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

EncodedFrame EncodedFrame::from_bytes(std::vector<unsigned char> bytes) {
    EncodedFrame frame;
    if (is_jpeg(bytes)) {
        const JpegInfo info = read_jpeg_info(bytes);
        check_size(info.width, info.height);
        if (!jpeg_is_complete(bytes)) throw AppError(ErrorKind::cut_short, "", "JPEG data ends before its end marker");
        frame.format_ = Format::jpeg;
        frame.width_ = info.width;
        frame.height_ = info.height;
    } else if (is_png(bytes)) {
        // The first chunk must be IHDR, 13 bytes: width, height, then flags.
        if (bytes.size() < 33) throw AppError(ErrorKind::cut_short, "", "PNG data ends in its header");
        // After the 8-byte signature come the chunk length at 8, its type at 12, the width at 16
        // and the height at 20.
        if (read_be32(bytes, 8) != 13 || std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR")
            throw AppError(ErrorKind::not_an_image, "", "PNG data does not begin with its header chunk");
        const std::int64_t width = read_be32(bytes, 16);
        const std::int64_t height = read_be32(bytes, 20);
        check_size(width, height);
        if (!png_is_complete(bytes)) throw AppError(ErrorKind::cut_short, "", "PNG data ends before its IEND chunk");
        frame.format_ = Format::png;
        frame.width_ = static_cast<int>(width);
        frame.height_ = static_cast<int>(height);
    } else {
        throw AppError(ErrorKind::not_an_image, "", "image data is neither JPEG nor PNG");
    }
    // Copies of the frame share this buffer, which is const so that no copy can change the bytes
    // another one decodes.
    frame.bytes_ = std::make_shared<const Bytes>(std::move(bytes));
    return frame;
}

std::span<const unsigned char> EncodedFrame::bytes() const {
    if (!bytes_) return {};
    return *bytes_;
}

cv::Mat EncodedFrame::decode_full() const {
    if (empty()) return {};
    cv::Mat frame;
    if (format_ == Format::jpeg) {
        frame = decode_jpeg(*bytes_);
    } else {
        // The signature check has made sure that no other of OpenCV's
        // decoders is reached.
        try {
            // Without IMREAD_IGNORE_ORIENTATION a rotation stored in the metadata could swap width
            // and height, and the size comparison below would refuse the image.
            frame = cv::imdecode(*bytes_, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception& e) {
            throw AppError(ErrorKind::not_an_image, "", std::string("image data cannot be decoded: ") + e.what());
        }
        if (frame.empty()) throw AppError(ErrorKind::not_an_image, "", "image data cannot be decoded");
    }
    if (frame.size() != size())
        throw AppError(ErrorKind::not_an_image, "", "decoded image differs in size from its header");
    return frame;
}

std::vector<cv::Mat> EncodedFrame::decode_regions(std::span<const cv::Rect> rects) const {
    std::vector<cv::Rect> clipped;
    clipped.reserve(rects.size());
    // Keeps one entry per request, even if empty, so that results can be matched to positions. An
    // empty frame clips everything away, and its null bytes_ is never dereferenced.
    for (const cv::Rect& r : rects) clipped.push_back(clip_to_frame(r, size()));

    std::vector<cv::Rect> wanted;  // the non-empty ones, in order
    for (const cv::Rect& r : clipped)
        if (!r.empty()) wanted.push_back(r);

    std::vector<cv::Mat> pieces;
    if (!wanted.empty()) {
        if (format_ == Format::jpeg) {
            pieces = decode_jpeg_regions(*bytes_, wanted);
        } else {
            const cv::Mat full = decode_full();
            // A plain full(r) would share the full frame's buffer and keep all of it in memory as
            // long as the piece lives.
            for (const cv::Rect& r : wanted) pieces.push_back(full(r).clone());
        }
    }
    std::vector<cv::Mat> out;
    out.reserve(rects.size());
    std::size_t next = 0;
    // next advances only for non-empty rectangles: if the second of three lies outside the frame,
    // the result is piece 0, an empty Mat, piece 1. This needs the pieces in the order of wanted.
    for (const cv::Rect& r : clipped) out.push_back(r.empty() ? cv::Mat() : std::move(pieces[next++]));
    return out;
}

}  // namespace wendrel
