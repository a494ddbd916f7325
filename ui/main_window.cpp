#include "ui/main_window.h"

#include "Controller/run/link_faults.h"
#include "Controller/run/run_status.h"
#include "Controller/run/start_check.h"
#include "Models/settings_file.h"
#include "shell/post_to_ui.h"
#include "shell/qt_text.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/int_text.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QPalette>
#include <QPushButton>
#include <QString>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace wendrel {
namespace {

// Empty space kept around a widget inside its grid cell, in pixels.
struct Pad {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

Pad pad(int horizontal, int vertical) { return {horizontal, horizontal, vertical, vertical}; }

// How a widget sits in its cell.
enum class Place {
    Stretch,    // across the whole width of the cell, vertically centred
    Left,       // own size, at the left edge, vertically centred
    Right,      // own size, at the right edge, vertically centred
    TopCentre,  // own size, at the top, horizontally centred
    Fill,       // the whole cell
};

// Puts w into cell (row, column) of grid, wrapped in a one-item layout whose
// margins are the cell's padding; the padding of neighbouring cells adds up.
void place(QGridLayout* grid, QWidget* w, int row, int column, Pad p, Place where) {
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(p.left, p.top, p.right, p.bottom);
    cell->setSpacing(0);
    Qt::Alignment alignment;
    switch (where) {
        case Place::Stretch: alignment = Qt::AlignVCenter; break;
        case Place::Left: alignment = Qt::AlignLeft | Qt::AlignVCenter; break;
        case Place::Right: alignment = Qt::AlignRight | Qt::AlignVCenter; break;
        case Place::TopCentre: alignment = Qt::AlignTop | Qt::AlignHCenter; break;
        case Place::Fill: break;
    }
    if (where == Place::Stretch || where == Place::Fill) {
        // Full width: no horizontal alignment, which would shrink the widget.
        cell->addWidget(w);
    } else {
        cell->addWidget(w, 0, alignment);
    }
    grid->addLayout(cell, row, column);
}

QGridLayout* bare_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    return grid;
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The model's integer as the counter fields show it: ASCII digits, a leading
// "-" for a negative value.
QString decimal(std::int64_t value) { return QString::number(static_cast<qlonglong>(value)); }

// A counter field's contribution to a synchronisation: the value to write,
// or no value when the field keeps the model's value (text that is not a
// whole number the model holds). Only for a field the user has edited.
std::optional<std::int64_t> counter_value(const QLineEdit* entry) {
    const std::string text = trim_unicode_whitespace(utf8(entry->text()));
    if (text.empty()) return 0;
    const std::optional<std::int64_t> value = parse_integer_text(text);
    if (!value) return std::nullopt;
    return std::max<std::int64_t>(0, *value);
}

}  // namespace

App::App(AppParts parts, QWidget* parent)
    : QWidget(parent),
      loop(parts.loop),
      config_model(parts.config_model),
      state_controller(parts.state_controller),
      base_dir_(std::move(parts.base_dir)),
      tally_writer_(parts.tally_writer),
      credentials_(parts.credentials) {
    state_controller.set_context(config_model);
    state_controller.set_events(this);
    // Emitted on the writer's thread, queued here.
    connect(&parts.tally_reports, &TallyReports::not_saved, this,
            [this](const QString& message) { show_error(utf8(message)); });

    setWindowTitle(QStringLiteral("Wendrel Ver0.1"));
    resize(540, 440);

    QGridLayout* grid = bare_grid(this);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 0);
    grid->setRowStretch(2, 0);
    grid->setRowStretch(3, 1);

