#pragma once

#include "utils/file_ops.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wendrel::fuzzing {

// Every path exists and holds the fuzzer's bytes; nothing touches the disk.
class MemoryFileOps : public FileOps {
public:
    MemoryFileOps(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

    bool exists(const std::filesystem::path&) override { return true; }
    std::vector<unsigned char> read_file(const std::filesystem::path&) override { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace wendrel::fuzzing
