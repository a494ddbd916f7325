/*
 * Drives a guided set-up window whose state lives in the SetupGuide object behind guide_; the
 * widgets are painted again from it after a change. A user's edit runs through act(), which calls
 * the guide, refreshes the window and then reports the result or the refusal. Moving between steps
 * goes through go_to(), which drops the per-step state (mark_ and slot_selected_) before painting.
 * The filling_ flag is shared by the painting code and the signal handlers, so that values set by
 * the code are not taken for the user's input. Frames come from the studio's callbacks or from a
 * picture file, and save() hands the result to the studio's model.
 */
#include "studio/setup_guide_dialog.h"

#include "infrastructure/recognition/image_match.h"
#include "studio/frame_view.h"
#include "studio/list_rows.h"
#include "studio/model/studio_model.h"
#include "studio/score_table.h"
#include "shell/qt_text.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/file_ops.h"
#include "utils/image_data.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <cstddef>
#include <exception>
#include <system_error>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// Marks a score line whose found or not found verdict contradicts what its screen expects.
const QColor kWrong(200, 40, 40);

}  // namespace

// guide_ is built from the member base_dir_, not from the parameter, which has been moved from by
// then. This works because base_dir_ is declared before guide_ in the class, and members are
// initialised in the order of declaration.
SetupGuideDialog::SetupGuideDialog(fs::path base_dir, StudioModel& model, StudioFrames studio, QWidget* parent)
    : QDialog(parent),
      base_dir_(std::move(base_dir)),
      model_(model),
      studio_(std::move(studio)),
      guide_(std::make_unique<SetupGuide>(base_dir_, model.regions())) {
    // Any answer but Yes counts as a refusal, closing the question box included. The function can
    // be replaced from outside, so save() and closeEvent() must go through it and not call
    // QMessageBox themselves.
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("確認"), question) == QMessageBox::Yes;
    };
    setWindowTitle(QStringLiteral("はじめての設定"));
    // A window of its own beside the studio, whose stream stays usable.
    setWindowFlag(Qt::Window);
    setModal(false);
    resize(1400, 860);
    // The widgets must exist before go_to(), which writes to the labels, the lists and the frame
    // view.
    build();
    go_to(0);
}

SetupGuideDialog::~SetupGuideDialog() = default;

