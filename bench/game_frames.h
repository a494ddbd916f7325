#pragma once

// Game-like screenshots for the benchmarks: the synthetic screens of the test
// fixtures, with smooth colour fields and soft shapes laid under the game's
// marks, so that a quality-100 JPEG of them is as large (and as costly to
// decode) as a real capture. Pure block noise would compress far worse and a
// bare gradient far better than a real frame.

#include "support/frames.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace wendrel::bench {

// A 1920x1080 BGR frame showing `screen` over a textured background; the same
// seed gives the same frame.
cv::Mat game_like_screen(const testing::GameScreen& screen, unsigned seed = 7);

}  // namespace wendrel::bench
