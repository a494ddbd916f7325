#pragma once

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <stdexcept>

namespace wendrel::testing {

// Holds a file open the way OBS showing a picture or an antivirus scanning it
// may: read access and no sharing at all, so that no other handle can write,
// delete or replace it until this one closes.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold the file open");
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

}  // namespace wendrel::testing

#endif
