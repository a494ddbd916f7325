#include "support/build_machine.h"

#include "support/temp_dir.h"
#include "support/wine.h"

#include "utils/base_path.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace wendrel::testing {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// Wine's own export: the Unix name of a Windows path, in the Unix
// character set (UTF-8), allocated on the process heap.
std::optional<std::string> unix_name(const fs::path& file) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    static const ToUnix to_unix = [] {
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel32 ? GetProcAddress(kernel32, "wine_get_unix_file_name") : nullptr;
        return reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(found));
    }();
    if (to_unix == nullptr) return std::nullopt;
    char* name = to_unix(file.c_str());
    if (name == nullptr) return std::nullopt;
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

}  // namespace
#endif

std::string build_machine_path(const fs::path& file) {
#ifdef _WIN32
    if (under_wine()) {
        if (auto name = unix_name(fs::absolute(file))) return *name;
        throw std::runtime_error("Wine gives no Unix name for " + path_to_utf8(file));
    }
#endif
    return path_to_utf8(file);
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::optional<int> run_on_build_machine(const std::string& shell_line, std::chrono::seconds timeout) {
#ifdef _WIN32
    if (!under_wine()) return std::nullopt;
    // Wine starts a Unix program detached: waiting on its process handle
    // returns at once, with no exit status. So the line runs from a script
    // that writes its status into a file when it ends, and the file is
    // awaited. The Windows programs run in a locale of Wine's choosing
    // (scripts/wine-run.sh); the build machine's keep their own, as the
    // shared OBS of the test run does (OBS names its transitions, "Cut"
    // among them, in its locale's language).
    TempDir work;
    const fs::path script = work / "line.sh";
    const fs::path status = work / "status";
    const std::string status_name = build_machine_path(status);
    write_text(script, "exec </dev/null\nunset LC_ALL\n" + shell_line + "\necho $? >" + shell_quoted(status_name + ".part") +
                           " && mv " + shell_quoted(status_name + ".part") + " " + shell_quoted(status_name) + "\n");
    std::wstring command = L"/bin/sh \"" + path_from_utf8(build_machine_path(script)).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return std::nullopt;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(status)) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::stoi(read_text(status));
#else
    (void)timeout;
    const int status = std::system(("exec </dev/null\n" + shell_line).c_str());
    if (status == -1) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

}  // namespace wendrel::testing