    build_settings_frame();
    build_button_frame();
    obs_preparer = new ObsPreparer(*this, loop, std::move(parts.obs_factory), base_dir_, [this] {
        take_fields();
        return config_model.snapshot();
    });
    obs_preparer->setObjectName(QStringLiteral("obs_preparer"));
    connect(obs_preparer, &ObsPreparer::busy_changed, prepare_obs_button, [this](bool busy) {
        prepare_obs_button->setEnabled(!busy);
    });
    build_match_info_frame();
    apply_outlined_look();
    _refresh_match_info_labels();
    build_status_label();
    // What the data folder lacks shows before anything else can go wrong; a
    // password the credential store refused to take is said beside it.
    password_kept_in_file_ = parts.password_move.outcome == PasswordMove::Outcome::kept;
    start_notices_shown_ = start_notices();
    if (!start_notices_shown_.isEmpty()) label->setText(start_notices_shown_);
}

QString App::start_notices() const {
    QStringList notices;
    if (const std::string lacking = data_folder_text(check_data_folder(base_dir_)); !lacking.empty())
        notices << qs(lacking);
    if (password_kept_in_file_)
        notices << QStringLiteral("OBSのパスワードを資格情報に移せません（設定ファイルに残っています）");
    return notices.join(QLatin1Char('\n'));
}

void App::refresh_start_notices() {
    if (start_notices_shown_.isEmpty() || running_ || label->text() != start_notices_shown_) return;
    start_notices_shown_ = start_notices();
    label->setText(start_notices_shown_.isEmpty() ? QStringLiteral("起動を押して開始") : start_notices_shown_);
}

App::~App() {
    for (QLineEdit* entry : {win_entry, lose_entry, time_entry}) {
        if (entry != nullptr) entry->removeEventFilter(this);
    }
    loop.stop();
}

// Called on the worker thread: only hands the change to the writer and
// queues a refresh on the UI thread.
void App::count_changed() {
    tally_writer_.changed();
    post_to_ui(*this, [this] { _refresh_match_info_labels(); });
}

// Also on the worker thread; the run goes on, the streamer is told once.
void App::match_log_failed(std::exception_ptr error) {
    post_to_ui(*this, [this, message = user_message(error)] { show_error(message); });
}

// Also on the worker thread: said once, where the streamer looks.
void App::match_log_renewed(const std::string& kept_name) {
    post_to_ui(*this, [this, text = "以前の対戦記録は " + kept_name + " に残しました"] { show_message(text); });
}

// Called on the worker thread as well: only the text crosses.
void App::run_status(std::uint64_t run, const RunStatus& status) {
    post_to_ui(*this, [this, run, status] { _on_run_status(run, status); });
}

// ---------------------------------------------------------------- widgets

