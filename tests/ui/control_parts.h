#pragma once

// What the program's entry makes for the control window, made the same way
// for a test: on a base directory, with its credential store (an older
// settings file's password moved to it) and the maker of the runs' OBS
// clients.

#include "Controller/results/tally_writer.h"
#include "Controller/state_controller.h"
#include "Models/config_model.h"
#include "Models/credential_store.h"
#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "ui/main_window.h"
#include "ui/tally_reports.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace wendrel::testing {

// Made in the entry's order; destroyed after the window, the worker stopped
// first and the loop last.
struct ControlParts {
    ControlParts(std::filesystem::path base, CredentialStore& store,
                 StateController::ObsFactory obs_factory = real_obs_factory())
        : base_dir(std::move(base)),
          credentials(store),
          config_model(take_model(load_settings_at_start(base_dir, credentials), password_move)),
          state_controller(base_dir, std::move(obs_factory)),
          tally_writer(base_dir, *config_model, tally_reports.report()) {}
    ~ControlParts() { loop.stop(); }
    static std::unique_ptr<ConfigModel> take_model(StartSettings start, PasswordMove& move) {
        move = std::move(start.password_move);
        return std::move(start.model);
    }
    ControlParts(const ControlParts&) = delete;
    ControlParts& operator=(const ControlParts&) = delete;

    AppParts for_window() {
        return {.base_dir = base_dir,
                .loop = loop,
                .config_model = *config_model,
                .state_controller = state_controller,
                .tally_writer = tally_writer,
                .tally_reports = tally_reports,
                .credentials = credentials,
                .password_move = password_move};
    }

    std::filesystem::path base_dir;
    CredentialStore& credentials;
    WorkerLoop loop;
    PasswordMove password_move;
    std::unique_ptr<ConfigModel> config_model;
    StateController state_controller;
    TallyReports tally_reports;
    TallyWriter tally_writer;
};

}  // namespace wendrel::testing
