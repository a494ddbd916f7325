#pragma once

#include "Controller/state_controller.h"
#include "Models/config_model.h"
#include "Models/credential_store.h"
#include "Models/settings_file.h"
#include "Controller/results/tally_writer.h"
#include "infrastructure/worker_loop.h"
#include "ui/status_label.h"
#include "shell/obs_preparer.h"
#include "ui/tally_reports.h"

#include <QWidget>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QCloseEvent;
class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wendrel {

// What the control window works with: made before it by the program's
// entry, in this order (the worker loop first, so that tasks can be
// submitted; the saved settings with the password; the controller, whose
// recogniser reads the region table; the writer of the saved tally), and
// living longer than the window. The worker loop serves this window alone:
// the window stops it as it goes.
struct AppParts {
    std::filesystem::path base_dir;
    WorkerLoop& loop;
    ConfigModel& config_model;
    StateController& state_controller;
    TallyWriter& tally_writer;
    TallyReports& tally_reports;
    CredentialStore& credentials;
    // What the start did with an older settings file's password: one that
    // had to stay in the file is named in the status until the status changes.
    PasswordMove password_move = {};
    // The client of OBSを準備…'s own connections.
    ObsFactory obs_factory = real_obs_factory();
};

// The program's only window. Every handler runs on the UI thread; work that
// needs OBS or the current frame goes to the worker loop as a task, and the
// worker only ever posts callbacks back (queued on this window's thread),
// also for what the controller tells it (ControllerEvents).
class App : public QWidget, private ControllerEvents {
    Q_OBJECT
public:
    // Hands the model to the controller, registers the window's callbacks
    // with it and with the tally writer, and builds the widgets.
    explicit App(AppParts parts, QWidget* parent = nullptr);
    // The program itself never destroys its window (the process just ends).
    // For tests: the window's callbacks run on the worker and name this
    // window, so the worker is stopped and joined first; the parts stay with
    // their owner, who drops the controller (whose OBS client's sockets
    // belong to the worker's io_context) before the loop.
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Writes a tally not yet on disk before the window goes.
    void closeEvent(QCloseEvent* event) override;

private:
    // The widgets and handlers are the window's own: a test finds a widget
    // by its object name (each has its member's name) and uses it as the
    // user does.
    WorkerLoop& loop;
    ConfigModel& config_model;
    StateController& state_controller;

    // Settings.
    QFrame* settings_frame = nullptr;
    QLabel* port_label = nullptr;
    QLineEdit* port_entry = nullptr;
    QLabel* password_label = nullptr;
    QLineEdit* password_entry = nullptr;
    QLabel* source_label = nullptr;
    QLineEdit* source_entry = nullptr;
    QLabel* select_scene_label = nullptr;
    QLineEdit* select_scene_entry = nullptr;
    QLabel* battle_scene_label = nullptr;
    QLineEdit* battle_scene_entry = nullptr;
    QLabel* other_scene_label = nullptr;
    QLineEdit* other_scene_entry = nullptr;
    QCheckBox* light_pace_check = nullptr;

    // Commands.
    QFrame* button_frame = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* screenshot_button = nullptr;
    QPushButton* save_settings_button = nullptr;
    QPushButton* prepare_obs_button = nullptr;
    // What OBSを準備… does (a child of the window).
    ObsPreparer* obs_preparer = nullptr;

    // Counters.
    QFrame* match_info_frame = nullptr;
    QLabel* win_title_label = nullptr;
    QPushButton* win_minus_button = nullptr;
    QLineEdit* win_entry = nullptr;
    QPushButton* win_plus_button = nullptr;
    QLabel* lose_title_label = nullptr;
    QPushButton* lose_minus_button = nullptr;
    QLineEdit* lose_entry = nullptr;
    QPushButton* lose_plus_button = nullptr;
    QLabel* time_title_label = nullptr;
    QLineEdit* time_entry = nullptr;
    QLabel* time_unit_label = nullptr;