// Creates the widgets first and connects their signals last. Filling the zoom box makes its first
// entry current, which emits a signal; with no handler connected yet, that does not reach a window
// still half built.
void SetupGuideDialog::build() {
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns, 1);

    step_list = new QListWidget(this);
    step_list->setObjectName(QStringLiteral("guide_step_list"));
    step_list->setFixedWidth(300);
    for (const GuideStepInfo& s : SetupGuide::steps()) step_list->addItem(qs(s.title));
    columns->addWidget(step_list);

    auto* centre = new QVBoxLayout;
    columns->addLayout(centre, 1);
    title_label = new QLabel(this);
    title_label->setObjectName(QStringLiteral("guide_title_label"));
    QFont big = title_label->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    title_label->setFont(big);
    centre->addWidget(title_label);
    instruction_label = new QLabel(this);
    instruction_label->setObjectName(QStringLiteral("guide_instruction_label"));
    instruction_label->setWordWrap(true);
    // As high as the longest step's text, so that the frame keeps its place
    // from step to step.
    instruction_label->setMinimumHeight(instruction_label->fontMetrics().height() * 4);
    instruction_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    centre->addWidget(instruction_label);

    auto* bar = new QHBoxLayout;
    // Filled here but placed in the layout only near the end of this method, in the row of buttons
    // below the frame. Its button already has the dialog as parent, so it is owned in the
    // meantime.
    tools_row = new QHBoxLayout;
    prepare_obs_button = new QPushButton(QStringLiteral("OBSを準備…"), this);
    prepare_obs_button->setObjectName(QStringLiteral("guide_prepare_obs_button"));
    prepare_obs_button->setToolTip(
        QStringLiteral("Wendrel が使うテキスト・画像ソースとシーンのうち、OBSにないものを作成します。"));
    tools_row->addWidget(prepare_obs_button);
    live_button = new QPushButton(QStringLiteral("OBSから取得"), this);
    live_button->setObjectName(QStringLiteral("guide_live_button"));
    live_button->setToolTip(QStringLiteral("OBS のゲーム画面をここに表示します。この画面になったら「このフレームを使う」を押します。"));
    use_frame_button = new QPushButton(QStringLiteral("このフレームを使う"), this);
    use_frame_button->setObjectName(QStringLiteral("guide_use_frame_button"));
    use_frame_button->setToolTip(QStringLiteral("スタジオに表示中のフレームを、このステップの画面として使います (OBSからの取得は一時停止します)。"));
    open_button = new QPushButton(QStringLiteral("画像を開く…"), this);
    open_button->setObjectName(QStringLiteral("guide_open_button"));
    plain_null_button = new QPushButton(QStringLiteral("無地で作る"), this);
    plain_null_button->setObjectName(QStringLiteral("guide_plain_null_button"));
    mirror_button = new QPushButton(QStringLiteral("左右反転で作る"), this);
    mirror_button->setObjectName(QStringLiteral("guide_mirror_button"));
    spacing_x_spin = new QSpinBox(this);
    spacing_x_spin->setObjectName(QStringLiteral("guide_spacing_x_spin"));
    spacing_y_spin = new QSpinBox(this);
    spacing_y_spin->setObjectName(QStringLiteral("guide_spacing_y_spin"));
    spacing_caption_ = new QLabel(QStringLiteral("間隔 横"), this);
    spacing_y_caption_ = new QLabel(QStringLiteral("縦"), this);
    for (QSpinBox* spin : {spacing_x_spin, spacing_y_spin}) {
        spin->setRange(-2000, 2000);
        spin->setSuffix(QStringLiteral(" px"));
        // Typing 120 then gives one change when Enter is pressed or the focus leaves, not one each
        // for 1, 12 and 120. Each change calls the guide as an edit, so the half-typed values must
        // not get through.
        spin->setKeyboardTracking(false);
    }
    bar->addWidget(live_button);
    bar->addWidget(use_frame_button);
    bar->addWidget(open_button);
    bar->addSpacing(16);
    bar->addWidget(plain_null_button);
    bar->addWidget(mirror_button);
    bar->addWidget(spacing_caption_);
    bar->addWidget(spacing_x_spin);
    bar->addWidget(spacing_y_caption_);
    bar->addWidget(spacing_y_spin);
    bar->addStretch(1);
    zoom_combo = new QComboBox(this);
    zoom_combo->setObjectName(QStringLiteral("guide_zoom_combo"));
    // The item data is the zoom factor, and 0 stands for fitting the whole frame in the area. The
    // handler below reads the data and not the text.
    zoom_combo->addItem(QStringLiteral("全体"), 0.0);
    zoom_combo->addItem(QStringLiteral("100%"), 1.0);
    zoom_combo->addItem(QStringLiteral("200%"), 2.0);
    zoom_combo->setToolTip(QStringLiteral("小さな目印は拡大して囲むと正確です。拡大すると、このステップの場所を表示します。"));
    bar->addWidget(new QLabel(QStringLiteral("表示"), this));
    bar->addWidget(zoom_combo);
    centre->addLayout(bar);

    frame_area = new QScrollArea(this);
    frame_area->setObjectName(QStringLiteral("guide_frame_area"));
    // Matches the first zoom entry (0, fitted), since the zoom handler does not run while the
    // window is being built.
    frame_area->setWidgetResizable(true);
    frame_area->setAlignment(Qt::AlignCenter);
    frame_area->setMinimumSize(640, 360);
    frame_view = new FrameView;
    frame_view->setObjectName(QStringLiteral("guide_frame_view"));
    // The scroll area takes ownership here, which is why the view is created without a parent.
    frame_area->setWidget(frame_view);
    centre->addWidget(frame_area, 1);
    message_label = new QLabel(this);
    message_label->setObjectName(QStringLiteral("guide_message_label"));
    message_label->setWordWrap(true);
    centre->addWidget(message_label);

    auto* side = new QVBoxLayout;
    columns->addLayout(side);
    auto* scores = new QGroupBox(QStringLiteral("テンプレートのスコア (画面ごと)"), this);
    auto* slayout = new QVBoxLayout(scores);
    score_list = new QListWidget(scores);
    score_list->setObjectName(QStringLiteral("guide_score_list"));
    score_list->setWordWrap(true);
    score_list->setResizeMode(QListView::Adjust);
    // Lines are wrapped for the width beside a scroll bar, which is always
    // there: one that came later would cut the wrapped lines short.
    score_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    keep_rows_fitted(score_list);
    slayout->addWidget(score_list);
    auto* health = new QGroupBox(QStringLiteral("ヘルスチェック (保存したときの表)"), this);
    auto* hlayout = new QVBoxLayout(health);
    health_list = new QListWidget(health);
    health_list->setObjectName(QStringLiteral("guide_health_list"));
    health_list->setWordWrap(true);
    health_list->setTextElideMode(Qt::ElideNone);
    health_list->setResizeMode(QListView::Adjust);
    health_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    keep_rows_fitted(health_list);
    hlayout->addWidget(health_list);
    scores->setFixedWidth(380);
    health->setFixedWidth(380);
    side->addWidget(scores, 1);
    side->addWidget(health, 2);

    auto* buttons = new QHBoxLayout;
    undo_button = new QPushButton(QStringLiteral("元に戻す"), this);
    undo_button->setObjectName(QStringLiteral("guide_undo_button"));
    back_button = new QPushButton(QStringLiteral("← 前へ"), this);
    back_button->setObjectName(QStringLiteral("guide_back_button"));
    next_button = new QPushButton(QStringLiteral("次へ →"), this);
    next_button->setObjectName(QStringLiteral("guide_next_button"));
    next_button->setDefault(true);
    save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setObjectName(QStringLiteral("guide_save_button"));
    cancel_button = new QPushButton(QStringLiteral("保存せずに閉じる"), this);
    cancel_button->setObjectName(QStringLiteral("guide_cancel_button"));
    buttons->addWidget(undo_button);
    // The tools sit below the frame, where the frame buttons of each step
    // leave them room (in the frame's row they widened the dialog).
    buttons->addSpacing(24);
    buttons->addLayout(tools_row);
    buttons->addStretch(1);
    buttons->addWidget(back_button);
    buttons->addWidget(next_button);
    buttons->addSpacing(24);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    outer->addLayout(buttons);

    // The list reports row -1 when it has no current row. Without the check of filling_,
    // show_step() selecting the row itself would call go_to() a second time.
    connect(step_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_ && row >= 0) go_to(static_cast<std::size_t>(row));
    });
    connect(use_frame_button, &QPushButton::clicked, this, [this] { use_studio_frame(); });
    connect(prepare_obs_button, &QPushButton::clicked, this, &SetupGuideDialog::prepare_obs_requested);
    // The callbacks may be unset, and calling an empty std::function throws, so each is tested
    // first. The hint is shown only if the studio reports being live right after the start was
    // asked for; otherwise the message stays as it was.
    connect(live_button, &QPushButton::clicked, this, [this] {
        if (studio_.start_live) studio_.start_live();
        if (studio_.live && studio_.live()) {
            show_message("OBSから取得しています。ゲームで" + guide_screen_label(guide_->current_info().screen) +
                             "になったら「このフレームを使う」を押してください。",
                         false);
        }
    });
    connect(zoom_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        const double zoom = zoom_combo->itemData(index).toDouble();
        // Resizing must be switched before the zoom is set: at 0 the area stretches the view to
        // its own size, while at 1.0 or 2.0 the view keeps its size and the area scrolls.
        // show_place() comes last because it measures in the zoomed view.
        frame_area->setWidgetResizable(zoom <= 0);
        frame_view->set_zoom(zoom);
        show_place();
    });
    connect(open_button, &QPushButton::clicked, this, [this] {
        // Passing an error code makes a folder that is missing or cannot be read count as no
        // directory instead of throwing, and the dialog then opens in the base directory.
        std::error_code looked;
        const fs::path folder =
            fs::is_directory(base_dir_ / "screenshot", looked) ? base_dir_ / "screenshot" : base_dir_;
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("画像を開く"), qs(path_to_utf8(folder)),
                                                          QStringLiteral("画像 (*.jpg *.jpeg *.png)"));
        // A cancelled dialog returns an empty name, and the step's frame then stays as it is.
        if (!file.isEmpty()) open_image_file(path_from_utf8(file.toStdString()));
    });
    connect(plain_null_button, &QPushButton::clicked, this, [this] { act([this] { return guide_->make_plain_null(); }); });
    connect(mirror_button, &QPushButton::clicked, this, [this] { act([this] { return guide_->mirror_result(); }); });
    for (QSpinBox* spin : {spacing_x_spin, spacing_y_spin}) {
        // Both values are sent whichever box changed. While refresh() fills the boxes one after
        // the other, the first change would pair a new horizontal value with the old vertical one,
        // so changes made under filling_ are dropped.
        connect(spin, &QSpinBox::valueChanged, this, [this] {
            if (filling_) return;
            act([this] { return guide_->set_slot_spacing({spacing_x_spin->value(), spacing_y_spin->value()}); });
        });
    }
    connect(frame_view, &FrameView::region_released, this,
            [this](const QString& name, const Coordinate& c) { drawn(name.toStdString(), c); });
    connect(frame_view, &FrameView::region_clicked, this, [this](const QString& name) {
        // Only the slots of the step of the other slots are chosen by a click.
        if (guide_->current_info().step != GuideStep::other_slots) {
            // Whatever region was clicked, the view's selection goes back to the step's target, so
            // a click cannot leave it on a region the step does not draw.
            frame_view->set_selected(step_target());
            return;
        }
        const std::string n = name.toStdString();
        // Names such as banme3 or pokecrop5 become the chosen slot. Any other name leaves the
        // earlier choice standing, and the line below selects that one again in the view.
        if (n.starts_with("banme") || n.starts_with("pokecrop")) slot_selected_ = n;
        frame_view->set_selected(step_target());
    });
    connect(undo_button, &QPushButton::clicked, this, [this] {
        if (guide_->undo()) {
            // The rectangle belongs to the edit that was just taken back, so it must not stay on
            // the frame. It is dropped before refresh(), which draws it.
            mark_.reset();
            refresh();
            show_message("ひとつ前に戻しました。", false);
        }
    });
    connect(back_button, &QPushButton::clicked, this, [this] {
        // Step 0 has no step before it. The check stands here as well as in the button's enabled
        // state, so that no index below 0 is formed.
        if (guide_->current() > 0) go_to(guide_->current() - 1);
    });
    connect(next_button, &QPushButton::clicked, this, [this] {
        if (guide_->current() + 1 < SetupGuide::steps().size()) go_to(guide_->current() + 1);
    });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
}

