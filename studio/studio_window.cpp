/*
 * Binds the studio's panels to the region model, the live stream and the background scorer. A user
 * action changes the model first, then asks the scorer for new results and tells freshness_ what
 * is out of date. Results come back off the UI thread into result_ready, wait in a slot for one
 * result under a mutex, and reach the model and the widgets through take_result on the UI thread.
 * source_ numbers the stream or picture in use, so that late results and messages of an earlier
 * one are dropped. filling_ keeps the code's own changes to the input widgets from being read as
 * the user's.
 */
#include "studio/studio_window.h"

#include "infrastructure/obs/obs_setup.h"
#include "infrastructure/recognition/run_inputs.h"
#include "infrastructure/recognition/image_match.h"
#include "studio/frame_view.h"
#include "studio/score_table.h"
#include "studio/setup_guide_dialog.h"
#include "Controller/run/link_faults.h"
#include "Controller/run/reconnect_waits.h"
#include "Controller/run/run_status.h"
#include "shell/post_to_ui.h"
#include "shell/qt_text.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/image_data.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QItemSelectionModel>
#include <QScrollArea>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

StudioWindow::StudioWindow(fs::path base_dir, ConfigFields settings, WorkerLoop& loop,
                           LiveFrames::ObsFactory obs_factory, QWidget* parent)
    : QWidget(parent), base_dir_(std::move(base_dir)), settings_(std::move(settings)), loop_(loop),
      obs_factory_(obs_factory) {
    model_ = std::make_unique<StudioModel>(base_dir_);
    // The factory is moved away here. The copy in obs_factory_, made in the initializer list,
    // serves the ObsPreparer and check_obs.
    live_ = std::make_unique<LiveFrames>(loop_, std::move(obs_factory));
    // The callback names this window and can come as soon as something is asked, so the scorer has
    // to be gone before the members that result_ready uses.
    scorer_ = std::make_unique<StudioScorer>(base_dir_,
                                             [this](StudioScorer::Result result) { result_ready(std::move(result)); });

    // Only Yes counts as consent: a box that is closed or escaped answers as No, and the caller
    // then leaves everything as it was.
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("確認"), question) == QMessageBox::Yes;
    };
    choose_picture = [this] { return ask_picture(); };

    // The mark shows while regions are edited and not saved.
    setWindowTitle(QStringLiteral("Wendrel Studio[*]"));
    resize(1280, 800);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* vertical = new QSplitter(Qt::Vertical, this);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
    frame_ = build_frame_panel(horizontal);
    side_ = build_side_panel(horizontal);
    horizontal->addWidget(frame_.widget);
    horizontal->addWidget(side_.widget);
    horizontal->setStretchFactor(0, 1);
    horizontal->setStretchFactor(1, 0);
    vertical->addWidget(horizontal);
    scores_ = build_score_panel(vertical);
    vertical->addWidget(scores_.widget);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 2);
    // The frame keeps its 16:9 share; the score table gets the rest.
    vertical->setSizes({500, 260});
    outer->addWidget(vertical, 1);
    message_label_ = new QLabel(this);
    message_label_->setObjectName(QStringLiteral("message_label"));
    message_label_->setWordWrap(true);
    outer->addWidget(message_label_);

    // The wiring needs the widgets of all three panels, so it follows their building. It also
    // precedes the first fill below, which therefore has to run under filling_ like the later
    // ones.
    wire_frame_panel();
    wire_region_box();
    wire_template_box();
    wire_score_panel();
    auto* undo_shortcut = new QShortcut(QKeySequence::Undo, this);
    connect(undo_shortcut, &QShortcut::activated, this, [this] { undo(); });

    post_to_ui(*this, [this] { take_result(); });
    // The first round of requests: freshness_ starts from the model's regions, then the start
    // state and the regions go to the scorer. What each request returns is passed to note_asked,
    // and results carry a revision that take_result hands to freshness_.
    freshness_ = ScoreFreshness(model_->regions());
    model_->from.reset();  // the first choice of the from combo
    note_asked(scorer_->set_from(model_->from));
    refresh_regions();
    regions_changed();
    show_health();
    if (settings_.obs_port.empty() || settings_.obs_source_name.empty()) {
        show_message("設定にポートか認識ソースがありません。Wendrel で設定を保存するか、画像を開いてください。", false);
    } else {
        show_message("「OBSから取得」で OBS (ポート" + settings_.obs_port + ") のソース「" +
                         settings_.obs_source_name + "」のフレームを表示します。画像を開くこともできます。",
                     false);
    }
}

StudioWindow::~StudioWindow() {
    // The stream first (it hands frames to the scorer), then the worker (the
    // stream's callbacks name this window), then the scorer (its results name
    // this window); the stream and the model go after it.
    live_->stop();
    loop_.stop();
    scorer_.reset();
}

// Asks only when regions are unsaved. An ask_on_close that is set replaces the message box. The
// event is ignored, and the window stays, when the user chooses to stay or the save does not
// succeed.
void StudioWindow::closeEvent(QCloseEvent* event) {
    if (model_ && model_->modified()) {
        switch (ask_on_close ? ask_on_close() : ask_unsaved_close()) {
            case CloseAnswer::save:
                save_regions();
                // save_regions reports its own errors and throws nothing on, so whether it worked
                // is read from modified(), which is still true after a failure.
                if (model_->modified()) {  // the save failed: its message shows
                    event->ignore();
                    return;
                }
                break;
            case CloseAnswer::discard:
                break;
            case CloseAnswer::stay:
                event->ignore();
                return;
        }
    }
    event->accept();
}