void App::build_settings_frame() {
    auto* window_grid = static_cast<QGridLayout*>(layout());
    settings_frame = new QFrame(this);
    settings_frame->setObjectName(QStringLiteral("settings_frame"));
    settings_frame->setFrameShape(QFrame::StyledPanel);
    QGridLayout* grid = bare_grid(settings_frame);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);

    struct Row {
        QLabel*& caption;
        const char* caption_name;
        const char* caption_text;
        QLineEdit*& entry;
        const char* entry_name;
        std::string ConfigFields::*field;
        const char* hint;  // shown while the field is empty
    };
    const Row rows[] = {
        {port_label, "port_label", "ポート", port_entry, "port_entry", &ConfigFields::obs_port,
         "OBSのWebSocketサーバーのポート（初期値 4455）"},
        {password_label, "password_label", "パスワード", password_entry, "password_entry",
         &ConfigFields::obs_password, "OBSのWebSocketサーバーのパスワード"},
        {source_label, "source_label", "認識ソース", source_entry, "source_entry", &ConfigFields::obs_source_name,
         "ゲームを映しているOBSのソース名"},
        {select_scene_label, "select_scene_label", "選出シーン", select_scene_entry, "select_scene_entry",
         &ConfigFields::select_scene_source_name, "空欄ならシーンを切り替えません"},
        {battle_scene_label, "battle_scene_label", "対戦シーン", battle_scene_entry, "battle_scene_entry",
         &ConfigFields::battle_scene_source_name, "空欄ならシーンを切り替えません"},
        {other_scene_label, "other_scene_label", "その他シーン", other_scene_entry, "other_scene_entry",
         &ConfigFields::other_scene_source_name, "空欄ならシーンを切り替えません"},
    };
    const ConfigFields fields = config_model.snapshot();
    int row = 0;
    for (const Row& r : rows) {
        r.caption = new QLabel(QString::fromUtf8(r.caption_text), settings_frame);
        r.caption->setObjectName(QString::fromUtf8(r.caption_name));
        place(grid, r.caption, row, 0, pad(10, 6), Place::Left);
        r.entry = new QLineEdit(settings_frame);
        r.entry->setObjectName(QString::fromUtf8(r.entry_name));
        r.entry->setMaxLength(std::numeric_limits<int>::max());
        r.entry->setText(qs(fields.*(r.field)));
        r.entry->setPlaceholderText(QString::fromUtf8(r.hint));
        place(grid, r.entry, row, 1, pad(10, 6), Place::Stretch);
        ++row;
    }
    password_entry->setEchoMode(QLineEdit::Password);
    // One "*" per character, whatever the style would use.
    password_entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

    // The lighter pace, under the entries: it goes into the model as it is
    // switched (a run follows it from its next pass) and into the file with
    // 設定保存.
    light_pace_check = new QCheckBox(QStringLiteral("負荷を抑える（待機中は 0.5 秒ごと）"), settings_frame);
    light_pace_check->setObjectName(QStringLiteral("light_pace_check"));
    light_pace_check->setChecked(fields.light_pace);
    place(grid, light_pace_check, row, 1, pad(10, 6), Place::Left);
    connect(light_pace_check, &QCheckBox::toggled, this, [this](bool on) {
        config_model.with_lock([on](ConfigFields& f) { f.light_pace = on; });
    });

    place(window_grid, settings_frame, 0, 0, Pad{20, 20, 20, 10}, Place::Stretch);
}

void App::build_button_frame() {
    auto* window_grid = static_cast<QGridLayout*>(layout());
    button_frame = new QFrame(this);
    button_frame->setObjectName(QStringLiteral("button_frame"));
    button_frame->setFrameShape(QFrame::NoFrame);
    button_frame->setAutoFillBackground(false);  // the window shows through
    QGridLayout* grid = bare_grid(button_frame);
    for (int column : {0, 1, 3, 4}) grid->setColumnStretch(column, 0);
    grid->setColumnStretch(2, 1);

    start_button = new QPushButton(QStringLiteral("起動"), button_frame);
    start_button->setObjectName(QStringLiteral("start_button"));
    place(grid, start_button, 0, 0, Pad{0, 8, 0, 0}, Place::Left);

    stop_button = new QPushButton(QStringLiteral("停止"), button_frame);
    stop_button->setObjectName(QStringLiteral("stop_button"));
    place(grid, stop_button, 0, 1, Pad{0, 8, 0, 0}, Place::Left);

    // Between the run's buttons and the small ones.
    prepare_obs_button = new QPushButton(QStringLiteral("OBSを準備…"), button_frame);
    prepare_obs_button->setObjectName(QStringLiteral("prepare_obs_button"));
    prepare_obs_button->setFixedSize(100, 28);
    place(grid, prepare_obs_button, 0, 2, Pad{0, 8, 0, 0}, Place::Right);

    screenshot_button = new QPushButton(QStringLiteral("スクショ"), button_frame);
    screenshot_button->setObjectName(QStringLiteral("screenshot_button"));
    screenshot_button->setFixedSize(72, 28);
    place(grid, screenshot_button, 0, 3, Pad{0, 8, 0, 0}, Place::Right);

    save_settings_button = new QPushButton(QStringLiteral("設定保存"), button_frame);
    save_settings_button->setObjectName(QStringLiteral("save_settings_button"));
    save_settings_button->setFixedSize(90, 28);
    place(grid, save_settings_button, 0, 4, Pad{0, 0, 0, 0}, Place::Right);

    set_idle_buttons();

    connect(start_button, &QPushButton::clicked, this, [this] { guarded("起動", [this] { run_async_start(); }); });
    connect(stop_button, &QPushButton::clicked, this, [this] { guarded("停止", [this] { stop_recognize(); }); });
    connect(screenshot_button, &QPushButton::clicked, this,
            [this] { guarded("スクショ", [this] { take_single_screenshot(); }); });
    connect(save_settings_button, &QPushButton::clicked, this,
            [this] { guarded("設定保存", [this] { save_settings(); }); });
    connect(prepare_obs_button, &QPushButton::clicked, this,
            [this] { guarded("OBSを準備", [this] { obs_preparer->start(); }); });

    place(window_grid, button_frame, 2, 0, pad(20, 10), Place::Stretch);
}