// The order of the tests matters. The step of the other slots answers with the clicked slot; a
// step that cuts templates, and the loss banner, answer with the mark even if they list regions
// too; the others answer with their first region. The result is empty when a step has none of
// these, and it may name a region that has not been drawn yet.
std::string SetupGuideDialog::step_target() const {
    const GuideStepInfo& s = guide_->current_info();
    if (s.step == GuideStep::other_slots) return slot_selected_;
    const bool cut_step = !s.templates.empty() || s.step == GuideStep::loss_banner;
    if (cut_step) return mark_name;
    return s.regions.empty() ? std::string() : s.regions.front();
}

// The mark and the chosen slot are reset before show_step(), because painting the frame reads
// both. show_place() follows it, as it scrolls within the frame just set. The message is replaced
// on every move: a step without a frame asks for one, and any other clears the text left by the
// step before.
void SetupGuideDialog::go_to(std::size_t step) {
    guide_->go_to(step);
    mark_.reset();
    slot_selected_ = "pokecrop6";
    show_step();
    show_place();
    show_message(guide_->step_frame().empty()
                     ? "このステップには" + guide_screen_label(guide_->current_info().screen) +
                           "のフレームが必要です。「OBSから取得」でゲームのその画面を表示して「このフレームを使う」を押すか、"
                           "画像を開いてください。"
                     : std::string(),
                 false);
}