// Enter saves, since that is the default button. Escape or closing the box presses the cancel
// button, so that leaving the question open loses no edits.
StudioWindow::CloseAnswer StudioWindow::ask_unsaved_close() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), QStringLiteral("領域の変更が保存されていません。"),
                    QMessageBox::NoButton, this);
    QPushButton* save = box.addButton(QStringLiteral("保存して閉じる"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("保存せずに閉じる"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == save) return CloseAnswer::save;
    if (box.clickedButton() == discard) return CloseAnswer::discard;
    return CloseAnswer::stay;
}

// ---------------------------------------------------------------- wiring

void StudioWindow::wire_frame_panel() {
    // The settings are passed as a callable, so the preparer gets settings_ as they are when it
    // asks, not as they were when the window was built.
    obs_preparer_ = new ObsPreparer(*this, loop_, obs_factory_, base_dir_, [this] { return settings_; }, "WendrelStudio: ");
    obs_preparer_->setObjectName(QStringLiteral("obs_preparer"));
    connect(obs_preparer_, &ObsPreparer::busy_changed, frame_.prepare_obs_button,
            [this](bool busy) { frame_.prepare_obs_button->setEnabled(!busy); });
    connect(frame_.setup_button, &QPushButton::clicked, this, [this] { open_setup_guide(); });
    connect(frame_.live_button, &QPushButton::clicked, this, [this] { start_live(); });
    connect(frame_.prepare_obs_button, &QPushButton::clicked, this, [this] { obs_preparer_->start(); });
    connect(frame_.pause_button, &QPushButton::clicked, this, [this] { toggle_pause(); });
    connect(frame_.open_button, &QPushButton::clicked, this, [this] {
        const QString file = choose_picture();
        // An empty name means that the dialog was cancelled. toStdString gives UTF-8, which is
        // what path_from_utf8 takes.
        if (!file.isEmpty()) open_image_file(path_from_utf8(file.toStdString()));
    });
    connect(frame_.zoom_region_button, &QPushButton::clicked, this, [this] { zoom_to_selected(); });
    FrameView* view = frame_.frame_view;
    // result_ready uses this size to scale a new frame before it reaches the UI thread.
    connect(view, &FrameView::drawn_size_changed, this, [this](QSize size) {
        drawn_width_ = size.width();
        drawn_height_ = size.height();
    });
    connect(view, &FrameView::region_clicked, this, [this](const QString& name) { select_region(name.toStdString()); });
    // While the mouse moves only the number fields follow. The model is written on release, so one
    // drag makes one change and one scoring request instead of one for each move.
    connect(view, &FrameView::region_dragged, this, [this](const QString&, const Coordinate& c) { show_numbers(c); });
    connect(view, &FrameView::region_released, this, [this](const QString& name, const Coordinate& c) {
        // The cut frame is no region of the model. It lives in cut_frame_ alone, so it is not
        // scored, saved or undone with the regions, and the scorer is not asked here.
        if (name == QString::fromUtf8(cut_frame_name)) {
            cut_frame_ = c;
            refresh_regions();
            return;
        }
        model_->set_region(name.toStdString(), c);
        refresh_regions();
        regions_changed();
    });
}

void StudioWindow::wire_region_box() {
    const RegionBox& box = side_.regions;
    // The field can be typed into, so this runs for a typed name as well as a chosen one.
    // select_region writes the name back under filling_, which is what stops the two from calling
    // each other.
    connect(box.region_combo, &QComboBox::currentTextChanged, this, [this](QString text) {
        if (filling_) return;
        // The mark that refresh_regions adds for display has to come off before the text is a name
        // again: "abc (未設定)" selects "abc".
        const QString unset = QStringLiteral(" (未設定)");
        if (text.endsWith(unset)) text.chop(unset.size());
        select_region(text.trimmed().toStdString());
    });
    // Each of the four fields leads to the same handler, which reads them all. A change by code
    // must therefore be made under filling_.
    for (QSpinBox* spin : {box.top_spin, box.bottom_spin, box.left_spin, box.right_spin})
        connect(spin, &QSpinBox::valueChanged, this, [this] { typed_numbers(); });
    connect(box.undo_button, &QPushButton::clicked, this, [this] { undo(); });
    connect(box.delete_button, &QPushButton::clicked, this, [this] { delete_selected_region(); });
    connect(box.save_button, &QPushButton::clicked, this, [this] { save_regions(); });
    connect(box.discard_button, &QPushButton::clicked, this, [this] { discard_changes(); });
    connect(box.reload_button, &QPushButton::clicked, this, [this] { reload_files(); });
}

void StudioWindow::wire_template_box() {
    connect(side_.templates.cut_button, &QPushButton::clicked, this, [this] { cut_selected_template(); });
    connect(side_.templates.plain_button, &QPushButton::clicked, this, [this] { make_plain_template(); });
}

void StudioWindow::wire_score_panel() {
    // The choice goes into the model before the scorer is asked, as the request passes
    // model_->from. show_scores comes last, so that the table shows at once which tests are
    // waiting.
    connect(scores_.from_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        model_->from = chosen_from(*scores_.from_combo, index);
        note_asked(scorer_->set_from(model_->from));
        freshness_.start_state_changed();
        show_scores();
    });
    connect(scores_.adjust_button, &QPushButton::clicked, this, [this] { auto_adjust(); });
    // Choosing a row only shows its box: nothing about the frame changed.
    connect(scores_.score_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { show_scores(); });
}

QString StudioWindow::ask_picture() {
    // The program's snapshots, once it has written some.
    std::error_code looked;
    // The overload with an error code does not throw: a folder that is missing or can't be read
    // makes the dialog start in the base folder.
    const fs::path folder = fs::is_directory(base_dir_ / "screenshot", looked) ? base_dir_ / "screenshot" : base_dir_;
    return QFileDialog::getOpenFileName(this, QStringLiteral("画像を開く"), qs(path_to_utf8(folder)),
                                        QStringLiteral("画像 (*.jpg *.jpeg *.png)"));
}

