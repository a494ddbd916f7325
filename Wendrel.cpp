// The program's entry: standard streams, the window, its event loop.

#include "ui/keychain_credential_store.h"
#include "ui/main_window.h"
#include "utils/base_path.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Standard output and error carry UTF-8. On Linux the program writes UTF-8
// bytes as they are; the Windows console is switched to the UTF-8 code page.
// A process started without a stream keeps running without it.
void set_up_standard_streams() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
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

}  // namespace

int main(int argc, char** argv) {
    set_up_standard_streams();

    // The program reads no command line: the toolkit sees the program name only.
    static char program_name[] = "Wendrel";
    char* qt_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : program_name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);

    wendrel::KeychainCredentialStore credentials;
    wendrel::App app(wendrel::get_base_path(), credentials);
    app.show();
    application.exec();

    // Closing the window ends the program at once with status 0: the worker
    // thread is left where it stands (a run in progress is cut off, queued
    // tasks never run, nothing is saved), and nothing it may still be using
    // is destroyed under it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
