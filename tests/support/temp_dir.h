#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wendrel::testing {

// A fresh folder under the system's temporary directory, removed with the
// object. The name holds Japanese characters on purpose: every path of the
// program must work with them.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& utf8_relative) const;

private:
    std::filesystem::path path_;
};

// The id of this test process, for names that must not clash between
// programs running at once.
int process_id();

// Whole-file helpers for tests.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace wendrel::testing