void StudioWindow::keep_work(bool keep) { scorer_->keep_work(keep); }

// ---------------------------------------------------------------- refresh

RegionTable StudioWindow::drawn_regions() const {
    // A copy with the cut frame added under its own name, for drawing and for the number fields.
    // The model's own table stays without it.
    RegionTable drawn = model_->regions();
    if (cut_frame_) drawn[cut_frame_name] = *cut_frame_;
    return drawn;
}

// Refills the region combo from the model and brings the drawing, the undo button and the number
// fields into line. It is needed when the set of names or their unset marks may have changed; it
// asks nothing of the scorer, which is left to regions_changed.
void StudioWindow::refresh_regions() {
    filling_ = true;
    const std::string selected = frame_.frame_view->selected();
    // The set joins the regions that exist with those a run reads, sorted and without duplicates.
    // A name the model lacks still gets a row, marked as unset, so that it can be chosen and
    // drawn.
    std::set<std::string> names;
    for (const auto& [name, c] : model_->regions()) names.insert(name);
    for (const RunInput* input : run_regions()) names.insert(input->name);
    QComboBox* combo = side_.regions.region_combo;
    combo->clear();
    for (const std::string& name : names) {
        const bool present = model_->regions().contains(name);
        combo->addItem(qs(name) + (present ? QString() : QStringLiteral(" (未設定)")), qs(name));
        if (const RunInput* input = find_run_input(RunInputKind::region, name))
            combo->setItemData(combo->count() - 1, qs(input->description), Qt::ToolTipRole);
    }
    combo->addItem(QString::fromUtf8(cut_frame_name) + (cut_frame_ ? QString() : QStringLiteral(" (未設定)")),
               QString::fromUtf8(cut_frame_name));
    // Adding the first item to an empty combo makes it current. That is taken back, and the
    // selected name is put into the field as text, since it need not be one of the rows.
    combo->setCurrentIndex(-1);
    combo->setEditText(qs(selected));
    frame_.frame_view->set_regions(drawn_regions());
    side_.regions.undo_button->setEnabled(model_->can_undo());
    filling_ = false;
    // Called only after filling_ is cleared: show_numbers sets the flag and clears it itself, so a
    // call further up would end the guard before the combo is done.
    show_selected_numbers();
}

// The second half of every change to the model's regions: draws them, asks the scorer for new
// scores and marks the old ones. The requests come before show_pending, which can only show as
// waiting what freshness_ has been told of.
void StudioWindow::regions_changed() {
    frame_.frame_view->set_regions(drawn_regions());
    side_.regions.undo_button->setEnabled(model_->can_undo());
    note_asked(scorer_->set_regions(model_->regions()));
    note_asked(scorer_->set_saved(model_->saved_regions()));
    freshness_.regions_asked(model_->regions());
    show_pending();
    update_title();
}

// Redraws the scores at once when those on show are out of date, without waiting for the next
// result. When they are current nothing has changed and nothing is drawn.
void StudioWindow::show_pending() {
    if (!freshness_.current()) show_scores();
}

void StudioWindow::update_title() {
    setWindowModified(model_->modified());
    side_.regions.discard_button->setEnabled(model_->modified());
}

// Follows the selection held by the frame view. A name without a box, or no name at all, disables
// the fields and the buttons that need a box. The cut frame counts as present once it is drawn,
// because drawn_regions includes it.
void StudioWindow::show_selected_numbers() {
    const RegionTable drawn = drawn_regions();
    const auto it = drawn.find(frame_.frame_view->selected());
    const bool present = it != drawn.end();
    show_numbers(present ? it->second : Coordinate{});
    for (QSpinBox* spin : {side_.regions.top_spin, side_.regions.bottom_spin, side_.regions.left_spin, side_.regions.right_spin}) spin->setEnabled(present);
    const std::string& name = frame_.frame_view->selected();
    const RunInput* input = find_run_input(RunInputKind::region, name);
    QString hint = input ? qs(input->description) : QString();
    // Joined to the description by a line break only if there is one. The cut frame is left out
    // because the advice is about regions that a run reads.
    if (!present && !name.empty() && name != cut_frame_name) {
        hint += (hint.isEmpty() ? QString() : QStringLiteral("\n")) +
                QStringLiteral("未設定です。フレーム上でドラッグして描いてください。領域は目印を探す範囲 (目印より少し広く)、"
                               "テンプレートは目印そのものです。");
    }
    side_.regions.region_hint_label->setText(hint);
    side_.regions.delete_button->setEnabled(present);
    frame_.zoom_region_button->setEnabled(present);
}

// Without filling_ the first setValue would call typed_numbers, which would write one new number
// and three old ones into the model as if they had been typed.
void StudioWindow::show_numbers(const Coordinate& c) {
    filling_ = true;
    side_.regions.top_spin->setValue(static_cast<int>(c.top));
    side_.regions.bottom_spin->setValue(static_cast<int>(c.bottom));
    side_.regions.left_spin->setValue(static_cast<int>(c.left));
    side_.regions.right_spin->setValue(static_cast<int>(c.right));
    filling_ = false;
}

