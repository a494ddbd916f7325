/*
 * Follows the segment lengths of a JPEG to its first scan header and rebuilds the file with a
 * quarter of the bytes after it.
 */
#include "support/damaged_images.h"

#include <cstddef>

namespace wendrel::testing {

std::vector<unsigned char> scan_cut_to_a_quarter(const std::vector<unsigned char>& jpeg) {
    std::size_t sos = 2;
    while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) sos += 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]);
    const std::size_t data = sos + 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]);
    // With data 600 and size 1002, (1002 - 2 - 600) / 4 keeps 100 bytes.
    std::vector<unsigned char> out(jpeg.begin(),
                                   jpeg.begin() + static_cast<std::ptrdiff_t>(data + (jpeg.size() - 2 - data) / 4));
    while (out.back() == 0xFF) out.pop_back();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace wendrel::testing
