#pragma once

#include "utils/file_ops.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>

namespace wendrel {

// Puts `bytes` at `target` through `temporary`: writes the temporary file,
// removes an older target and renames the temporary file in its place. A
// permission failure (another program holds one of the files for the moment,
// see is_permission_failure) removes the temporary file, waits `interval`
// times the number of the attempt through `sleep` and tries again, `attempts`
// times in all; the last attempt's failure is rethrown. Any other failure is
// rethrown at once and leaves the temporary file as it is.
void save_with_retry(FileOps& files, const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::span<const unsigned char> bytes, int attempts, std::chrono::duration<double> interval,
                     const std::function<void(std::chrono::duration<double>)>& sleep);

}  // namespace wendrel