// Called by the scorer off the UI thread, so it touches no widget. It prepares the pictures,
// stores the result in pending_ and wakes the UI thread if needed.
void StudioWindow::result_ready(StudioScorer::Result result) {
    // The conversion for drawing is made here, once per frame, off the UI
    // thread.
    QImage image;
    QImage drawn;
    if (result.frame_serial != converted_serial_ && !result.frame.empty()) {
        image = bgr_to_qimage(result.frame);
        // Scales only downwards: a frame 1920 wide drawn at 960 gets a second picture of exactly
        // the drawn size. At the same size or larger, or before a size is known, drawn stays null.
        const QSize size(drawn_width_, drawn_height_);
        if (!size.isEmpty() && size.width() < image.width())
            drawn = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        converted_serial_ = result.frame_serial;
    }
    bool wake = false;
    {
        std::lock_guard lock(pending_mutex_);
        // One wake-up is enough while a result waits. A newer result replaces the waiting one, so
        // a slow UI thread skips results instead of queueing them.
        wake = !pending_;
        // A later result on the same frame brings no picture, because it was converted already. If
        // frame 7 waits with its picture and new scores for frame 7 arrive, the picture is taken
        // over here; otherwise it would be lost with the replaced result.
        if (pending_ && image.isNull() && pending_->result.frame_serial == result.frame_serial) {
            image = std::move(pending_->image);
            drawn = std::move(pending_->drawn);
        }
        pending_ = Pending{std::move(result), std::move(image), std::move(drawn)};
    }
    if (wake) post_to_ui(*this, [this] { take_result(); });
}

void StudioWindow::take_result() {
    std::optional<Pending> taken;
    {
        std::lock_guard lock(pending_mutex_);
        // The swap empties the slot under the lock, which makes the next result post a wake-up
        // again. The rest runs unlocked, so the scorer is not held up by the drawing.
        taken.swap(pending_);
    }
    if (!taken) return;
    StudioScorer::Result& r = taken->result;
    // A frame of a stream or picture left behind never replaces the one
    // chosen since.
    if (r.source != source_) return;
    // New scores for the frame already on show leave the picture alone. If a result comes without
    // its picture, the conversion is made here instead.
    if (r.frame_serial != shown_serial_) {
        frame_.frame_view->set_frame(taken->image.isNull() && !r.frame.empty() ? bgr_to_qimage(r.frame) : taken->image,
                              taken->drawn);
        shown_serial_ = r.frame_serial;
        if (r.live) {
            const auto now = std::chrono::steady_clock::now();
            live_arrivals_.push_back(now);
            // Keeps the arrivals of the last five seconds, but at least two, so that a slow stream
            // still has a span to measure. These are the frames shown, not those received, as
            // replaced results never get here.
            while (live_arrivals_.size() > 2 && now - live_arrivals_.front() > std::chrono::seconds(5))
                live_arrivals_.pop_front();
            last_frame_time_ = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        }
    }
    if (!r.frame_problem.empty()) show_message(r.frame_problem, true);
    // The frame and the evaluation are moved out of the result here, so anything that reads
    // r.frame has to stand above this line.
    model_->set_frame(std::move(r.frame));
    model_->set_evaluation(std::move(r.evaluation));
    // Must come before show_scores, which asks freshness_ which tests are still waiting; the other
    // way round, scores that have just arrived would be shown as waiting.
    freshness_.shown(r.revision);
    show_scores();
    show_live_state();
    Q_EMIT scores_shown();
}

// With no stream, the time of the last frame shows only while paused. A stream that ended with an
// error leaves the label empty, since paused_ is then false.
void StudioWindow::show_live_state() {
    if (!live_->running()) {
        frame_.live_label->setText(last_frame_time_.isEmpty() || !paused_
                                ? QString()
                                : QStringLiteral("最後のフレーム %1").arg(last_frame_time_));
        return;
    }
    if (reconnecting_) {
        frame_.live_label->setText(QStringLiteral("○ 再接続を待っています"));
        return;
    }
    QString text = QStringLiteral("● ライブ");
    if (live_arrivals_.size() >= 2) {
        const double seconds =
            std::chrono::duration<double>(live_arrivals_.back() - live_arrivals_.front()).count();
        // Counts the gaps, not the frames: 11 arrivals over 5 seconds are 10 gaps, so 2.0 fps. Two
        // arrivals at the same instant would divide by zero, so no rate is added then.
        if (seconds > 0)
            text += QStringLiteral(" %1 fps").arg(static_cast<double>(live_arrivals_.size() - 1) / seconds, 0, 'f', 1);
    }
    if (!last_frame_time_.isEmpty()) text += QStringLiteral("・最後のフレーム %1").arg(last_frame_time_);
    frame_.live_label->setText(text);
}

// Rows are matched to tests by position, so the table has to keep the order of tick_tests().all().
// Without a current row the index is -1 and the result is null.
const TemplateTest* StudioWindow::current_row_test() const {
    const auto all = tick_tests().all();
    const int row = scores_.score_table->currentIndex().row();
    if (row < 0 || static_cast<std::size_t>(row) >= all.size()) return nullptr;
    return all[static_cast<std::size_t>(row)];
}

// A row can stay the current one after its selection is cleared. The proposals follow the
// selection, where null means all tests, while match_boxes uses the current row.
const TemplateTest* StudioWindow::chosen_test() const {
    return scores_.score_table->selectionModel()->hasSelection() ? current_row_test() : nullptr;
}

// Draws what the model and freshness_ hold and asks nothing of the scorer, so it can be called for
// a mere change of row as well as for new results.
void StudioWindow::show_scores() {
    const Evaluation& found = model_->evaluation();
    scores_.score_rows->show_outcomes(found.outcomes, freshness_.pending_tests());
    // Sized for the first rows and again for the first scores: later texts
    // are no wider but the verdict's, whose column takes the rest.
    // Rows that only say why they have no score (an empty folder) are sized
    // as rows without scores.
    const bool scored = std::any_of(found.outcomes.begin(), found.outcomes.end(),
                                    [](const TestOutcome& outcome) { return outcome.score.has_value(); });
    const int sizing = scored ? 2 : 1;
    // columns_sized_ only goes up, so each stage happens once: widths the user has set are not
    // overwritten by every live result.
    if (columns_sized_ < sizing && scores_.score_rows->rowCount() > 0) {
        for (int column = 0; column + 1 < ScoreTableModel::column_count; ++column)
            scores_.score_table->resizeColumnToContents(column);
        columns_sized_ = sizing;
    }
    frame_.frame_view->set_match_boxes(match_boxes());
    show_proposals();
    scores_.dry_label->setText(
        dry_tick_text(found, model_->frame().empty(), freshness_.anything_pending(), model_->from));
    // Both lists are refilled only when their content differs from what was last shown, not for
    // each live result. The health list also depends on whether anything is pending, so that flag
    // is compared too.
    if (found.templates != shown_templates_) show_templates();
    if (found.health != shown_health_ || freshness_.anything_pending() != health_pending_) show_health();
}

