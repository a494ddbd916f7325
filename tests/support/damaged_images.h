#pragma once

#include <vector>

namespace wendrel::testing {

// The JPEG with only the first quarter of what follows its first scan
// header, closed by an end-of-image marker: whole by its markers, but most
// rows missing.
std::vector<unsigned char> scan_cut_to_a_quarter(const std::vector<unsigned char>& jpeg);

}  // namespace wendrel::testing
