#pragma once

#include "Controller/studio_model.h"
#include "Models/credential_store.h"
#include "infrastructure/live_frames.h"
#include "infrastructure/worker_loop.h"

#include <QWidget>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;

namespace wendrel {

class FrameView;

// The calibration studio's window: a frame from OBS (live, about three a
// second, or frozen with 一時停止) or from a picture file; the regions drawn
// on it and edited by dragging or by typing; the score of every test the
// tick makes and the state one tick would reach; the templates with their
// state and the cutting of new ones; the health check. Errors show in the
// window and never end it.
class StudioWindow : public QWidget {
    Q_OBJECT
public:
    StudioWindow(std::filesystem::path base_dir, CredentialStore& credentials,
                 LiveFrames::ObsFactory obs_factory = real_obs_factory(), QWidget* parent = nullptr);
    // Stops the live frames and joins the worker before anything it uses goes.
    ~StudioWindow() override;
    StudioWindow(const StudioWindow&) = delete;
    StudioWindow& operator=(const StudioWindow&) = delete;

    // Declared in this order on purpose: destroyed in reverse.
    std::unique_ptr<WorkerLoop> loop;
    std::unique_ptr<LiveFrames> live;
    std::unique_ptr<StudioModel> model;

    // Frame.
    QPushButton* live_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* open_button = nullptr;
    QComboBox* zoom_combo = nullptr;
    QLabel* position_label = nullptr;
    QScrollArea* frame_area = nullptr;
    FrameView* frame_view = nullptr;

    // Regions.
    QComboBox* region_combo = nullptr;
    QSpinBox* top_spin = nullptr;
    QSpinBox* bottom_spin = nullptr;
    QSpinBox* left_spin = nullptr;
    QSpinBox* right_spin = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* save_button = nullptr;

    // Templates.
    QComboBox* template_combo = nullptr;
    QPushButton* cut_button = nullptr;
    QListWidget* template_list = nullptr;

    // Scores, the dry tick and the health check.
    QComboBox* from_combo = nullptr;
    QLabel* dry_label = nullptr;
    QTableWidget* score_table = nullptr;
    QListWidget* health_list = nullptr;

    // Messages and errors.
    QLabel* message_label = nullptr;

    // Actions, also driven by tests.
    void start_live();
    void toggle_pause();
    bool open_image_file(const std::filesystem::path& path);
    void show_frame(cv::Mat frame);
    void select_region(const std::string& name);
    void save_regions();
    void undo();
    void cut_selected_template();

    // The live settings as read at start: port, source, password.
    const ConfigFields& settings() const { return settings_; }

    // How the studio words an error for the streamer.
    static std::string error_text(std::exception_ptr error);

    // Asked before a template file is replaced; tests answer it themselves.
    std::function<bool(const QString& question)> confirm;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_frame_panel();
    QWidget* build_side_panel();
    QWidget* build_score_panel();
    void refresh_regions();
    // Scores the tests on the frame again and shows them.
    void refresh_scores();
    // Shows the scores of the last evaluation (the selected row's box too).
    void show_scores();
    void show_selected_numbers();
    void show_numbers(const Coordinate& c);
    void typed_numbers();
    void show_message(const std::string& text, bool error);
    // A failed action: its full text to standard error, its message below.
    void show_failure(std::exception_ptr error);
    void post_to_ui(std::function<void()> f);

    std::filesystem::path base_dir_;
    ConfigFields settings_;
    bool paused_ = false;
    bool filling_ = false;  // widgets being filled from the model
};

}  // namespace wendrel