std::vector<FrameView::MatchBox> StudioWindow::match_boxes() const {
    // Where each test found its best place: always for the tests of the
    // screen, for a pick number only where it is found or its row is the
    // current one (four numbers in six slots would cover the party).
    const TickTests& tests = tick_tests();
    const TemplateTest* current = current_row_test();
    const std::set<const TemplateTest*> pending = freshness_.pending_tests();
    std::vector<FrameView::MatchBox> boxes;
    for (const TestOutcome& outcome : model_->evaluation().outcomes) {
        // A waiting test is skipped because its place was found with regions or files that have
        // changed since.
        if (!outcome.score || pending.contains(outcome.test)) continue;
        const TestScore& s = *outcome.score;
        const TemplateTest& test = *outcome.test;
        // A screen test gets its box even when it is not found, and the last field tells the view
        // which case it is. The test is compared with the current row by address, as both point
        // into the same tests.
        if (s.found || !tests.is_pick_test(test) || &test == current) {
            boxes.push_back({QRect(s.where.x, s.where.y, s.where.width, s.where.height),
                             qs(test.templ) + QStringLiteral(" ") + score_text(s.best), s.found});
        }
    }
    return boxes;
}

void StudioWindow::show_proposals() {
    // The proposals of the chosen test, or all when none is chosen: drawn
    // before they are applied.
    std::vector<FrameView::MatchBox> proposed;
    const cv::Size size(frame_.frame_view->frame_size().width(), frame_.frame_view->frame_size().height());
    // A proposal made before the latest edit may move a region the edit
    // moved already: none is shown or applied until the new ones come.
    std::vector<std::pair<const TemplateTest*, const RegionProposal*>> proposals;
    if (!freshness_.anything_pending()) proposals = model_->evaluation().proposals_for(chosen_test());
    for (const auto& [test, proposal] : proposals) {
        const cv::Rect r = region_rect(proposal->region, size);
        proposed.push_back({QRect(r.x, r.y, r.width, r.height),
                            QStringLiteral("提案: ") + qs(test->region) + QStringLiteral(" ") +
                                qs(shift_text(proposal->shift)),
                            true});
    }
    // auto_adjust does not look at freshness_ itself. This button, disabled while anything is
    // pending, is what keeps outdated proposals from being applied.
    scores_.adjust_button->setEnabled(!proposed.empty());
    frame_.frame_view->set_proposals(std::move(proposed));
}

void StudioWindow::show_templates() {
    shown_templates_ = model_->evaluation().templates;
    show_template_states(*side_.templates.template_list, shown_templates_);
}

void StudioWindow::show_health() {
    shown_health_ = model_->evaluation().health;
    health_pending_ = freshness_.anything_pending();
    show_health_lines(*side_.health_list, shown_health_, health_pending_);
}

// ---------------------------------------------------------------- actions

void StudioWindow::start_live() {
    if (settings_.obs_port.empty() || settings_.obs_source_name.empty()) {
        show_message("設定にポートか認識ソースがありません。Wendrel で設定を保存してください。", true);
        return;
    }
    // Read before paused_ is cleared below. The set-up check at the end is left out after a pause,
    // and also after an opened picture, which sets the flag too.
    const bool resuming = paused_;
    // The new number comes first: from here on, whatever an earlier stream or picture still
    // delivers fails the comparison with source_. The scorer is told to follow the same number.
    const std::uint64_t source = ++source_;
    scorer_->follow(source);
    paused_ = false;
    reconnecting_ = false;
    live_arrivals_.clear();
    frame_.pause_button->setText(QStringLiteral("一時停止"));
    frame_.pause_button->setEnabled(true);
    show_message("OBSから取得しています…", false);
    // A lost link is ridden out as a recognition run rides it out: the same
    // faults, the same waits, the same status wording.
    live_->set_reconnect({
        [waits = ReconnectWaits()](std::exception_ptr error, int failures) -> std::optional<std::chrono::milliseconds> {
            // Only a fault of the link gets a wait. The waits object belongs to this callback, so
            // each start of the stream begins with a new one.
            if (!is_link_fault(error)) return std::nullopt;
            return waits(failures);
        },
        [this, source](std::exception_ptr error, int failures, std::chrono::milliseconds wait, bool reached) {
            const RunStatus status = reached ? RunStatus::waiting(failures, wait, console_message(error))
                                             : RunStatus::unreached(settings_.obs_port, failures, wait,
                                                                    console_message(error));
            for (const std::string& line : status_console_lines(status)) error_line("WendrelStudio: " + line);
            // The text is made on the worker and travels as a copy. source_ and the flags are read
            // in the posted part, on the UI thread, where the stream may have been replaced in the
            // meantime.
            post_to_ui(*this, [this, source, text = status_text(status)] {
                if (source != source_) return;
                reconnecting_ = true;
                show_live_state();
                show_message(text, true);
            });
        },
        [this, source](bool again) {
            if (!again) return;
            error_line("WendrelStudio: OBSにつながりました");
            post_to_ui(*this, [this, source] {
                if (source != source_) return;
                // show_live_state says it is waiting for as long as this flag is set, whatever
                // frames arrive, so it has to be cleared before the label is drawn.
                reconnecting_ = false;
                show_live_state();
                show_message("OBSにつながりました。フレームの取得を続けます。", false);
            });
        },
    });
    // All callbacks run on the worker: a frame goes straight to the scorer
    // (which keeps it encoded, only the latest), texts to the UI thread.
    live_->start(
        settings_.obs_port, settings_.obs_password, settings_.obs_source_name,
        [scorer = scorer_.get(), source](EncodedFrame frame) { scorer->offer(source, std::move(frame)); },
        [this, source](std::exception_ptr error) {
            // Turned into text here, so that the posted part carries a string and no exception.
            // With the stream ended there is nothing to pause, hence the disabled button; the last
            // frame stays on show.
            const std::string text = error_text(error);
            error_line("WendrelStudio: " + console_message(error));
            post_to_ui(*this, [this, source, text] {
                if (source != source_) return;
                frame_.pause_button->setEnabled(false);
                show_live_state();
                show_message(text, true);
            });
        });
    show_live_state();
    if (!resuming) check_obs();
}

