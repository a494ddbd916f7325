#include "shell/program_shell.h"

#include "shell/qt_japanese.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/log_file.h"

#include "shell/qt_text.h"

#include <QMessageBox>

namespace wendrel {

ProgramShell::ProgramShell(int argc, char** argv, const char* program_name, const std::string& log_file_name)
    : base_dir_(get_base_path()), program_name_(program_name) {
    set_up_standard_streams();
    start_log_file(base_dir_, log_file_name);

    qt_argv_[0] = argc > 0 && argv[0] != nullptr ? argv[0] : program_name_.data();
    application_.emplace(qt_argc_, qt_argv_);
    install_qt_japanese(*application_);

    // Everything the program keeps lies beside it: a folder it cannot write
    // (Program Files) is said at once, not at the first save.
    if (!can_write_in(base_dir_)) {
        const std::string line = "このフォルダーには書き込めません: " + path_to_utf8(base_dir_) +
                                 "。書き込みできる場所（ドキュメントなど）にフォルダーごと移してください。";
        error_line(line);
        QMessageBox::warning(nullptr, QString::fromUtf8(program_name), qs(line));
    }
}

int ProgramShell::exec() { return QApplication::exec(); }

}  // namespace wendrel
