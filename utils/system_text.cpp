#include "utils/system_text.h"

#include "utils/base_path.h"

#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

namespace wendrel {

namespace {

#ifdef _WIN32
struct SocketText {
    int code;
    const char* text;
};

// What a connection to OBS on this machine can meet, worded as the Linux C
// library words it, so that a console line reads the same on both
// platforms.
constexpr SocketText kSocketTexts[] = {
    {WSAECONNREFUSED, "Connection refused"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAENOTCONN, "Transport endpoint is not connected"},
    {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {ERROR_OPERATION_ABORTED, "Operation canceled"},
};

// FormatMessage's text of a Win32 code in `language` (0: the user's), in
// UTF-8 without the trailing line break; empty when the system has none.
std::string windows_text(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text.empty() ? std::string() : path_to_utf8(std::filesystem::path(text));
}
#endif

}  // namespace

std::string system_text(const std::error_code& ec) {
#ifdef _WIN32
    // The library's text of a system code is in the local code page; the
    // system gives it in UTF-16.
    if (ec.category() == std::system_category()) {
        std::string text = windows_text(static_cast<DWORD>(ec.value()), 0);
        if (!text.empty()) return text;
    }
#endif
    return ec.message();
}

std::string english_system_text(int code) {
#ifdef _WIN32
    for (const SocketText& known : kSocketTexts)
        if (known.code == code) return known.text;
    // A Windows without the English language pack has no English texts.
    std::string text = windows_text(static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!text.empty()) return text;
#elif defined(__GLIBC__)
    // Not strerror: its text follows the C locale.
    if (const char* text = strerrordesc_np(code)) return text;
#endif
    return "system error " + std::to_string(code);
}

}  // namespace wendrel