// Runs on the worker beside the stream, with copies of the settings and the number of the present
// source. An empty status means there is nothing to report, and a report that comes after a change
// of source is dropped.
void StudioWindow::check_obs() {
    loop_.submit([this, factory = obs_factory_, settings = settings_, base_dir = base_dir_,
                  source = source_]() -> boost::asio::awaitable<void> {
        const std::string status = co_await check_obs_setup_apart(factory, settings, base_dir, "WendrelStudio: ");
        if (status.empty()) co_return;
        post_to_ui(*this, [this, source, status] {
            if (source != source_) return;
            show_message(status, true);
        });
    });
}

void StudioWindow::freeze() {
    // Stopped before anything else: whatever the stream still delivers is of
    // a source left behind.
    live_->stop();
    // The frame handed over is the model's, the one on show, and not the latest received. It gets
    // a new source number, so its results pass the check in take_result while the stream's
    // leftovers do not.
    note_asked(scorer_->set_frame(++source_, model_->frame()));
}

void StudioWindow::toggle_pause() {
    if (!paused_) {
        freeze();
        paused_ = true;
        frame_.pause_button->setText(QStringLiteral("再開"));
        show_live_state();
        show_message("一時停止中です。このフレームから領域を描いたり、テンプレートを切り出したりできます。", false);
    } else {
        // start_live clears paused_ and sets the button's text back, so resuming is a fresh start
        // of the stream under a new source number.
        start_live();
    }
}

bool StudioWindow::open_image_file(const fs::path& path) {
    // The stream is stopped before the file is read. If the file then can't be opened, the window
    // is left paused on the last live frame, with the button offering to resume.
    if (live_->running()) {
        freeze();
        paused_ = true;
        frame_.pause_button->setText(QStringLiteral("再開"));
    }
    cv::Mat frame;
    try {
        const std::vector<unsigned char> bytes = real_file_ops().read_file(path);
        frame = decode_image_bytes(bytes);
    } catch (const std::exception& e) {
        error_line("WendrelStudio: " + std::string(e.what()));
        show_live_state();
        show_message("ファイル「" + path_to_utf8(path.filename()) + "」を画像として開けません。", true);
        return false;
    }
    note_asked(scorer_->set_frame(++source_, std::move(frame)));
    // The scores on show belong to the previous frame. Marking them all and redrawing keeps them
    // from passing for scores of the new picture until its results arrive.
    freshness_.all_changed();
    show_pending();
    // A picture counts as paused, but the pause button is off: live frames are fetched again with
    // the live button.
    paused_ = true;
    frame_.pause_button->setEnabled(false);
    frame_.pause_button->setText(QStringLiteral("一時停止"));
    // Cleared before the label is drawn, since show_live_state would otherwise put the time of the
    // last live frame on an opened picture.
    last_frame_time_.clear();
    show_live_state();
    show_message("「" + path_to_utf8(path.filename()) + "」を開きました。", false);
    return true;
}

// The one way to select, for clicks on the frame and for the combo alike. The frame view keeps the
// name and other methods ask it there, so the combo is only brought into line, under filling_.
void StudioWindow::select_region(const std::string& name) {
    frame_.frame_view->set_selected(name);
    filling_ = true;
    side_.regions.region_combo->setEditText(qs(name));
    filling_ = false;
    show_selected_numbers();
}

void StudioWindow::typed_numbers() {
    if (filling_) return;
    const std::string name = frame_.frame_view->selected();
    const Coordinate c{side_.regions.top_spin->value(), side_.regions.bottom_spin->value(), side_.regions.left_spin->value(), side_.regions.right_spin->value()};
    if (name == cut_frame_name && cut_frame_) {
        cut_frame_ = c;
        frame_.frame_view->set_regions(drawn_regions());
        return;
    }
    // Numbers typed for a name the model lacks are ignored, so the fields can change a region but
    // not create one. As no name is added or removed, the combo needs no refill.
    if (!model_->regions().contains(name)) return;
    model_->set_region(name, c);
    regions_changed();
}

void StudioWindow::undo() {
    // The shortcut works even while the button is disabled, so an empty history has to be caught
    // here.
    if (!model_->undo()) return;
    refresh_regions();
    regions_changed();
    show_message("ひとつ前の領域に戻しました。", false);
}

void StudioWindow::delete_selected_region() {
    const std::string name = frame_.frame_view->selected();
    // The cut frame is simply dropped. It was never in the model, so undo does not bring it back
    // and the scores are unaffected.
    if (name == cut_frame_name && cut_frame_) {
        cut_frame_.reset();
        refresh_regions();
        return;
    }
    if (!model_->remove_region(name)) return;
    refresh_regions();
    regions_changed();
    show_message("領域「" + name + "」を削除しました。「元に戻す」で戻せます。", false);
}

