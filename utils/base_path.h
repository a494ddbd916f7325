#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wendrel {

// The folder that holds the running executable. Every data path of the
// program (config/, image/, output/, screenshot/) is relative to it.
std::filesystem::path get_base_path();

// Whether a file can be created in `folder` (created and removed again at
// once). False for a folder that is missing, not a folder, or closed to this
// user, as under Program Files on Windows.
bool can_write_in(const std::filesystem::path& folder);

// Paths are built from and shown as UTF-8 on every platform.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace wendrel