// Sets what depends on the step alone, such as its texts and which tools are visible, then leaves
// to refresh() what an edit within the step can change.
void SetupGuideDialog::show_step() {
    const GuideStepInfo& s = guide_->current_info();
    filling_ = true;
    step_list->setCurrentRow(static_cast<int>(guide_->current()));
    // filling_ is a plain flag and not a counter, so it must be cleared before refresh(), which
    // sets and clears it again for the spacing boxes.
    filling_ = false;
    title_label->setText(qs(s.title) + QStringLiteral("  (%1/%2)").arg(guide_->current() + 1).arg(SetupGuide::steps().size()));
    instruction_label->setText(qs(s.instruction));
    plain_null_button->setVisible(s.step == GuideStep::null_picture);
    mirror_button->setVisible(s.step == GuideStep::loss_banner || s.step == GuideStep::win_banner);
    const bool slots = s.step == GuideStep::other_slots;
    for (QWidget* w : {static_cast<QWidget*>(spacing_x_spin), static_cast<QWidget*>(spacing_y_spin),
                       static_cast<QWidget*>(spacing_caption_), static_cast<QWidget*>(spacing_y_caption_)})
        w->setVisible(slots);
    back_button->setEnabled(guide_->current() > 0);
    // The last step is drawn on no frame of its own.
    use_frame_button->setVisible(s.step != GuideStep::finish);
    open_button->setVisible(s.step != GuideStep::finish);
    refresh();
}