void App::build_match_info_frame() {
    auto* window_grid = static_cast<QGridLayout*>(layout());
    match_info_frame = new QFrame(this);
    match_info_frame->setObjectName(QStringLiteral("match_info_frame"));
    match_info_frame->setFrameShape(QFrame::StyledPanel);
    QGridLayout* grid = bare_grid(match_info_frame);
    for (int column = 0; column <= 10; ++column) grid->setColumnStretch(column, 0);
    grid->setColumnStretch(11, 1);

    constexpr int kVertical = 8;
    const auto make_label = [this](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), match_info_frame);
        l->setObjectName(QString::fromUtf8(name));
        return l;
    };
    const auto make_button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), match_info_frame);
        b->setObjectName(QString::fromUtf8(name));
        b->setFixedSize(28, 26);
        return b;
    };
    const auto make_entry = [this](const char* name, int width) {
        auto* e = new QLineEdit(match_info_frame);
        e->setObjectName(QString::fromUtf8(name));
        e->setFixedWidth(width);
        e->installEventFilter(this);
        return e;
    };

    win_title_label = make_label("win_title_label", "勝数");
    win_minus_button = make_button("win_minus_button", "-");
    win_entry = make_entry("win_entry", 56);
    win_plus_button = make_button("win_plus_button", "+");
    lose_title_label = make_label("lose_title_label", "敗数");
    lose_minus_button = make_button("lose_minus_button", "-");
    lose_entry = make_entry("lose_entry", 56);
    lose_plus_button = make_button("lose_plus_button", "+");
    time_title_label = make_label("time_title_label", "対戦時間");
    time_entry = make_entry("time_entry", 64);
    time_unit_label = make_label("time_unit_label", "分");

    // Columns 0 to 10, each with its horizontal spacing (left, right).
    struct Cell {
        QWidget* widget;
        int left;
        int right;
    };
    const Cell row[] = {
        {win_title_label, 10, 6},  {win_minus_button, 0, 4},  {win_entry, 0, 4},  {win_plus_button, 0, 16},
        {lose_title_label, 0, 6},  {lose_minus_button, 0, 4}, {lose_entry, 0, 4}, {lose_plus_button, 0, 16},
        {time_title_label, 0, 6},  {time_entry, 0, 4},        {time_unit_label, 0, 10},
    };
    int column = 0;
    for (const Cell& cell : row) {
        place(grid, cell.widget, 0, column++, Pad{cell.left, cell.right, kVertical, kVertical}, Place::Left);
    }

    connect(win_minus_button, &QPushButton::clicked, this, [this] { guarded("-", [this] { _decrement_win(); }); });
    connect(win_plus_button, &QPushButton::clicked, this, [this] { guarded("+", [this] { _increment_win(); }); });
    connect(lose_minus_button, &QPushButton::clicked, this,
            [this] { guarded("-", [this] { _decrement_lose(); }); });
    connect(lose_plus_button, &QPushButton::clicked, this, [this] { guarded("+", [this] { _increment_lose(); }); });

    place(window_grid, match_info_frame, 1, 0, Pad{20, 20, 6, 0}, Place::Stretch);
}

