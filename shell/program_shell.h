#pragma once

#include <QApplication>

#include <filesystem>
#include <optional>
#include <string>

namespace wendrel {

// What a program's entry sets up before anything else, in this order, and
// keeps for the program's life: standard output and error carrying UTF-8;
// every console line also in logs/{log_file_name} under the base directory
// (Windows users have no console); the toolkit's application, which sees the
// program's name as its only argument (the programs read no command line);
// and the toolkit's own texts (the はい and いいえ of its dialogs) in
// Japanese where Qt has them installed. Made and used on the entry's thread,
// which becomes the UI thread.
class ProgramShell {
public:
    // `program_name` stands in for argv[0] when the process was given none.
    ProgramShell(int argc, char** argv, const char* program_name, const std::string& log_file_name);
    ProgramShell(const ProgramShell&) = delete;
    ProgramShell& operator=(const ProgramShell&) = delete;

    // The directory of the executable, under which every data file lies.
    const std::filesystem::path& base_dir() const { return base_dir_; }

    // Runs the UI event loop until the last window has closed; its status.
    int exec();

private:
    std::filesystem::path base_dir_;
    std::string program_name_;
    // The toolkit holds on to its argument count and vector for its life.
    int qt_argc_ = 1;
    char* qt_argv_[2] = {nullptr, nullptr};
    std::optional<QApplication> application_;
};

}  // namespace wendrel