// Paints again whatever an edit, an undo or a new frame can change. It leaves the message alone,
// so callers can show theirs afterwards, and it does not change the step.
void SetupGuideDialog::refresh() {
    const GuideStepInfo& s = guide_->current_info();
    const bool last = guide_->current() + 1 >= SetupGuide::steps().size();
    next_button->setEnabled(!last);
    // A step not yet done offers to be skipped, and the button works the same either way. On the
    // last step it keeps the plain text, since it is disabled there and nothing is left to skip.
    next_button->setText(guide_->step_done(guide_->current()) || last ? QStringLiteral("次へ →")
                                                                       : QStringLiteral("スキップ →"));
    undo_button->setEnabled(guide_->can_undo());
    cancel_button->setText(guide_->has_unsaved_edits() ? QStringLiteral("保存せずに閉じる") : QStringLiteral("閉じる"));
    for (std::size_t i = 0; i < SetupGuide::steps().size(); ++i) {
        // The list was filled from the same steps() in build(), so row i exists for each step. A
        // step not done gets blanks in place of the check mark, so that the titles stay roughly in
        // line.
        QListWidgetItem* item = step_list->item(static_cast<int>(i));
        item->setText((guide_->step_done(i) ? QStringLiteral("✓ ") : QStringLiteral("　 ")) +
                      qs(SetupGuide::steps()[i].title));
    }
    if (s.step == GuideStep::other_slots) {
        filling_ = true;
        const cv::Point spacing = guide_->slot_spacing();
        spacing_x_spin->setValue(spacing.x);
        spacing_y_spin->setValue(spacing.y);
        filling_ = false;
    }
    show_frame();
    show_scores();
    // Called here and not in show_scores(), because that method returns early on several paths and
    // the rows need fitting after each of them.
    fit_rows(score_list);
    show_health();
}

// Works on a copy of the guide's regions, so that the mark can be shown under its own name without
// entering the table that is saved. With no frame the copy is empty and the mark is left out too.
void SetupGuideDialog::show_frame() {
    const cv::Mat& f = guide_->step_frame();
    frame_view->set_frame(f.empty() ? QImage() : bgr_to_qimage(f));
    // Without its screen's frame, the regions would stand on nothing.
    RegionTable drawn = f.empty() ? RegionTable{} : guide_->regions();
    if (mark_ && !f.empty()) drawn[mark_name] = *mark_;
    frame_view->set_regions(drawn);
    frame_view->set_selected(step_target());
}