void App::build_status_label() {
    auto* window_grid = static_cast<QGridLayout*>(layout());
    label = new StatusLabel(QStringLiteral("起動を押して開始"), this);
    label->setObjectName(QStringLiteral("label"));
    QFont font = label->font();
    font.setPixelSize(16);
    font.setBold(true);
    label->setFont(font);
    // The text sits at the top of its row, centred. The label fills the row
    // and never asks for more width or height, so a long message wraps
    // inside the window instead of widening it, and the rows above keep
    // their size whatever the text.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    place(window_grid, label, 3, 0, pad(20, 20), Place::Fill);
}

// The two small buttons: transparent fill, a 1 px border, font size 12 and a
// grey text that suits the light or the dark appearance of the palette.
void App::apply_outlined_look() {
    if (screenshot_button == nullptr || save_settings_button == nullptr || prepare_obs_button == nullptr) return;
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QString text = dark ? QStringLiteral("#CCCCCC") : QStringLiteral("#4D4D4D");      // gray80 / gray30
    const QString disabled = dark ? QStringLiteral("#666666") : QStringLiteral("#A6A6A6");  // gray40 / gray65
    const QString sheet = QStringLiteral(
                              "QPushButton { background-color: transparent; border: 1px solid palette(mid);"
                              " border-radius: 4px; color: %1; padding: 0px; }"
                              "QPushButton:hover { border-color: palette(highlight); }"
                              "QPushButton:pressed { background-color: palette(midlight); }"
                              "QPushButton:disabled { color: %2; }")
                              .arg(text, disabled);
    for (QPushButton* button : {screenshot_button, save_settings_button, prepare_obs_button}) {
        QFont font = button->font();
        font.setPixelSize(12);
        button->setFont(font);
        if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
    }
}

void App::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        case QEvent::ActivationChange:
            if (isActiveWindow()) refresh_start_notices();
            break;
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ThemeChange:
            apply_outlined_look();
            break;
        default:
            break;
    }
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // A context menu opened on the field does not count as leaving it.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        (watched == win_entry || watched == lose_entry || watched == time_entry)) {
        guarded("focus-out", [this, event] { _on_manual_value_change(event); });
    }
    return QWidget::eventFilter(watched, event);
}

void App::closeEvent(QCloseEvent* event) {
    // The one wait of the UI thread for a file: the program ends right after.
    guarded("close", [this] { tally_writer_.flush(); });
    QWidget::closeEvent(event);
}

void App::set_idle_buttons() {
    start_button->setEnabled(true);
    stop_button->setEnabled(false);
    screenshot_button->setEnabled(false);
}

void App::set_running_buttons() {
    start_button->setEnabled(false);
    stop_button->setEnabled(true);
    screenshot_button->setEnabled(true);
}

// ---------------------------------------------------------------- handlers

boost::asio::awaitable<void> App::start_recognize(std::uint64_t run) {
    co_await state_controller.startRecognition(run);
}

void App::run_async_start() {
    take_fields();
    // What would only fail later is named now, and no run starts: a port
    // that is no port, a region whose absence would end the run.
    if (const std::string refusal = start_refusal(config_model.snapshot().obs_port, check_data_folder(base_dir_));
        !refusal.empty()) {
        set_idle_buttons();
        label->setText(qs(refusal));
        error_shown_ = false;
        return;
    }
    set_running_buttons();
    label->setText(QStringLiteral("起動中"));
    error_shown_ = false;
    run_status_.reset();
    running_ = true;
    // The run is numbered and marked running here, on the UI thread, so that
    // a Stop pressed before the busy worker gets to it still ends it.
    const std::uint64_t run = state_controller.begin_run();
    run_ = run;
    // Straight to the worker, not through the bridge: a normal end changes
    // nothing here. An error that ends the run while the window still shows
    // this run as going is reported and the window goes back to idle.
    loop.submit([this, run] { return start_recognize(run); },
                [this, run](std::exception_ptr error) {
                    if (!error) return;
                    error_line("認識が止まりました: " + console_message(error));
                    post_to_ui(*this, [this, run, message = user_message(error)] { _on_run_failed(run, message); });
                });
}