void StudioWindow::discard_changes() {
    if (!model_->modified() ||
        !confirm(QStringLiteral("保存していない領域の変更を破棄して、保存した領域に戻しますか？"))) {
        return;
    }
    model_->discard();
    refresh_regions();
    regions_changed();
    show_message("保存した領域に戻しました。「元に戻す」で変更を取り戻せます。", false);
}

void StudioWindow::reload_files() {
    model_->reload();
    refresh_regions();
    regions_changed();
    // regions_changed covers the regions alone. The picture files may have changed under the same
    // names, so the scorer is asked for a refresh and every score is marked as out of date.
    note_asked(scorer_->refresh());
    freshness_.all_changed();
    show_pending();
    show_message("coordinate.json と image/ を読み直しました。", false);
}

void StudioWindow::save_regions() {
    try {
        // If this throws, the lines after it are skipped: the scorer keeps the old saved regions
        // and the title keeps its mark. closeEvent relies on that to see that the save failed.
        model_->save();
        note_asked(scorer_->set_saved(model_->saved_regions()));
        update_title();
        show_message("coordinate.json を保存しました。Wendrel は次の起動から新しい領域を使います。", false);
    } catch (...) {
        show_failure(std::current_exception());
    }
}

void StudioWindow::auto_adjust() {
    const TemplateTest* chosen = chosen_test();
    RegionTable changes;
    std::vector<std::string> told;
    for (const auto& [test, proposal] : model_->evaluation().proposals_for(chosen)) {
        changes.emplace(test->region, proposal->region);
        told.push_back("「" + test->region + "」を" + shift_text(proposal->shift) + "へ");
    }
    if (changes.empty()) {
        if (live_->running()) {
            show_message("自動調整は一時停止中のフレームか、開いた画像で使えます。", true);
        } else if (chosen != nullptr) {
            show_message("「" + StudioModel::test_label(*chosen) + "」のテンプレートは領域の近くに見つかりません。", true);
        } else {
            show_message("動かす領域はありません。", false);
        }
        return;
    }
    // The moves go to the model in one call, not region by region, and the scorer is asked once
    // for all of them.
    model_->set_regions(changes);
    refresh_regions();
    regions_changed();
    std::string text;
    // Two moves are joined as 「a」を…へ、「b」を…へ, with the separator before each one but the first.
    for (const std::string& t : told) text += (text.empty() ? "" : "、") + t;
    show_message("領域" + text + "動かしました。保存すると Wendrel も新しい領域を使います。", false);
}

void StudioWindow::zoom_to_selected() {
    const auto it = model_->regions().find(frame_.frame_view->selected());
    if (it == model_->regions().end()) return;
    const QSize f = frame_.frame_view->frame_size();
    const cv::Rect cut = region_rect(it->second, cv::Size(f.width(), f.height()));
    // A region without area has no width or height to divide by below.
    if (cut.empty()) return;
    // The largest step at which the region fits into the view with room
    // around it.
    const QSize room = frame_.frame_area->viewport()->size();
    // The tighter direction decides, less a fifth for the margin: a region of 200×100 in a view of
    // 800×600 gives min(4, 6) × 0.8 = 3.2.
    const double fit = 0.8 * std::min(room.width() / static_cast<double>(cut.width),
                                      room.height() / static_cast<double>(cut.height));
    int chosen = -1;
    for (int i = 0; i < frame_.zoom_combo->count(); ++i) {
        const double zoom = frame_.zoom_combo->itemData(i).toDouble();
        // The first real step is taken in any case, then each later one that still fits, so the
        // steps have to be in ascending order. With steps 1, 2 and 4 and a fit of 3.2 the choice
        // is 2; with a fit of 0.5 it is 1. The whole-frame entry, 0, is passed over.
        if (zoom > 0 && (chosen < 0 || zoom <= fit)) chosen = i;
    }
    frame_.zoom_combo->setCurrentIndex(chosen);
    // Asked after the zoom is set, because the place of a point in the widget depends on it.
    const QPointF centre = frame_.frame_view->to_widget(QPointF(cut.x + cut.width / 2.0, cut.y + cut.height / 2.0));
    // Margins of half the view on each side leave the centre of the view as the only place for the
    // point, which centres the region as far as the edges allow.
    frame_.frame_area->ensureVisible(static_cast<int>(centre.x()), static_cast<int>(centre.y()), room.width() / 2,
                              room.height() / 2);
}