// Tries the names in order and scrolls to the first one that has a rectangle; the later ones are
// fallbacks. If none is drawn yet, the scroll position stays where it is. A fitted frame (zoom 0)
// shows whole and has nothing to scroll.
void SetupGuideDialog::show_place() {
    if (frame_view->zoom() <= 0) return;
    // The step's place, where it has one already: its region, or the slot 1
    // that the other slots follow, or for a number the number boxes.
    const GuideStepInfo& s = guide_->current_info();
    std::vector<std::string> names = s.regions;
    names.push_back(mark_name);
    if (s.step == GuideStep::other_slots) names.insert(names.end(), {"pokecrop1", "banme1"});
    // A number may sit in any of the slots, so the region of the first slot stands in for them.
    for (const GuideStep pick : {GuideStep::pick1, GuideStep::pick2, GuideStep::pick3, GuideStep::pick4})
        if (s.step == pick) names.push_back(tick_tests().picks[0][0].region);
    RegionTable drawn = guide_->regions();
    if (mark_) drawn[mark_name] = *mark_;
    for (const std::string& name : names) {
        const auto it = drawn.find(name);
        if (it == drawn.end()) continue;
        // The middle is worked out in frame pixels and then mapped to the zoomed view. Left 100
        // and right 301 give 200.5; dividing by 2.0 keeps the half.
        const QPointF centre = frame_view->to_widget(
            QPointF((it->second.left + it->second.right) / 2.0, (it->second.top + it->second.bottom) / 2.0));
        // Margins of half the viewport on both axes bring the point to the middle of the area, as
        // far as the scroll range allows.
        frame_area->ensureVisible(static_cast<int>(centre.x()), static_cast<int>(centre.y()),
                                  frame_area->viewport()->width() / 2, frame_area->viewport()->height() / 2);
        return;
    }
}

// Shows one of three things: on the last step a summary of what saving writes, without scores a
// line saying why there are none, and otherwise a bold heading per test with a line per screen
// below it.
void SetupGuideDialog::show_scores() {
    score_list->clear();
    const std::vector<SetupGuide::ScreenScore> scores = guide_->scores();
    if (guide_->current_info().step == GuideStep::finish) {
        // What 保存 will write.
        QStringList templates;
        for (const auto& [name, bytes] : guide_->new_templates()) templates << qs(name);
        int changed = 0;
        // Counts regions that are new or differ from the saved table. With A and B saved, and the
        // guide holding a moved A and a new C, the count is 2: the loop runs over the guide's
        // regions, so a B missing there is not counted.
        for (const auto& [name, c] : guide_->regions()) {
            const auto before = model_.saved_regions().find(name);
            if (before == model_.saved_regions().end() || before->second != c) ++changed;
        }
        score_list->addItem(QStringLiteral("保存すると書き込むもの:"));
        score_list->addItem(QStringLiteral("　image/: ") +
                            (templates.isEmpty() ? QStringLiteral("なし") : templates.join(QStringLiteral("、"))));
        score_list->addItem(QStringLiteral("　coordinate.json: 新しいか変わった領域 %1 件").arg(changed));
        return;
    }
    if (scores.empty()) {
        const GuideStepInfo& step = guide_->current_info();
        if (step.step == GuideStep::null_picture) {
            score_list->addItem(QStringLiteral("null.jpg は探される目印ではなく、まだ何も選んでいないときに選出画像の"
                                               "代わりに出す画像です。スコアはありません。"));
        } else if (step.templates.empty()) {
            score_list->addItem(QStringLiteral("このステップで作るテンプレートはありません。"));
        } else {
            score_list->addItem(QStringLiteral("フレームを用意して目印を囲むと、ここに画面ごとのスコアが出ます。"));
        }
        return;
    }
    // A heading is added whenever the test differs from that of the line before. This relies on
    // the scores of one test following each other; mixed ones would repeat their headings.
    const TemplateTest* shown = nullptr;
    for (const SetupGuide::ScreenScore& s : scores) {
        if (s.test != shown) {
            shown = s.test;
            // A pick number counts in whichever slot scores best.
            const TickTests& t = tick_tests();
            const bool pick = t.is_pick_test(*s.test);
            // The tests of the numbers form a table of numbers by slots, so the offset from its
            // first element gives the number. With six slots, offset 13 gives 13 / 6 = 2, plus 1,
            // hence number 3. The subtraction is valid only inside that table, which is why
            // is_pick_test() is asked first.
            const auto number = pick ? (s.test - &t.picks[0][0]) / static_cast<std::ptrdiff_t>(t.picks[0].size()) + 1 : 0;
            const QString label =
                pick ? QStringLiteral("数字「%1」").arg(number) : qs(StudioModel::test_label(*s.test));
            const QString where = pick ? QStringLiteral("banme1～6 のいちばん高い枠") : qs(s.test->region);
            auto* head = new QListWidgetItem(label + QStringLiteral(" (") + qs(s.test->templ) + QStringLiteral(" / ") +
                                             where + QStringLiteral(")"));
            QFont bold = head->font();
            bold.setBold(true);
            head->setFont(bold);
            score_list->addItem(head);
        }
        QString line = QStringLiteral("　") + qs(guide_screen_label(s.screen)) + QStringLiteral(": ");
        bool wrong = false;
        if (!s.score) {
            line += QStringLiteral("—");
        } else {
            // A score equal to the threshold counts as found. With a threshold of 0.8, a score of
            // 0.812 on a screen that should not show the mark is found but not expected, so the
            // line turns red. A screen without a score gets a dash and is not judged.
            const bool found = *s.score >= s.test->threshold;
            line += score_text(*s.score) + (found ? QStringLiteral(" 見つかる") : QStringLiteral(" 見つからない"));
            wrong = found != s.expected;
            if (wrong) line += s.expected ? QStringLiteral(" (見つかるべき画面です)") : QStringLiteral(" (見つかってはいけない画面です)");
        }
        auto* item = new QListWidgetItem(line);
        if (wrong) item->setForeground(kWrong);
        score_list->addItem(item);
    }
}