void App::_on_run_failed(std::uint64_t run, const std::string& message) {
    // Stopped by the user meanwhile, or an older run: nothing to show.
    if (!running_ || run != run_) return;
    running_ = false;
    set_idle_buttons();
    show_error(message);
}

void App::_on_run_status(std::uint64_t run, const RunStatus& status) {
    // Stopped by the user meanwhile, or an older run: nothing to show.
    if (!running_ || run != run_) return;
    // What a running run sees changes often (the countdown every second);
    // an error shown meanwhile stays until the run itself changes (another
    // phase, a miss that comes or goes).
    const bool seen_only = run_status_ && run_status_->phase == RunStatus::Phase::running &&
                           status.phase == RunStatus::Phase::running && run_status_->miss == status.miss;
    run_status_ = status;
    if (error_shown_ && seen_only) return;
    error_shown_ = false;
    label->setText(qs(status_text(status)));
}

void App::show_error(const std::string& message) { show_message("エラー: " + message); }

void App::show_message(const std::string& text) {
    label->setText(qs(text));
    error_shown_ = true;
}

void App::stop_recognize() {
    state_controller.set_isrunning(false);
    running_ = false;
    set_idle_buttons();
    label->setText(QStringLiteral("停止しました"));
    error_shown_ = false;
}

void App::take_single_screenshot() {
    _run_async_ui_task([this] { return state_controller.takeScreenshot(); });
}

void App::_decrement_win() { press_counter_button(win_entry, &StateController::decrement_win); }
void App::_increment_win() { press_counter_button(win_entry, &StateController::increment_win); }
void App::_decrement_lose() { press_counter_button(lose_entry, &StateController::decrement_lose); }
void App::_increment_lose() { press_counter_button(lose_entry, &StateController::increment_lose); }

void App::press_counter_button(QLineEdit* entry, CounterOperation operation) {
    if (entry->hasFocus()) entry->clearFocus();
    _on_manual_value_change();
    // The task runs on the worker: it reaches the controller, never the window.
    _run_async_ui_task([&controller = state_controller, operation] { return (controller.*operation)(); });
}

void App::_on_manual_value_change(QEvent* /*event*/) {
    take_fields();
    _refresh_match_info_labels();
}

void App::take_fields() {
    const TalliesChanged changed = _sync_ui_to_model();
    // A typed count reaches the overlay as a button's count does.
    if (changed.win) _run_async_ui_task([this] { return state_controller.send_win(); });
    if (changed.lose) _run_async_ui_task([this] { return state_controller.send_lose(); });
}

void App::save_settings() {
    take_fields();
    std::string reason;
    try {
        write_settings_file(base_dir_, config_model, credentials_);
    } catch (const CredentialStoreError&) {
        error_line("設定を保存できませんでした: " + console_message(std::current_exception()));
        reason = "OBSのパスワードを保存できません。";
    } catch (...) {
        error_line("設定を保存できませんでした: " + console_message(std::current_exception()));
        reason = user_message(std::current_exception());
    }
    if (!reason.empty()) {
        // The old file is still whole; the streamer must know this save did
        // not happen (on Windows there is no console to read).
        QMessageBox::warning(this, QStringLiteral("設定保存"), qs("設定を保存できませんでした: " + reason));
        return;
    }
    QMessageBox::information(this, QStringLiteral("設定保存"), QStringLiteral("設定を保存しました。"));
}

