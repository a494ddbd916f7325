#pragma once

#include "Models/config_model.h"
#include "infrastructure/obs/obs_preparation.h"
#include "infrastructure/obs/obs_setup.h"
#include "infrastructure/obs_client.h"
#include "infrastructure/worker_loop.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace wendrel {

class ObsPreparationDialog;

// What OBSを準備… does, in both programs: on the worker, a connection of
// its own reads what OBS has; on the UI thread, the confirmation
// (ObsPreparationDialog) shows exactly what will be made; after 作成, a new
// connection reads OBS again, makes the plan for the choices from what it
// has then (so that a second press makes nothing), creates it and closes;
// the outcome is told, every refusal named with its item, and printed on
// the console. When nothing is missing the streamer is told so and asked
// nothing.
//
// UI thread, but for its tasks on `loop`, whose callbacks only post here.
// The loop must be stopped (its thread joined) before the preparer goes;
// the windows stop their loop as they go.
class ObsPreparer : public QObject {
    Q_OBJECT
public:
    // `settings` gives the settings in use at each press (port, password,
    // source, scenes, tallies), on the UI thread. `console_prefix` starts
    // every console line ("WendrelStudio: ").
    ObsPreparer(QWidget& window, WorkerLoop& loop, ObsFactory obs_factory, std::filesystem::path base_dir,
                std::function<ConfigFields()> settings, std::string console_prefix = {});

    // The press: does nothing while a preparation is under way.
    void start();
    bool busy() const { return busy_; }

    // The confirmation, modal; true for 作成. Tests answer it themselves.
    std::function<bool(ObsPreparationDialog& dialog)> confirm;
    // A message to the streamer (`warning` for a failure or a refusal).
    std::function<void(const QString& text, bool warning)> tell;

Q_SIGNALS:
    // A preparation began or ended (its message told).
    void busy_changed(bool busy);

private:
    struct Found {
        ObsInventory inventory;
        std::vector<std::string> input_kinds;
    };
    void set_busy(bool busy);
    void offer(const Found& found, const ObsExpectations& expected, const ConfigFields& settings);
    void finish(const QString& text, bool warning);

    QWidget& window_;
    WorkerLoop& loop_;
    ObsFactory obs_factory_;
    std::filesystem::path base_dir_;
    std::function<ConfigFields()> settings_;
    std::string prefix_;
    bool busy_ = false;
};

}  // namespace wendrel