// Shows the guide's health lines, each in full as a tooltip too, or a single line saying that
// nothing was found. The rows are fitted last, once their texts are in place.
void SetupGuideDialog::show_health() {
    health_list->clear();
    const std::vector<std::string> lines = guide_->health();
    if (lines.empty()) health_list->addItem(QStringLiteral("問題は見つかりません。"));
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(qs(line));
        item->setToolTip(qs(line));
        health_list->addItem(item);
    }
    fit_rows(health_list);
}

// Runs one edit of the guide and shows the text it returns. refresh() also runs after a failure,
// so that the spacing boxes go back to the values the guide really holds. A GuideRefused is an
// answer to the user and is not logged, while any other exception is; its handler must come first,
// as the second one catches everything.
void SetupGuideDialog::act(const std::function<std::string()>& action) {
    try {
        const std::string done = action();
        refresh();
        show_message(done, false);
    } catch (const GuideRefused& e) {
        refresh();
        show_message(e.what(), true);
    } catch (...) {
        error_line("WendrelStudio: " + console_message(std::current_exception()));
        refresh();
        show_message(user_message(std::current_exception()), true);
    }
}

// The mark is kept before the edit runs, so that the refresh inside act() shows it, and it stays
// visible when the guide refuses the cut. The name is passed on only in the step of the other
// slots; elsewhere the guide gets an empty name with the rectangle.
void SetupGuideDialog::drawn(const std::string& name, const Coordinate& c) {
    const GuideStepInfo& s = guide_->current_info();
    if (name == mark_name) mark_ = c;
    act([this, c, name, step = s.step] {
        return guide_->draw(c, step == GuideStep::other_slots ? name : std::string());
    });
}

