#pragma once

#include "utils/file_ops.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace wendrel {

// The settings file exists but cannot be read as a JSON object (unreadable,
// not UTF-8, not JSON, or another kind of value): it is left as it is, since
// rewriting it would lose what it holds.
class UnreadableSettingsFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rewrites config/settings.json with the two tallies. Every other member
// keeps the value that the file gives it (the defaults when there is no file
// yet): the model's unsaved edits are not written, and neither is its
// password. A password that an older file still holds stays in it: the
// start moves it to the credential store (load_settings_at_start), and one
// still there is one that the store could not take. The text is that of the settings
// writer. Throws UnreadableSettingsFile, or AppError of kind
// file_not_writable when the write fails; the old file then stays whole.
void write_tallies_to_settings_file(const std::filesystem::path& base_dir, std::int64_t win_count,
                                    std::int64_t lose_count, FileOps& files = real_file_ops());

}  // namespace wendrel
