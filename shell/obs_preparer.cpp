/*
 * Takes the preparation of OBS from the settings to the final message, passing between the UI
 * thread and the worker loop. start() reads OBS in one session, offer() plans and asks on the UI
 * thread, and a second session reads OBS again and creates what is still lacking. Results cross
 * threads in shared objects that the task fills before its callback reads them. busy_ is held from
 * start() until finish() or a declined dialog, so one run goes at a time.
 */
#include "shell/obs_preparer.h"

#include "infrastructure/obs/obs_session.h"
#include "shell/obs_preparation_dialog.h"
#include "shell/post_to_ui.h"
#include "shell/qt_text.h"
#include "utils/app_error.h"
#include "utils/console.h"

#include <QMessageBox>
#include <QWidget>

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

namespace {

// The reference comes from the session's client and is used only while on_session holds that
// session. A client without these requests gives null, which becomes an ObsError that on_session
// passes on after closing.
ObsSetupApi& setup_of(ObsSession& session) {
    ObsSetupApi* setup = session.client()->setup_requests();
    if (setup == nullptr) throw ObsError("This OBS client cannot look at OBS's set-up");
    return *setup;
}

// `work` on a session of its own, closed whatever happens.
template <typename T, typename Work>
asio::awaitable<T> on_session(const ObsFactory& factory, const ConfigFields& settings, Work work) {
    const auto executor = co_await asio::this_coro::executor;
    ObsSession session(factory, executor, settings.obs_port, settings.obs_password);
    // A catch block cannot co_await, so the error is only stored there and rethrown once close()
    // is done. The optional spares T a default value until the work has produced one.
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        co_await session.connect();
        result.emplace(co_await work(setup_of(session)));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await session.close();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

QString bullets(const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) text += qs("\n・" + line);
    return text;
}

}  // namespace

ObsPreparer::ObsPreparer(QWidget& window, WorkerLoop& loop, ObsFactory obs_factory, std::filesystem::path base_dir,
                         std::function<ConfigFields()> settings, std::string console_prefix)
    : QObject(&window),
      window_(window),
      loop_(loop),
      obs_factory_(std::move(obs_factory)),
      base_dir_(std::move(base_dir)),
      settings_(std::move(settings)),
      prefix_(std::move(console_prefix)) {
    confirm = [](ObsPreparationDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    tell = [this](const QString& text, bool warning) {
        if (warning)
            QMessageBox::warning(&window_, QStringLiteral("OBSを準備"), text);
        else
            QMessageBox::information(&window_, QStringLiteral("OBSを準備"), text);
    };
}

void ObsPreparer::set_busy(bool busy) {
    busy_ = busy;
    Q_EMIT busy_changed(busy);
}

// The message comes first: with the default tell the box is modal and blocks here, and a start()
// meanwhile still finds busy_ set and returns.
void ObsPreparer::finish(const QString& text, bool warning) {
    tell(text, warning);
    set_busy(false);
}

void ObsPreparer::start() {
    if (busy_) return;
    // Taken once and copied into both sessions, so a change of settings during the run does not
    // mix two connections.
    const ConfigFields settings = settings_();
    if (settings.obs_port.empty()) {
        tell(QStringLiteral("ポートが設定されていません。"), true);
        return;
    }
    set_busy(true);
    const ObsExpectations expected = ObsExpectations::from_settings(settings, base_dir_);
    // Shared because the task and its callback are separate closures. The optional is filled only
    // when the session succeeded, so the callback may dereference it once error is null.
    auto found = std::make_shared<std::optional<Found>>();
    loop_.submit(
        [factory = obs_factory_, settings, found]() -> asio::awaitable<void> {
            *found = co_await on_session<Found>(factory, settings, [](ObsSetupApi& obs) -> asio::awaitable<Found> {
                Found f;
                f.inventory = co_await read_inventory(obs);
                f.input_kinds = co_await obs.get_input_kind_list();
                co_return f;
            });
        },
        [this, found, expected, settings](std::exception_ptr error) {
            if (error) {
                error_line(prefix_ + "OBSの内容を読めませんでした: " + console_message(error));
                post_to_ui(*this, [this, message = user_message(error)] {
                    finish(qs("OBSの内容を読めませんでした: " + message), true);
                });
                return;
            }
            post_to_ui(*this, [this, found = std::move(**found), expected, settings] { offer(found, expected, settings); });
        });
}

void ObsPreparer::offer(const Found& found, const ObsExpectations& expected, const ConfigFields& settings) {
    // Planned with scene creation on, the wider of the check box's two states, to learn whether
    // there is anything to offer before a dialog is shown.
    const PreparationPlan everything = plan_preparation(found.inventory, found.input_kinds, expected, {"", true});
    if (everything.items.empty()) {
        if (everything.blocked.empty())
            finish(QStringLiteral("OBSの準備はできています。作成するものはありません。"), false);
        else
            finish(QStringLiteral("作成できるものはありません。") + bullets(everything.blocked), true);
        return;
    }
    ObsPreparationDialog dialog(found.inventory, found.input_kinds, expected, &window_);
    if (!confirm(dialog)) {
        set_busy(false);
        return;
    }
    // Copied out before the task is submitted: the dialog lives on this stack frame and is gone
    // when offer() returns, while the task may still run.
    const PreparationChoice choice = dialog.choice();
    auto outcome = std::make_shared<PreparationOutcome>();
    loop_.submit(
        [factory = obs_factory_, settings, expected, choice, outcome]() -> asio::awaitable<void> {
            *outcome = co_await on_session<PreparationOutcome>(
                factory, settings, [&](ObsSetupApi& obs) -> asio::awaitable<PreparationOutcome> {
                    // What OBS has now: whatever was made meanwhile is not made twice.
                    const ObsInventory inventory = co_await read_inventory(obs);
                    const std::vector<std::string> kinds = co_await obs.get_input_kind_list();
                    const PreparationPlan plan = plan_preparation(inventory, kinds, expected, choice);
                    co_return co_await apply_preparation(obs, plan);
                });
        },
        [this, outcome](std::exception_ptr error) {
            for (const std::string& line : outcome->created) console_line(prefix_ + "OBSに作成しました: " + line);
            for (const std::string& line : outcome->refused) console_line(prefix_ + "OBSが作成を断りました: " + line);
            std::string failure;
            if (error) {
                error_line(prefix_ + "OBSの準備が途中で止まりました: " + console_message(error));
                failure = user_message(error);
            }
            post_to_ui(*this, [this, outcome = *outcome, failure] {
                QString text;
                if (!outcome.created.empty()) text += QStringLiteral("作成しました:") + bullets(outcome.created);
                if (!outcome.refused.empty())
                    text += (text.isEmpty() ? "" : "\n\n") + QStringLiteral("OBSが作成を断りました:") + bullets(outcome.refused);
                if (!failure.empty())
                    text += (text.isEmpty() ? "" : "\n\n") + qs("OBSの準備が途中で止まりました: " + failure);
                // Nothing was made, refused or failed, for example because the sources were added
                // in OBS while the dialog was open and the second plan came out empty.
                if (text.isEmpty()) text = QStringLiteral("作成するものはありませんでした（すでにあります）。");
                // One refusal is enough for a warning: two items made and one refused give both
                // paragraphs, a blank line apart, in a warning box.
                finish(text, !outcome.refused.empty() || !failure.empty());
            });
        });
}

}  // namespace wendrel