void StudioWindow::cut_selected_template() {
    const std::string name = side_.templates.template_combo->currentText().toStdString();
    const std::string region = frame_.frame_view->selected();
    if (model_->frame().empty()) {
        show_message("切り出すフレームがありません。", true);
        return;
    }
    // While live, take_result could put another frame into the model between the user's look at
    // the picture and the cut.
    if (live_->running()) {
        show_message("切り出す前に「一時停止」でフレームを止めてください。", true);
        return;
    }
    // The cut frame has to hand over its numbers, as the model can't look them up by name; a
    // region of the model is found by its name alone.
    const bool from_cut_frame = region == cut_frame_name && cut_frame_;
    if (!from_cut_frame && !model_->regions().contains(region)) {
        show_message("切り出す領域を選んでください。", true);
        return;
    }
    StudioModel::CutPreview cut;
    try {
        cut = from_cut_frame ? model_->preview_cut(name, region, *cut_frame_) : model_->preview_cut(name, region);
    } catch (...) {
        show_failure(std::current_exception());
        return;
    }
    // A file that can't even be looked at is treated as one to replace.
    std::error_code looked;
    const bool replaces = fs::exists(template_path(base_dir_, name), looked) || looked;
    // Both texts go into one call of arg, which fills the places in a single pass. In a chain, a
    // name that itself contains %1 or %2 could be filled by the next text.
    QString question = replaces
                           ? QStringLiteral("image/%1 を領域「%2」の切り出しで置き換えますか？").arg(qs(name), qs(region))
                           : QStringLiteral("領域「%2」を image/%1 として保存しますか？").arg(qs(name), qs(region));
    question += QStringLiteral("\n\n新しいテンプレート (%1×%2) のスコア:\n切り出した場所: %3")
                    .arg(cut.size.width)
                    .arg(cut.size.height)
                    .arg(score_text(cut.own_score));
    for (const StudioModel::CutPreview::OnTest& on : cut.tests) {
        question += QStringLiteral("\n%1 (領域「%2」): ").arg(qs(StudioModel::test_label(*on.test)), qs(on.test->region));
        if (!on.score) {
            question += QStringLiteral("—");
        } else {
            // A score equal to the threshold counts as reaching it: 0.80 against 0.80 is shown
            // with ≥.
            question += score_text(*on.score) +
                        (*on.score >= on.test->threshold ? QStringLiteral(" ≥ しきい値 ") : QStringLiteral(" < しきい値 ")) +
                        QString::number(on.test->threshold, 'f', 2);
        }
    }
    if (!confirm(question)) return;
    try {
        // Saves the very cut the question was about, not a new one, so the file matches the scores
        // the user agreed to.
        model_->save_cut(cut);
        show_message("image/" + name + " を保存しました。", false);
    } catch (...) {
        show_failure(std::current_exception());
    }
    // Reached after a failed save too, so the scores are renewed from whatever the folder then
    // holds.
    note_asked(scorer_->refresh());
    freshness_.all_changed();
    show_pending();
}

void StudioWindow::make_plain_template() {
    const std::string name = side_.templates.template_combo->currentText().toStdString();
    StudioModel::CutPreview plain;
    try {
        // Built from the name alone, so unlike a cut it needs no frame, no selected region and no
        // pause. A name it can't serve ends in the message shown below.
        plain = StudioModel::plain_picture(name);
    } catch (...) {
        show_failure(std::current_exception());
        return;
    }
    std::error_code looked;
    // Asks only before replacing: a missing file leaves looked clear and is written without a
    // question, while one whose state can't be read counts as existing.
    if ((fs::exists(template_path(base_dir_, name), looked) || looked) &&
        !confirm(QStringLiteral("image/%1 を無地の画像 (%2×%3) で置き換えますか？")
                     .arg(qs(name))
                     .arg(plain.size.width)
                     .arg(plain.size.height))) {
        return;
    }
    try {
        model_->save_cut(plain);
        show_message("image/" + name + " を無地の画像 (" + std::to_string(plain.size.width) + "×" +
                         std::to_string(plain.size.height) + ") で保存しました。",
                     false);
    } catch (...) {
        show_failure(std::current_exception());
    }
    note_asked(scorer_->refresh());
    freshness_.all_changed();
    show_pending();
}

void StudioWindow::open_setup_guide() {
    // At most one guide is open at a time; a second request brings the open one to the front.
    if (setup_guide_) {
        setup_guide_->raise();
        setup_guide_->activateWindow();
        return;
    }
    // Gives the guide the current frame and control of the stream through callables, in the order:
    // frame, whether it is live, start, pause.
    SetupGuideDialog::StudioFrames frames{
        [this] { return model_->frame(); },
        [this] { return live_->running(); },
        [this] { start_live(); },
        [this] {
            // toggle_pause works both ways, so without this check a request to pause would start a
            // stopped stream.
            if (live_->running() && !paused_) toggle_pause();
        },
    };
    setup_guide_ = new SetupGuideDialog(base_dir_, *model_, std::move(frames), this);
    setup_guide_->setObjectName(QStringLiteral("setup_guide"));
    // The dialog is destroyed when it is closed. setup_guide_ has to read as null from then on, or
    // the next request would raise a dialog that is gone.
    setup_guide_->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &StudioWindow::scores_shown, setup_guide_, &SetupGuideDialog::studio_frame_changed);
    connect(setup_guide_, &SetupGuideDialog::prepare_obs_requested, obs_preparer_, &ObsPreparer::start);
    // busy_changed tells only of later changes, so the state at the moment of opening is set by
    // hand. The button is the context of the connection below, which therefore ends with it.
    setup_guide_->prepare_obs_button->setEnabled(!obs_preparer_->busy());
    connect(obs_preparer_, &ObsPreparer::busy_changed, setup_guide_->prepare_obs_button,
            [button = setup_guide_->prepare_obs_button](bool busy) { button->setEnabled(!busy); });
    // The guide works on the window's own model, so by now the regions may differ from what the
    // widgets and the scorer have. Both are brought up to date as after a reload.
    connect(setup_guide_, &SetupGuideDialog::saved, this, [this] {
        refresh_regions();
        regions_changed();
        note_asked(scorer_->refresh());
        freshness_.all_changed();
    show_pending();
        show_message("はじめての設定を保存しました。", false);
    });
    setup_guide_->show();
}

void StudioWindow::show_message(const std::string& text, bool error) {
    message_label_->setText(qs(text));
    message_label_->setStyleSheet(error ? QStringLiteral("QLabel { color: #c62828; font-weight: bold; }") : QString());
}

// For use in a catch block on the UI thread: the console and the message line each get their own
// wording of the same error.
void StudioWindow::show_failure(std::exception_ptr error) {
    error_line("WendrelStudio: " + console_message(error));
    show_message(error_text(error), true);
}

// Rethrows the error to tell its type, so it must not be null. The stream's error callback calls
// this on the worker, so it has to stay free of widgets and of the window's state.
std::string StudioWindow::error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SourceRefused& e) {
        return "OBSがソース「" + e.detail() + "」の画像を返しません。認識ソースの名前を確かめてください。";
    } catch (...) {
        return user_message(std::current_exception());
    }
}

}  // namespace wendrel
