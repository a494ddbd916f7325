/*
 * Gives tests a temporary folder of their own and helpers that read or write a file in one call.
 * TempDir creates its folder on construction and deletes it with all its contents on destruction.
 * The text helpers go through the byte helpers, so both open files in binary mode and line ends
 * stay as they are on every platform.
 */
#include "support/temp_dir.h"

#include "utils/base_path.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace wendrel::testing {

int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    // The counter separates folders within a process; the random number covers a process id that
    // is used again while an old folder remains.
    const std::string name = "wendrel-テスト-" + std::to_string(process_id()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rd());
    path_ = std::filesystem::temp_directory_path() / path_from_utf8(name);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor; a folder that cannot be deleted stays behind.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::operator/(const std::string& utf8_relative) const {
    return path_ / path_from_utf8(utf8_relative);
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path_to_utf8(path));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path_to_utf8(path));
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_bytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

}  // namespace wendrel::testing