App::TalliesChanged App::_sync_ui_to_model() {
    // Read every field first; the model's lock is then held once, for the
    // writes alone.
    const std::string port = trim_unicode_whitespace(utf8(port_entry->text()));
    const std::string password = utf8(password_entry->text());  // exactly as typed
    const std::string source = trim_unicode_whitespace(utf8(source_entry->text()));
    const std::string select_scene = trim_unicode_whitespace(utf8(select_scene_entry->text()));
    const std::string battle_scene = trim_unicode_whitespace(utf8(battle_scene_entry->text()));
    const std::string other_scene = trim_unicode_whitespace(utf8(other_scene_entry->text()));
    // A counter field that the user has not edited since it was last taken
    // in or refreshed is not read, so that an older text never overwrites a
    // count that the worker has changed meanwhile. It still shows the
    // model's own value, which goes through the field's rule in its stead: a
    // negative number (only a settings file brings one in) becomes 0.
    struct Counter {
        QLineEdit* entry;
        std::int64_t ConfigFields::*field;
        bool edited;
        std::optional<std::int64_t> value;  // what an edited field gives
        bool zeroed;                        // an unedited field's negative value became 0
    };
    Counter counters[] = {
        {win_entry, &ConfigFields::win_count, win_entry->isModified(), std::nullopt, false},
        {lose_entry, &ConfigFields::lose_count, lose_entry->isModified(), std::nullopt, false},
        {time_entry, &ConfigFields::battle_time_minutes, time_entry->isModified(), std::nullopt, false},
    };
    for (Counter& c : counters) {
        if (c.edited) c.value = counter_value(c.entry);
    }

    TalliesChanged changed;
    config_model.with_lock([&](ConfigFields& f) {
        const std::int64_t win_before = f.win_count;
        const std::int64_t lose_before = f.lose_count;
        f.obs_port = port;
        f.obs_password = password;
        f.obs_source_name = source;
        f.select_scene_source_name = select_scene;
        f.battle_scene_source_name = battle_scene;
        f.other_scene_source_name = other_scene;
        for (Counter& c : counters) {
            std::int64_t& value = f.*(c.field);
            if (c.value) {
                value = *c.value;
            } else if (!c.edited && value < 0) {
                value = 0;
                c.zeroed = true;
            }
        }
        changed.win = f.win_count != win_before;
        changed.lose = f.lose_count != lose_before;
    });
    if (changed.win || changed.lose) tally_writer_.changed();

    for (const Counter& c : counters) {
        if (c.zeroed) {
            if (!c.entry->hasFocus()) c.entry->setText(decimal(0));
        } else if (c.edited) {
            // Taken in, or refused: either way no longer an edit of the
            // user's, and a refresh may show the model's value again.
            c.entry->setModified(false);
        }
    }
    return changed;
}

void App::_refresh_match_info_labels() {
    const auto [win, lose, minutes] = config_model.with_lock([](const ConfigFields& f) {
        return std::tuple{f.win_count, f.lose_count, f.battle_time_minutes};
    });
    // A field the user is in, or has typed into and not yet left, keeps
    // what it shows: the text is taken when the field is left.
    const auto show = [](QLineEdit* entry, std::int64_t value) {
        if (entry->hasFocus() || entry->isModified()) return;
        entry->setText(decimal(value));
    };
    show(win_entry, win);
    show(lose_entry, lose);
    show(time_entry, minutes);
}

// ---------------------------------------------------------------- bridge

void App::_run_async_ui_task(ControllerTask task) {
    loop.submit(std::move(task), [this](std::exception_ptr error) { _on_done(std::move(error)); });
}

void App::_on_done(std::exception_ptr error) {
    if (error) {
        // Taken apart here, on the worker, where the error was raised: only
        // the texts cross to the UI thread.
        error_line("エラーが発生しました: " + console_message(error));
        // A request lost with the link while a run goes: the run connects
        // again and its status says so; the error would only hide that.
        post_to_ui(*this, [this, message = user_message(error), link = is_link_fault(error)] {
            if (link && running_) return;
            show_error(message);
        });
        return;
    }
    post_to_ui(*this, [this] { _refresh_match_info_labels(); });
}

void App::guarded(const char* what, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        error_line(std::string("エラーが発生しました (") + what + "): " + console_message(std::current_exception()));
    }
}

}  // namespace wendrel
