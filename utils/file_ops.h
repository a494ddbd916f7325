#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace wendrel {

// The file operations that can fail, behind one seam so that tests can make
// them fail (a permission failure, a write cut short) where the real file
// system would not: the test suite runs as root. Every operation throws
// std::filesystem::filesystem_error carrying the failure's error code.
class FileOps {
public:
    virtual ~FileOps() = default;

    virtual bool exists(const std::filesystem::path& path);
    virtual std::vector<unsigned char> read_file(const std::filesystem::path& path);
    // Creates or truncates the file and writes all bytes.
    virtual void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);
    virtual void remove_file(const std::filesystem::path& path);
    virtual void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void create_directories(const std::filesystem::path& path);
};

// The real file system.
FileOps& real_file_ops();

// A failure that waiting may cure, the one the strip save retries on: access
// denied (EACCES, EPERM), and on Windows the system codes
// ERROR_ACCESS_DENIED (5), ERROR_SHARING_VIOLATION (32) and
// ERROR_LOCK_VIOLATION (33).
bool is_permission_failure(const std::error_code& ec);

}  // namespace wendrel
