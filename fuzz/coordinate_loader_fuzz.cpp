// The region table loader, fed the file's bytes from memory.
#include "Models/coordinate_loader.h"
#include "memory_file_ops.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wendrel::fuzzing::MemoryFileOps files(data, size);
    // Never throws: anything unusable gives an empty table or skipped members.
    const wendrel::RegionTable table = wendrel::load_coordinates_from_json("config/coordinate.json", files);
    for (const auto& [name, region] : table) {
        (void)name;
        (void)region;
    }
    return 0;
}
