// The program's entry: the shell, what the window works with, the window,
// its event loop.

#include "Controller/results/tally_writer.h"
#include "Controller/state_controller.h"
#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "shell/platform_credential_store.h"
#include "shell/program_shell.h"
#include "ui/main_window.h"
#include "ui/tally_reports.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>

int main(int argc, char** argv) {
    wendrel::ProgramShell shell(argc, argv, "Wendrel", "wendrel.log");
    const std::filesystem::path& base_dir = shell.base_dir();

    // In this order: the worker first, so that tasks can be submitted; the
    // saved settings with the password; the controller, whose recogniser
    // reads the region table; the writer of the saved tally; the window.
    wendrel::PlatformCredentialStore credentials;
    wendrel::WorkerLoop loop;
    // An older settings file's password is moved to the store here.
    wendrel::StartSettings start = wendrel::load_settings_at_start(base_dir, credentials);
    const std::unique_ptr<wendrel::ConfigModel> config_model = std::move(start.model);
    wendrel::StateController state_controller(base_dir);
    wendrel::TallyReports tally_reports;
    wendrel::TallyWriter tally_writer(base_dir, *config_model, tally_reports.report());
    wendrel::App app({.base_dir = base_dir,
                      .loop = loop,
                      .config_model = *config_model,
                      .state_controller = state_controller,
                      .tally_writer = tally_writer,
                      .tally_reports = tally_reports,
                      .credentials = credentials,
                      .password_move = start.password_move});
    app.show();
    shell.exec();

    // Closing the window ends the program at once with status 0: the worker
    // thread is left where it stands (a run in progress is cut off, queued
    // tasks never run; the tally was written as the window closed), and
    // nothing it may still be using is destroyed under it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
