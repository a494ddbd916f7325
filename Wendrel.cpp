// The program's entry: standard streams, the window, its event loop.

#include "shell/keychain_credential_store.h"
#include "ui/main_window.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/log_file.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    wendrel::set_up_standard_streams();
    // Windows users have no console: what it shows also goes to a file.
    wendrel::start_log_file(wendrel::get_base_path(), "wendrel.log");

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
    // tasks never run; the tally was written as the window closed), and
    // nothing it may still be using is destroyed under it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
