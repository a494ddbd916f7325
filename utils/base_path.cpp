/*
 * Finds the folder of the running executable, probes whether a folder accepts new files, and
 * converts paths to and from UTF-8. The functions share no state and can be called in any order.
 */
#include "utils/base_path.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <vector>
#else
#include <unistd.h>
#include <vector>
#endif

namespace wendrel {

std::filesystem::path get_base_path() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                            "GetModuleFileNameW");
        // A result as large as the buffer means the path was cut, so only a smaller one is taken;
        // otherwise the buffer doubles, 260 to 520 and so on.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::system_error(ec, "cannot find the executable (/proc/self/exe)");
    return exe.parent_path();
#endif
}

bool can_write_in(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    // A name of its own, so that two programs starting at once do not meet.
    const auto probe = folder / (".write-check-" + std::to_string(std::random_device{}()));
    {
        // The inner scope closes the probe before it is removed, since Windows may refuse to
        // delete an open file.
        std::ofstream file(probe, std::ios::binary | std::ios::out);
        if (!file) return false;
    }
    std::filesystem::remove(probe, ec);
    return true;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // Through char8_t the bytes are read as UTF-8; a plain char string would go through the local
    // code page on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace wendrel
