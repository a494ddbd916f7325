#include "utils/console.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace wendrel {
namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

// Guarded by console_mutex(). Never destroyed: threads may still write
// lines while the program ends.
std::function<void(std::string_view)>& console_sink() {
    static auto* sink = new std::function<void(std::string_view)>;
    return *sink;
}

void write_line(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::lock_guard<std::mutex> guard(console_mutex());
    if (stream != nullptr) {
        // A stream that is closed or missing fails quietly: console lines
        // are best effort and never an error.
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
    if (const auto& sink = console_sink()) sink(line);
}

}  // namespace

void set_up_standard_streams() {
#ifdef _WIN32
    // A program of the Windows GUI subsystem gets no console of its own.
    // Started from a console (cmd, PowerShell) without redirection, its
    // lines still show there: it attaches to its parent's console. Streams
    // redirected to a file or a pipe are kept as they are.
    const HANDLE given_output = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((given_output == nullptr || given_output == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Best effort: a stream that cannot be reopened stays without a console.
        (void)std::freopen("CONOUT$", "w", stdout);
        (void)std::freopen("CONOUT$", "w", stderr);
    }
    // The console shows UTF-8, and the C library hands our bytes to it
    // unchanged: a stream in text mode would translate them (line ends, and
    // on a console each byte through the locale's code page).
    SetConsoleOutputCP(CP_UTF8);
    const struct {
        DWORD handle_id;
        std::FILE* stream;
    } streams[] = {{STD_OUTPUT_HANDLE, stdout}, {STD_ERROR_HANDLE, stderr}};
    for (const auto& s : streams) {
        // A process started without the stream has no handle for it; it is
        // left alone, and writes to it go nowhere.
        const HANDLE handle = GetStdHandle(s.handle_id);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
        const int fd = _fileno(s.stream);
        if (fd >= 0) _setmode(fd, _O_BINARY);
    }
#else
    // A missing standard descriptor gets /dev/null, so that no file the
    // program opens later takes its number and receives console lines.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != -1 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    // A console line written into a closed pipe must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void console_line(std::string_view utf8_line) { write_line(stdout, utf8_line); }

void error_line(std::string_view utf8_line) { write_line(stderr, utf8_line); }

void set_console_sink(std::function<void(std::string_view)> sink) {
    std::lock_guard<std::mutex> guard(console_mutex());
    console_sink() = std::move(sink);
}

}  // namespace wendrel
