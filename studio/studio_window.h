#pragma once

#include "studio/model/score_freshness.h"
#include "studio/model/studio_model.h"
#include "studio/model/studio_scorer.h"
#include "studio/frame_view.h"
#include "studio/studio_panels.h"
#include "Models/config_model.h"
#include "infrastructure/obs/live_frames.h"
#include "infrastructure/obs_client.h"
#include "infrastructure/worker_loop.h"
#include "shell/obs_preparer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wendrel {

class SetupGuideDialog;

// The calibration studio's window: a frame from OBS (live, about three a
// second, or frozen with 一時停止) or from a picture file; the regions drawn
// on it and edited by dragging or by typing; the score of every test the
// tick makes and the state one tick would reach; the templates with their
// state and the cutting of new ones; the health check, and the moving of a
// region to where its template shows (自動調整). The scoring runs on a
// thread of its own (StudioScorer); the window only draws what it finds.
// Errors show in the window and never end it.
//
// The window wires the panels of studio_panels.h to its actions; the widgets
// stay its own, each with an object name (the panels', message_label, and
// setup_guide for はじめての設定's window while it is open). UI thread only.
class StudioWindow : public QWidget {
    Q_OBJECT
public:
    // `settings` are the saved settings (the password from the credential
    // store) that the live frames use; `loop` is the worker of the live
    // frames, made before the window and living longer than it, and serves
    // this window alone: the window stops it as it goes.
    StudioWindow(std::filesystem::path base_dir, ConfigFields settings, WorkerLoop& loop,
                 LiveFrames::ObsFactory obs_factory = real_obs_factory(), QWidget* parent = nullptr);
    // Stops the live frames and joins the worker before anything it uses
    // goes; the loop stays with its owner.
    ~StudioWindow() override;
    StudioWindow(const StudioWindow&) = delete;
    StudioWindow& operator=(const StudioWindow&) = delete;

    // The regions as edited and, for drawing, what the scorer found last.
    const StudioModel& model() const { return *model_; }
    // Whether frames come from OBS (or the stream waits to connect again).
    bool live_running() const { return live_->running(); }

    // Whether the scores shown reflect every change made in the window
    // (a live stream's newer frames aside).
    bool scores_current() const { return freshness_.current(); }

    // The name of the temporary rectangle for cutting, drawn and edited like
    // a region but never part of the region table or its file.
    static constexpr const char* cut_frame_name = "〔切り出し枠〕";

    // The live settings as read at start: port, source, password.
    const ConfigFields& settings() const { return settings_; }

    // How the studio words an error for the streamer.
    static std::string error_text(std::exception_ptr error);

    // For measurements: whether the scorer keeps the work an edit leaves
    // unchanged (it does unless told otherwise).
    void keep_work(bool keep);

    // Asked before a template file is written or regions are discarded;
    // tests answer it themselves.
    std::function<bool(const QString& question)> confirm;

    // Asked for the picture to open on 画像を開く… (empty: none); a file
    // dialog, or a test's own answer.
    std::function<QString()> choose_picture;

    // What closing with unsaved region changes does; asked with three
    // buttons, or by a test's own answer.
    enum class CloseAnswer { save, discard, stay };
    std::function<CloseAnswer()> ask_on_close;

Q_SIGNALS:
    // The scorer's latest result has been drawn (scores_current() tells
    // whether it reflects every change made).
    void scores_shown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CloseAnswer ask_unsaved_close();
    QString ask_picture();
    // What the widgets of the panels do.
    void wire_frame_panel();
    void wire_region_box();
    void wire_template_box();
    void wire_score_panel();

    // The actions.
    void start_live();
    void toggle_pause();
    bool open_image_file(const std::filesystem::path& path);
    void select_region(const std::string& name);
    void save_regions();
    void undo();
    void delete_selected_region();
    void discard_changes();
    // Reads coordinate.json and image/ again.
    void reload_files();
    void cut_selected_template();
    void make_plain_template();
    // Opens はじめての設定 (or brings it to the front).
    void open_setup_guide();
    // Moves the chosen test's region (no row chosen: every region with a
    // proposal) to where its template shows, as one undo step.
    void auto_adjust();
    void zoom_to_selected();

