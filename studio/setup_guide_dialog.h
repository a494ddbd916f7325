#pragma once

#include "studio/model/setup_guide.h"

#include <QDialog>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QHBoxLayout;
class QScrollArea;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace wendrel {

class FrameView;
class StudioModel;

// はじめての設定: the guided first set-up of the calibration studio, one
// step per screen of a match (SetupGuide). Each step is drawn on the frame of
// its screen, taken from the studio (このフレームを使う: the studio's frame,
// its stream paused) or from a picture file; the step's template scores on
// every screen that has a frame, and the health check of the whole table
// show beside it. Steps can be skipped and gone back to in any order.
// Nothing is written until 保存, which writes through the studio's model
// (its regions change as one undo step there); closing the window before
// writes nothing. UI thread only; lives while its studio window does.
class SetupGuideDialog : public QDialog {
    Q_OBJECT
public:
    // What the guide asks of the studio's frames.
    struct StudioFrames {
        std::function<cv::Mat()> frame;    // the frame the studio shows; empty when none
        std::function<bool()> live;        // whether it follows OBS now
        std::function<void()> start_live;  // OBSから取得
        std::function<void()> pause;       // 一時停止
    };

    // `model` is the studio's model, used on 保存 only.
    SetupGuideDialog(std::filesystem::path base_dir, StudioModel& model, StudioFrames studio,
                     QWidget* parent = nullptr);
    ~SetupGuideDialog() override;

    SetupGuide& guide() { return *guide_; }

    QListWidget* step_list = nullptr;
    QLabel* title_label = nullptr;
    QLabel* instruction_label = nullptr;
    // Buttons of other set-up tools (such as the preparation of OBS) go in
    // this row, beside 元に戻す below the frame.
    QHBoxLayout* tools_row = nullptr;
    // OBSを準備…, in the tools row: asks the studio to prepare OBS
    // (prepare_obs_requested); the studio disables it while that runs.
    QPushButton* prepare_obs_button = nullptr;
    QPushButton* live_button = nullptr;
    QPushButton* use_frame_button = nullptr;
    QPushButton* open_button = nullptr;
    QComboBox* zoom_combo = nullptr;
    QScrollArea* frame_area = nullptr;
    FrameView* frame_view = nullptr;
    QPushButton* plain_null_button = nullptr;
    QPushButton* mirror_button = nullptr;
    QSpinBox* spacing_x_spin = nullptr;
    QSpinBox* spacing_y_spin = nullptr;
    QListWidget* score_list = nullptr;
    QListWidget* health_list = nullptr;
    QLabel* message_label = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* back_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // Actions, also driven by tests.
    void go_to(std::size_t step);
    // Takes the studio's frame for the step's screen, pausing its stream.
    void use_studio_frame();
    // The studio shows a new frame: while it follows OBS, the guide shows it
    // too, for the streamer to take at the right moment.
    void studio_frame_changed();
    bool open_image_file(const std::filesystem::path& path);
    // Writes coordinate.json and the templates; false when it failed or the
    // streamer did not confirm saving with problems left.
    bool save();

    // Asked before saving with problems left, and before closing with edits
    // not saved; tests answer it themselves.
    std::function<bool(const QString& question)> confirm;

    // The name of the rectangle drawn around a mark before it is cut; never a
    // region of the table.
    static constexpr const char* mark_name = "〔目印〕";

Q_SIGNALS:
    // The files were written: the studio reads them again.
    void saved();
    // OBSを準備… was pressed.
    void prepare_obs_requested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build();
    void show_step();
    void show_frame();
    // Scrolls a zoomed frame to the step's place.
    void show_place();
    void show_scores();
    void show_health();
    void refresh();
    void act(const std::function<std::string()>& action);
    void drawn(const std::string& name, const Coordinate& c);
    void show_message(const std::string& text, bool error);
    // The region the step draws, as the frame view selects it.
    std::string step_target() const;

    std::filesystem::path base_dir_;
    StudioModel& model_;
    StudioFrames studio_;
    std::unique_ptr<SetupGuide> guide_;
    std::optional<Coordinate> mark_;  // the latest rectangle cut at, shown until the step changes
    std::string slot_selected_;       // the slot chosen in the step of the other slots
    QLabel* spacing_caption_ = nullptr;
    QLabel* spacing_y_caption_ = nullptr;
    bool filling_ = false;
};

}  // namespace wendrel
