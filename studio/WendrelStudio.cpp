// The calibration studio's entry: the window beside the control window's
// executable, on the same base directory and the same saved settings.

#include "shell/qt_japanese.h"
#include "studio/studio_window.h"
#include "shell/keychain_credential_store.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/log_file.h"

#include <QApplication>

int main(int argc, char** argv) {
    wendrel::set_up_standard_streams();
    // Windows users have no console: what it shows also goes to a file.
    wendrel::start_log_file(wendrel::get_base_path(), "studio.log");

    // The studio reads no command line: the toolkit sees the program name only.
    static char program_name[] = "WendrelStudio";
    char* qt_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : program_name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);

    wendrel::install_qt_japanese(application);

    wendrel::KeychainCredentialStore credentials;
    wendrel::StudioWindow window(wendrel::get_base_path(), credentials);
    window.show();
    return application.exec();
}