    // The regions as edited and the cut frame, as drawn.
    RegionTable drawn_regions() const;
    void refresh_regions();
    // Hands the regions as edited to the scorer.
    void regions_changed();
    void note_asked(std::uint64_t revision) { freshness_.asked(revision); }
    // After a change: the rows the scores shown will change say that they
    // are recomputed until scores reflecting it come.
    void show_pending();
    // Called on the scorer's thread: keeps the result for the UI thread,
    // replacing one it has not taken yet.
    void result_ready(StudioScorer::Result result);
    void take_result();
    // Shows the last evaluation: the score rows, the boxes of the matches
    // (the current row's too), the proposals, the dry tick, the templates
    // and the health check.
    void show_scores();
    std::vector<FrameView::MatchBox> match_boxes() const;
    void show_proposals();
    void show_templates();
    void show_health();
    void show_live_state();
    void update_title();
    // The test of the chosen score row, if any.
    const TemplateTest* chosen_test() const;
    // The test of the table's current row, chosen or not.
    const TemplateTest* current_row_test() const;
    // Leaves the live stream, keeping the frame shown.
    void freeze();
    void show_selected_numbers();
    void show_numbers(const Coordinate& c);
    void typed_numbers();
    void show_message(const std::string& text, bool error);
    // A failed action: its full text to standard error, its message below.
    void show_failure(std::exception_ptr error);

    // Looks at OBS's set-up on a connection of its own when the live frames
    // start (not when they resume); what lacks shows below.
    void check_obs();

    std::unique_ptr<StudioModel> model_;
    std::unique_ptr<LiveFrames> live_;
    std::unique_ptr<StudioScorer> scorer_;

    FramePanel frame_;
    SidePanel side_;
    ScorePanel scores_;
    // What OBSを準備… does (a child of the window).
    ObsPreparer* obs_preparer_ = nullptr;
    // The guided first set-up, while its window is open.
    QPointer<SetupGuideDialog> setup_guide_;
    // Messages and errors.
    QLabel* message_label_ = nullptr;

    std::filesystem::path base_dir_;
    ConfigFields settings_;
    WorkerLoop& loop_;
    LiveFrames::ObsFactory obs_factory_;
    bool paused_ = false;
    bool filling_ = false;  // widgets being filled from the model
    std::optional<Coordinate> cut_frame_;

    // The source of the frames shown: one more at every start of the live
    // stream, pause and opened picture. Results of another are dropped.
    std::uint64_t source_ = 0;
    // The live stream lost OBS and waits to connect again.
    bool reconnecting_ = false;
    std::uint64_t shown_serial_ = 0;
    // Which scores shown still belong to the regions and frame as they are.
    ScoreFreshness freshness_;

    // The latest result not yet taken by the UI thread, with the frame as
    // an image when it is a new one (converted on the scorer's thread).
    struct Pending {
        StudioScorer::Result result;
        QImage image;
        QImage drawn;  // the image scaled as the view draws it, if smaller
    };
    std::mutex pending_mutex_;
    std::optional<Pending> pending_;
    std::uint64_t converted_serial_ = 0;  // scorer's thread only
    // The size the frame view draws the frame at, for the scorer's thread to
    // scale new frames to.
    std::atomic<int> drawn_width_{0};
    std::atomic<int> drawn_height_{0};
    int columns_sized_ = 0;  // 1: for rows without scores, 2: with scores
    std::vector<std::string> shown_health_;
    bool health_pending_ = false;
    std::map<std::string, TemplateState> shown_templates_;

    // When the latest live frames came in (UI thread).
    std::deque<std::chrono::steady_clock::time_point> live_arrivals_;
    QString last_frame_time_;
};

}  // namespace wendrel
