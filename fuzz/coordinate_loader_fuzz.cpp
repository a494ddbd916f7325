// The region table loader, fed the file's bytes from memory, and the
// rectangles its regions select in a frame.
#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/image_match.h"
#include "memory_file_ops.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wendrel::fuzzing::MemoryFileOps files(data, size);
    // Never throws: anything unusable gives an empty table or skipped members.
    const wendrel::RegionTable table = wendrel::load_coordinates_from_json("config/coordinate.json", files);
    const cv::Rect frame(0, 0, 1920, 1080);
    for (const auto& [name, region] : table) {
        (void)name;
        const cv::Rect rect = wendrel::region_rect(region, frame.size());
        if (rect.width < 0 || rect.height < 0) std::abort();
        if (!rect.empty() && (rect & frame) != rect) std::abort();  // inside the frame
    }
    return 0;
}