// A preview in the view only: the guide's own frame does not change until use_studio_frame(), and
// the next refresh() puts the step's frame back. Frames that arrive while the studio is not live
// are ignored.
void SetupGuideDialog::studio_frame_changed() {
    if (!studio_.live || !studio_.live() || !studio_.frame) return;
    const cv::Mat f = studio_.frame();
    if (f.empty()) return;
    // Shown with the step's regions, as they would be drawn on it.
    frame_view->set_frame(bgr_to_qimage(f));
    frame_view->set_regions(guide_->regions());
    // Nothing is selected on the preview, and the mark is left out too, since it was drawn on
    // another frame.
    frame_view->set_selected({});
}

void SetupGuideDialog::use_studio_frame() {
    // The stream is paused before the frame is read, so that the frame taken is the one the studio
    // stops at.
    if (studio_.live && studio_.live() && studio_.pause) studio_.pause();
    cv::Mat f = studio_.frame ? studio_.frame() : cv::Mat();
    if (f.empty()) {
        show_message("フレームがありません。「OBSから取得」でゲームのこの画面を表示するか、「画像を開く…」を押してください。", true);
        return;
    }
    // The frame is stored under the screen and not under the step. The mark is dropped next,
    // because it was drawn on the frame just replaced.
    guide_->set_frame(guide_->current_info().screen, std::move(f));
    mark_.reset();
    refresh();
    show_message(guide_screen_label(guide_->current_info().screen) + "のフレームにしました。", false);
}

// Reading, decoding and handing over share one try block, so a file that cannot be read or decoded
// leaves the earlier frame and the mark in place. The user sees just the file's name, and the
// cause goes to the log.
bool SetupGuideDialog::open_image_file(const fs::path& path) {
    try {
        cv::Mat f = decode_image_bytes(real_file_ops().read_file(path));
        guide_->set_frame(guide_->current_info().screen, std::move(f));
    } catch (const std::exception& e) {
        error_line("WendrelStudio: " + std::string(e.what()));
        show_message("ファイル「" + path_to_utf8(path.filename()) + "」を画像として開けません。", true);
        return false;
    }
    mark_.reset();
    refresh();
    show_message("「" + path_to_utf8(path.filename()) + "」を" + guide_screen_label(guide_->current_info().screen) +
                     "のフレームにしました。",
                 false);
    return true;
}

bool SetupGuideDialog::save() {
    const std::vector<std::string> problems = guide_->health();
    // Without problems nothing is asked. The question names the count and the first problem; the
    // count is filled in first, so that a percent sign with a digit in the problem's text is not
    // taken for a place marker.
    if (!problems.empty() &&
        !confirm(QStringLiteral("ヘルスチェックに問題が %1 件残っています (最初: %2)。このまま保存しますか？")
                     .arg(problems.size())
                     .arg(qs(problems.front())))) {
        return false;
    }
    try {
        guide_->save(model_);
    } catch (...) {
        error_line("WendrelStudio: " + console_message(std::current_exception()));
        refresh();
        show_message(user_message(std::current_exception()), true);
        return false;
    }
    refresh();
    show_message("coordinate.json と image/ のテンプレートを保存しました。Wendrel は次の起動から新しい設定を使います。",
                 false);
    // Emitted last, after the files are written and the window is painted again, as its receivers
    // read the files anew. A refused or failed save returns earlier and does not emit it.
    Q_EMIT saved();
    return true;
}

// An empty style sheet brings back the normal look after an error, and an empty text clears the
// line.
void SetupGuideDialog::show_message(const std::string& text, bool error) {
    message_label->setText(qs(text));
    message_label->setStyleSheet(error ? QStringLiteral("QLabel { color: #c62828; font-weight: bold; }") : QString());
}

// Without unsaved edits the window closes unasked; ignoring the event keeps it open. The base
// class's handler is not called, because it would call reject(), which comes back here through
// close().
void SetupGuideDialog::closeEvent(QCloseEvent* event) {
    if (guide_->has_unsaved_edits() && !confirm(QStringLiteral("はじめての設定を保存せずに閉じますか？ ここまでの設定は書き込まれません。"))) {
        event->ignore();
        return;
    }
    event->accept();
}

void SetupGuideDialog::reject() {
    // Escape closes as the window's close button does: asked first.
    close();
}

}  // namespace wendrel