    // The status label.
    StatusLabel* label = nullptr;

    // The task that Start submits: the recognition run that Start numbered,
    // to its end.
    boost::asio::awaitable<void> start_recognize(std::uint64_t run);

    // Handlers.
    void run_async_start();
    void stop_recognize();
    void take_single_screenshot();
    void _decrement_win();
    void _increment_win();
    void _decrement_lose();
    void _increment_lose();
    void _on_manual_value_change(QEvent* event = nullptr);
    void save_settings();

    // Widgets to model, and model to counter fields. The synchronisation
    // tells which tallies it changed; the refresh leaves alone a counter
    // field that has the focus or holds an edit not yet taken.
    struct TalliesChanged {
        bool win = false;
        bool lose = false;
    };
    TalliesChanged _sync_ui_to_model();
    void _refresh_match_info_labels();

    // Submits one controller operation to the worker; its outcome comes back
    // through _on_done.
    using ControllerTask = std::function<boost::asio::awaitable<void>()>;
    void _run_async_ui_task(ControllerTask task);
    // Runs on the worker thread; only posts to the UI thread.
    void _on_done(std::exception_ptr error);

    // ControllerEvents, on the worker thread: each only queues its work here.
    void count_changed() override;
    void match_log_failed(std::exception_ptr error) override;
    void match_log_renewed(const std::string& kept_name) override;
    void run_status(std::uint64_t run, const RunStatus& status) override;

    void build_settings_frame();
    void build_button_frame();
    void build_match_info_frame();
    void build_status_label();
    void apply_outlined_look();
    void set_idle_buttons();
    void set_running_buttons();
    // What each of the four counter buttons does: its own field, should it
    // have the keyboard focus (a button that takes no focus), is left, so
    // that its text is taken and the count the button makes shows in it;
    // then the fields are taken as on leaving a counter field, and the
    // controller's operation is submitted.
    using CounterOperation = boost::asio::awaitable<void> (StateController::*)();
    void press_counter_button(QLineEdit* entry, CounterOperation operation);
    // Takes the fields into the model (_sync_ui_to_model) and sends a count
    // that this changed to OBS: what leaving a counter field, 設定保存 and
    // 起動 do alike.
    void take_fields();
    // Shows "エラー: {message}" on the status label.
    void show_error(const std::string& message);
    // Shows a message on the status label, which stays as an error does
    // until the run's phase changes.
    void show_message(const std::string& text);
    // The posted end of a recognition run that failed.
    void _on_run_failed(std::uint64_t run, const std::string& message);
    // The posted status of the run numbered `run`.
    void _on_run_status(std::uint64_t run, const RunStatus& status);
    // Runs a handler body; an error that escapes it goes to standard error
    // and the window goes on.
    void guarded(const char* what, const std::function<void()>& body);
    // The notices of the start (what the data folder lacks, a password left
    // in the file), shown on the status label while nothing else has been.
    QString start_notices() const;
    // Back in the window: the notices again, should the label still show the
    // last ones (WendrelStudio may have made the files meanwhile).
    void refresh_start_notices();

    std::filesystem::path base_dir_;
    bool password_kept_in_file_ = false;
    // What the start's notices put on the status label; "" when they put nothing.
    QString start_notices_shown_;
    TallyWriter& tally_writer_;
    CredentialStore& credentials_;
    // Whether the window is in its running state (after Start, until Stop or
    // until the run of that Start ends with an error).
    bool running_ = false;
    // The status label shows an error (show_error), and the status of the
    // latest run last posted: a change of what the run sees alone leaves
    // the error shown.
    bool error_shown_ = false;
    std::optional<RunStatus> run_status_;
    // The controller's number of the run of the latest Start, so that the
    // end or the status of an earlier run never shows over a later one.
    std::uint64_t run_ = 0;
};

}  // namespace wendrel
