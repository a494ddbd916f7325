#include "studio/studio_window.h"

#include "infrastructure/obs/obs_setup.h"
#include "infrastructure/recognition/image_match.h"
#include "studio/frame_view.h"
#include "studio/list_rows.h"
#include "studio/score_table.h"
#include "studio/setup_guide_dialog.h"
#include "infrastructure/recognition/run_inputs.h"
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
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QItemSelectionModel>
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

namespace {

const char* template_state_text(TemplateState state) {
    switch (state) {
        case TemplateState::ok: return "OK";
        case TemplateState::missing: return "見つかりません";
        case TemplateState::unreadable: return "読めません";
        case TemplateState::flat: return "一色のみ (見つかりません)";
    }
    return "";
}

struct ZoomStep {
    const char* text;
    double zoom;
};
constexpr ZoomStep kZooms[] = {{"全体", 0}, {"50%", 0.5}, {"100%", 1}, {"200%", 2}, {"400%", 4}};

// The state the dry tick starts from as the first choice: the one the frame
// suggests (no value).
constexpr int kInferredState = -1;
constexpr ScreenState kStates[] = {ScreenState::OTHER, ScreenState::SELECT, ScreenState::BEFOREBATTLE,
                                   ScreenState::BATTLE};

}  // namespace

StudioWindow::StudioWindow(fs::path base_dir, ConfigFields settings, WorkerLoop& loop,
                           LiveFrames::ObsFactory obs_factory, QWidget* parent)
    : QWidget(parent), base_dir_(std::move(base_dir)), settings_(std::move(settings)), loop_(loop),
      obs_factory_(obs_factory) {
    model = std::make_unique<StudioModel>(base_dir_);
    live = std::make_unique<LiveFrames>(loop_, std::move(obs_factory));
    scorer = std::make_unique<StudioScorer>(base_dir_,
                                            [this](StudioScorer::Result result) { result_ready(std::move(result)); });

    confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("確認"), question) == QMessageBox::Yes;
    };

    // The mark shows while regions are edited and not saved.
    setWindowTitle(QStringLiteral("Wendrel Studio[*]"));
    resize(1280, 800);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* vertical = new QSplitter(Qt::Vertical, this);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
    horizontal->addWidget(build_frame_panel());
    horizontal->addWidget(build_side_panel());
    horizontal->setStretchFactor(0, 1);
    horizontal->setStretchFactor(1, 0);
    vertical->addWidget(horizontal);
    vertical->addWidget(build_score_panel());
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 2);
    // The frame keeps its 16:9 share; the score table gets the rest.
    vertical->setSizes({500, 260});
    outer->addWidget(vertical, 1);
    message_label = new QLabel(this);
    message_label->setObjectName(QStringLiteral("message_label"));
    message_label->setWordWrap(true);
    outer->addWidget(message_label);

    auto* undo_shortcut = new QShortcut(QKeySequence::Undo, this);
    connect(undo_shortcut, &QShortcut::activated, this, [this] { undo(); });

    post_to_ui(*this, [this] { take_result(); });
    asked_regions_ = model->regions();
    model->from.reset();  // the first choice of from_combo
    note_asked(scorer->set_from(model->from));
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
    live->stop();
    loop_.stop();
    scorer.reset();
}

void StudioWindow::closeEvent(QCloseEvent* event) {
    if (model && model->modified()) {
        switch (ask_on_close ? ask_on_close() : ask_unsaved_close()) {
            case CloseAnswer::save:
                save_regions();
                if (model->modified()) {  // the save failed: its message shows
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

// ---------------------------------------------------------------- widgets

QWidget* StudioWindow::build_frame_panel() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    setup_button = new QPushButton(QStringLiteral("はじめての設定"), panel);
    setup_button->setObjectName(QStringLiteral("setup_button"));
    setup_button->setToolTip(QStringLiteral("選出画面・対戦画面・結果画面の順に、領域とテンプレートを一つずつ作ります。"));
    live_button = new QPushButton(QStringLiteral("OBSから取得"), panel);
    live_button->setObjectName(QStringLiteral("live_button"));
    prepare_obs_button = new QPushButton(QStringLiteral("OBSを準備…"), panel);
    prepare_obs_button->setObjectName(QStringLiteral("prepare_obs_button"));
    prepare_obs_button->setToolTip(QStringLiteral("Wendrel が使うテキスト・画像ソースとシーンのうち、OBSにないものを作成します。"));
    obs_preparer = new ObsPreparer(*this, loop_, obs_factory_, base_dir_, [this] { return settings_; }, "WendrelStudio: ");
    connect(obs_preparer, &ObsPreparer::busy_changed, prepare_obs_button,
            [this](bool busy) { prepare_obs_button->setEnabled(!busy); });
    pause_button = new QPushButton(QStringLiteral("一時停止"), panel);
    pause_button->setObjectName(QStringLiteral("pause_button"));
    pause_button->setEnabled(false);
    open_button = new QPushButton(QStringLiteral("画像を開く…"), panel);
    open_button->setObjectName(QStringLiteral("open_button"));
    zoom_combo = new QComboBox(panel);
    zoom_combo->setObjectName(QStringLiteral("zoom_combo"));
    for (const ZoomStep& z : kZooms) zoom_combo->addItem(QString::fromUtf8(z.text), z.zoom);
    zoom_region_button = new QPushButton(QStringLiteral("選んだ領域へ"), panel);
    zoom_region_button->setObjectName(QStringLiteral("zoom_region_button"));
    zoom_region_button->setToolTip(QStringLiteral("選んだ領域が見えるように拡大します。"));
    live_label = new QLabel(panel);
    live_label->setObjectName(QStringLiteral("live_label"));
    position_label = new QLabel(panel);
    position_label->setObjectName(QStringLiteral("position_label"));
    position_label->setMinimumWidth(130);
    bar->addWidget(setup_button);
    bar->addWidget(live_button);
    bar->addWidget(prepare_obs_button);
    bar->addWidget(pause_button);
    bar->addWidget(open_button);
    bar->addWidget(new QLabel(QStringLiteral("表示"), panel));
    bar->addWidget(zoom_combo);
    bar->addWidget(zoom_region_button);
    bar->addStretch(1);
    bar->addWidget(live_label);
    bar->addWidget(position_label);
    layout->addLayout(bar);

    frame_area = new QScrollArea(panel);
    frame_area->setObjectName(QStringLiteral("frame_area"));
    frame_area->setWidgetResizable(true);
    frame_area->setAlignment(Qt::AlignCenter);
    frame_view = new FrameView;
    frame_view->setObjectName(QStringLiteral("frame_view"));
    frame_area->setWidget(frame_view);
    layout->addWidget(frame_area, 1);

    connect(setup_button, &QPushButton::clicked, this, [this] { open_setup_guide(); });
    connect(live_button, &QPushButton::clicked, this, [this] { start_live(); });
    connect(prepare_obs_button, &QPushButton::clicked, this, [this] { obs_preparer->start(); });
    connect(pause_button, &QPushButton::clicked, this, [this] { toggle_pause(); });
    connect(open_button, &QPushButton::clicked, this, [this] {
        // The program's snapshots, once it has written some.
        std::error_code looked;
        const fs::path folder = fs::is_directory(base_dir_ / "screenshot", looked) ? base_dir_ / "screenshot" : base_dir_;
        const QString start = qs(path_to_utf8(folder));
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("画像を開く"), start,
                                                          QStringLiteral("画像 (*.jpg *.jpeg *.png)"));
        if (!file.isEmpty()) open_image_file(path_from_utf8(file.toStdString()));
    });
    connect(zoom_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        const double zoom = zoom_combo->itemData(index).toDouble();
        frame_area->setWidgetResizable(zoom <= 0);
        frame_view->set_zoom(zoom);
    });
    connect(zoom_region_button, &QPushButton::clicked, this, [this] { zoom_to_selected(); });
    connect(frame_view, &FrameView::pointer_moved, this, [this](QPoint px, bool inside) {
        position_label->setText(inside ? QStringLiteral("x %1, y %2").arg(px.x()).arg(px.y()) : QString());
    });
    connect(frame_view, &FrameView::drawn_size_changed, this, [this](QSize size) {
        drawn_width_ = size.width();
        drawn_height_ = size.height();
    });
    connect(frame_view, &FrameView::region_clicked, this,
            [this](const QString& name) { select_region(name.toStdString()); });
    connect(frame_view, &FrameView::region_dragged, this,
            [this](const QString&, const Coordinate& c) { show_numbers(c); });
    connect(frame_view, &FrameView::region_released, this, [this](const QString& name, const Coordinate& c) {
        if (name == QString::fromUtf8(cut_frame_name)) {
            cut_frame_ = c;
            refresh_regions();
            return;
        }
        model->set_region(name.toStdString(), c);
        refresh_regions();
        regions_changed();
    });
    return panel;
}

QWidget* StudioWindow::build_side_panel() {
    auto* panel = new QWidget(this);
    panel->setMinimumWidth(330);
    panel->setMaximumWidth(420);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(build_region_box(panel));
    layout->addWidget(build_template_box(panel));
    layout->addWidget(build_health_box(panel), 1);
    return panel;
}

QWidget* StudioWindow::build_region_box(QWidget* panel) {
    auto* regions = new QGroupBox(QStringLiteral("領域"), panel);
    auto* grid = new QGridLayout(regions);
    region_combo = new QComboBox(regions);
    region_combo->setObjectName(QStringLiteral("region_combo"));
    region_combo->setEditable(true);
    region_combo->setInsertPolicy(QComboBox::NoInsert);
    region_combo->setToolTip(QStringLiteral("選んだ領域は枠や内側をドラッグして動かせます。枠の外をドラッグすると描き直します。"
                                            "新しい名前を入力してから描くと、新しい領域になります。"
                                            "〔切り出し枠〕はテンプレートを切り出すためだけの枠で、保存されません。"));
    grid->addWidget(new QLabel(QStringLiteral("名前"), regions), 0, 0);
    grid->addWidget(region_combo, 0, 1, 1, 3);
    add_number_fields(regions, grid);
    grid->addLayout(build_region_buttons(regions), 3, 0, 1, 4);
    grid->addLayout(build_file_buttons(regions), 4, 0, 1, 4);
    region_hint_label = new QLabel(regions);
    region_hint_label->setObjectName(QStringLiteral("region_hint_label"));
    region_hint_label->setWordWrap(true);
    grid->addWidget(region_hint_label, 5, 0, 1, 4);

    connect(region_combo, &QComboBox::currentTextChanged, this, [this](QString text) {
        if (filling_) return;
        const QString unset = QStringLiteral(" (未設定)");
        if (text.endsWith(unset)) text.chop(unset.size());
        select_region(text.trimmed().toStdString());
    });
    return regions;
}

void StudioWindow::add_number_fields(QWidget* box, QGridLayout* grid) {
    struct Spin {
        QSpinBox*& spin;
        const char* name;
        const char* caption;
        int row;
        int column;
    };
    const Spin spins[] = {{top_spin, "top_spin", "上端", 1, 0},
                          {bottom_spin, "bottom_spin", "下端", 1, 2},
                          {left_spin, "left_spin", "左端", 2, 0},
                          {right_spin, "right_spin", "右端", 2, 2}};
    for (const Spin& s : spins) {
        s.spin = new QSpinBox(box);
        s.spin->setObjectName(QString::fromUtf8(s.name));
        s.spin->setRange(-100000, 100000);
        s.spin->setKeyboardTracking(false);
        grid->addWidget(new QLabel(QString::fromUtf8(s.caption), box), s.row, s.column);
        grid->addWidget(s.spin, s.row, s.column + 1);
        connect(s.spin, &QSpinBox::valueChanged, this, [this] { typed_numbers(); });
    }
}

QLayout* StudioWindow::build_region_buttons(QWidget* box) {
    auto* buttons = new QHBoxLayout;
    undo_button = new QPushButton(QStringLiteral("元に戻す"), box);
    undo_button->setObjectName(QStringLiteral("undo_button"));
    delete_button = new QPushButton(QStringLiteral("削除"), box);
    delete_button->setObjectName(QStringLiteral("delete_button"));
    delete_button->setToolTip(QStringLiteral("選んだ領域を表から消します (元に戻せます)。"));
    save_button = new QPushButton(QStringLiteral("保存"), box);
    save_button->setObjectName(QStringLiteral("save_button"));
    buttons->addWidget(undo_button);
    buttons->addWidget(delete_button);
    buttons->addWidget(save_button);
    connect(undo_button, &QPushButton::clicked, this, [this] { undo(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_selected_region(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save_regions(); });
    return buttons;
}

QLayout* StudioWindow::build_file_buttons(QWidget* box) {
    auto* file_buttons = new QHBoxLayout;
    discard_button = new QPushButton(QStringLiteral("変更を破棄"), box);
    discard_button->setObjectName(QStringLiteral("discard_button"));
    discard_button->setToolTip(QStringLiteral("保存していない変更を捨て、保存した領域に戻します (元に戻せます)。"));
    reload_button = new QPushButton(QStringLiteral("再読み込み"), box);
    reload_button->setObjectName(QStringLiteral("reload_button"));
    reload_button->setToolTip(QStringLiteral("coordinate.json と image/ を読み直します (元に戻せます)。"));
    file_buttons->addWidget(discard_button);
    file_buttons->addWidget(reload_button);
    connect(discard_button, &QPushButton::clicked, this, [this] { discard_changes(); });
    connect(reload_button, &QPushButton::clicked, this, [this] { reload_files(); });
    return file_buttons;
}

QWidget* StudioWindow::build_template_box(QWidget* panel) {
    auto* templates = new QGroupBox(QStringLiteral("テンプレート"), panel);
    auto* tlayout = new QVBoxLayout(templates);
    auto* cut_row = new QHBoxLayout;
    template_combo = new QComboBox(templates);
    template_combo->setObjectName(QStringLiteral("template_combo"));
    for (const std::string& name : StudioModel::run_template_names()) {
        template_combo->addItem(qs(name));
        if (const RunInput* input = find_run_input(RunInputKind::template_file, name))
            template_combo->setItemData(template_combo->count() - 1, qs(input->description), Qt::ToolTipRole);
    }
    cut_button = new QPushButton(QStringLiteral("選んだ領域を切り出す"), templates);
    cut_button->setObjectName(QStringLiteral("cut_button"));
    cut_button->setToolTip(QStringLiteral("一時停止中のフレームから、選んだ領域を image/ に保存します。"));
    plain_button = new QPushButton(QStringLiteral("無地で作る"), templates);
    plain_button->setObjectName(QStringLiteral("plain_button"));
    plain_button->setToolTip(QStringLiteral("選んだテンプレートを、決まった大きさの無地の画像として image/ に保存します (null.jpg)。"));
    cut_row->addWidget(template_combo, 1);
    cut_row->addWidget(cut_button);
    cut_row->addWidget(plain_button);
    tlayout->addLayout(cut_row);
    template_list = new QListWidget(templates);
    template_list->setObjectName(QStringLiteral("template_list"));
    template_list->setMaximumHeight(template_list->fontMetrics().height() * 8);
    tlayout->addWidget(template_list);
    connect(cut_button, &QPushButton::clicked, this, [this] { cut_selected_template(); });
    connect(plain_button, &QPushButton::clicked, this, [this] { make_plain_template(); });
    const auto plain_allowed = [this](const QString& name) {
        const RunInput* input = find_run_input(RunInputKind::template_file, name.toStdString());
        plain_button->setEnabled(input != nullptr && input->fixed_width.has_value());
    };
    connect(template_combo, &QComboBox::currentTextChanged, this, plain_allowed);
    plain_allowed(template_combo->currentText());
    return templates;
}

QWidget* StudioWindow::build_health_box(QWidget* panel) {
    auto* health = new QGroupBox(QStringLiteral("ヘルスチェック"), panel);
    auto* hlayout = new QVBoxLayout(health);
    health_list = new QListWidget(health);
    health_list->setObjectName(QStringLiteral("health_list"));
    // Lines are shown whole: wrapped, and in full as a tooltip.
    health_list->setWordWrap(true);
    health_list->setResizeMode(QListView::Adjust);
    health_list->setTextElideMode(Qt::ElideNone);
    keep_rows_fitted(health_list);
    hlayout->addWidget(health_list);
    return health;
}

QWidget* StudioWindow::build_score_panel() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tick_row = new QHBoxLayout;
    auto* from_caption = new QLabel(QStringLiteral("直前の画面"), panel);
    from_caption->setToolTip(QStringLiteral("このフレームの前に認識していた画面です。右に、このフレームで認識がどう進むかを示します。"));
    tick_row->addWidget(from_caption);
    from_combo = new QComboBox(panel);
    from_combo->setObjectName(QStringLiteral("from_combo"));
    from_combo->addItem(QStringLiteral("自動 (フレームから)"), kInferredState);
    from_combo->setItemData(0, QStringLiteral("結果画面なら対戦中、それ以外はその他の画面から、1ティックを試します。"),
                            Qt::ToolTipRole);
    for (const ScreenState s : kStates) from_combo->addItem(qs(state_label(s)), static_cast<int>(s));
    tick_row->addWidget(from_combo);
    dry_label = new QLabel(panel);
    dry_label->setObjectName(QStringLiteral("dry_label"));
    QFont bold = dry_label->font();
    bold.setBold(true);
    dry_label->setFont(bold);
    tick_row->addWidget(dry_label, 1);
    adjust_button = new QPushButton(QStringLiteral("自動調整"), panel);
    adjust_button->setObjectName(QStringLiteral("adjust_button"));
    adjust_button->setToolTip(QStringLiteral(
        "テンプレートが領域の近くに見つかるとき、その場所へ領域を動かします (大きさはそのまま、元に戻せます)。"
        "表で行を選ぶとそのテストの領域だけ、選ばなければ提案のあるすべての領域を動かします。"
        "提案は一時停止中のフレームか開いた画像で、枠の形で示します。"));
    tick_row->addWidget(adjust_button);
    layout->addLayout(tick_row);

    score_table = new QTableView(panel);
    score_table->setObjectName(QStringLiteral("score_table"));
    score_rows_ = new ScoreTableModel(score_table);
    score_table->setModel(score_rows_);
    score_table->verticalHeader()->setVisible(false);
    score_table->verticalHeader()->setDefaultSectionSize(score_table->fontMetrics().height() + 6);
    score_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    score_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The verdict takes the width the other columns leave; its whole text
    // shows as a tooltip when even that is too narrow.
    score_table->horizontalHeader()->setStretchLastSection(true);
    score_table->horizontalHeader()->setSectionResizeMode(ScoreTableModel::column_count - 1, QHeaderView::Stretch);
    layout->addWidget(score_table, 1);

    connect(from_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        const int state = from_combo->itemData(index).toInt();
        model->from = state == kInferredState ? std::nullopt : std::optional(static_cast<ScreenState>(state));
        note_asked(scorer->set_from(model->from));
        dry_pending_ = true;
        show_scores();
    });
    connect(adjust_button, &QPushButton::clicked, this, [this] { auto_adjust(); });
    // Choosing a row only shows its box: nothing about the frame changed.
    connect(score_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { show_scores(); });
    return panel;
}

// ---------------------------------------------------------------- refresh

RegionTable StudioWindow::drawn_regions() const {
    RegionTable drawn = model->regions();
    if (cut_frame_) drawn[cut_frame_name] = *cut_frame_;
    return drawn;
}

void StudioWindow::refresh_regions() {
    filling_ = true;
    const std::string selected = frame_view->selected();
    std::set<std::string> names;
    for (const auto& [name, c] : model->regions()) names.insert(name);
    for (const RunInput* input : run_regions()) names.insert(input->name);
    region_combo->clear();
    for (const std::string& name : names) {
        const bool present = model->regions().contains(name);
        region_combo->addItem(qs(name) + (present ? QString() : QStringLiteral(" (未設定)")), qs(name));
        if (const RunInput* input = find_run_input(RunInputKind::region, name))
            region_combo->setItemData(region_combo->count() - 1, qs(input->description), Qt::ToolTipRole);
    }
    region_combo->addItem(QString::fromUtf8(cut_frame_name) + (cut_frame_ ? QString() : QStringLiteral(" (未設定)")),
                          QString::fromUtf8(cut_frame_name));
    region_combo->setCurrentIndex(-1);
    region_combo->setEditText(qs(selected));
    frame_view->set_regions(drawn_regions());
    undo_button->setEnabled(model->can_undo());
    filling_ = false;
    show_selected_numbers();
}

void StudioWindow::regions_changed() {
    frame_view->set_regions(drawn_regions());
    undo_button->setEnabled(model->can_undo());
    note_asked(scorer->set_regions(model->regions()));
    note_asked(scorer->set_saved(model->saved_regions()));
    mark_pending(std::exchange(asked_regions_, model->regions()));
    update_title();
}

void StudioWindow::note_asked(std::uint64_t revision) { asked_revision_ = std::max(asked_revision_, revision); }

void StudioWindow::mark_pending(const RegionTable& before) {
    const RegionTable& now = model->regions();
    for (const auto& [name, c] : before) {
        const auto it = now.find(name);
        if (it == now.end() || it->second != c) pending_regions_.insert(name);
    }
    for (const auto& [name, c] : now)
        if (!before.contains(name)) pending_regions_.insert(name);
    if (!scores_current()) show_scores();
}

void StudioWindow::mark_all_pending() {
    all_pending_ = true;
    if (!scores_current()) show_scores();
}

std::set<const TemplateTest*> StudioWindow::pending_tests() const {
    std::set<const TemplateTest*> pending;
    for (const TemplateTest* test : tick_tests().all())
        if (all_pending_ || pending_regions_.contains(test->region)) pending.insert(test);
    return pending;
}

void StudioWindow::update_title() {
    setWindowModified(model->modified());
    discard_button->setEnabled(model->modified());
}

void StudioWindow::show_selected_numbers() {
    const RegionTable drawn = drawn_regions();
    const auto it = drawn.find(frame_view->selected());
    const bool present = it != drawn.end();
    show_numbers(present ? it->second : Coordinate{});
    for (QSpinBox* spin : {top_spin, bottom_spin, left_spin, right_spin}) spin->setEnabled(present);
    const std::string& name = frame_view->selected();
    const RunInput* input = find_run_input(RunInputKind::region, name);
    QString hint = input ? qs(input->description) : QString();
    if (!present && !name.empty() && name != cut_frame_name) {
        hint += (hint.isEmpty() ? QString() : QStringLiteral("\n")) +
                QStringLiteral("未設定です。フレーム上でドラッグして描いてください。領域は目印を探す範囲 (目印より少し広く)、"
                               "テンプレートは目印そのものです。");
    }
    region_hint_label->setText(hint);
    delete_button->setEnabled(present);
    zoom_region_button->setEnabled(present);
}

void StudioWindow::show_numbers(const Coordinate& c) {
    filling_ = true;
    top_spin->setValue(static_cast<int>(c.top));
    bottom_spin->setValue(static_cast<int>(c.bottom));
    left_spin->setValue(static_cast<int>(c.left));
    right_spin->setValue(static_cast<int>(c.right));
    filling_ = false;
}

void StudioWindow::result_ready(StudioScorer::Result result) {
    // The conversion for drawing is made here, once per frame, off the UI
    // thread.
    QImage image;
    QImage drawn;
    if (result.frame_serial != converted_serial_ && !result.frame.empty()) {
        image = bgr_to_qimage(result.frame);
        const QSize size(drawn_width_, drawn_height_);
        if (!size.isEmpty() && size.width() < image.width())
            drawn = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        converted_serial_ = result.frame_serial;
    }
    bool wake = false;
    {
        std::lock_guard lock(pending_mutex_);
        wake = !pending_;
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
        taken.swap(pending_);
    }
    if (!taken) return;
    StudioScorer::Result& r = taken->result;
    // A frame of a stream or picture left behind never replaces the one
    // chosen since.
    if (r.source != source_) return;
    if (r.frame_serial != shown_serial_) {
        frame_view->set_frame(taken->image.isNull() && !r.frame.empty() ? bgr_to_qimage(r.frame) : taken->image,
                              taken->drawn);
        shown_serial_ = r.frame_serial;
        if (r.live) {
            const auto now = std::chrono::steady_clock::now();
            live_arrivals_.push_back(now);
            while (live_arrivals_.size() > 2 && now - live_arrivals_.front() > std::chrono::seconds(5))
                live_arrivals_.pop_front();
            last_frame_time_ = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        }
    }
    if (!r.frame_problem.empty()) show_message(r.frame_problem, true);
    model->set_frame(std::move(r.frame));
    model->set_evaluation(std::move(r.evaluation));
    shown_revision_ = std::max(shown_revision_, r.revision);
    if (scores_current()) {
        pending_regions_.clear();
        all_pending_ = false;
        dry_pending_ = false;
    }
    show_scores();
    show_live_state();
    Q_EMIT scores_shown();
}

void StudioWindow::show_live_state() {
    if (!live->running()) {
        live_label->setText(last_frame_time_.isEmpty() || !paused_
                                ? QString()
                                : QStringLiteral("最後のフレーム %1").arg(last_frame_time_));
        return;
    }
    if (reconnecting_) {
        live_label->setText(QStringLiteral("○ 再接続を待っています"));
        return;
    }
    QString text = QStringLiteral("● ライブ");
    if (live_arrivals_.size() >= 2) {
        const double seconds =
            std::chrono::duration<double>(live_arrivals_.back() - live_arrivals_.front()).count();
        if (seconds > 0)
            text += QStringLiteral(" %1 fps").arg(static_cast<double>(live_arrivals_.size() - 1) / seconds, 0, 'f', 1);
    }
    if (!last_frame_time_.isEmpty()) text += QStringLiteral("・最後のフレーム %1").arg(last_frame_time_);
    live_label->setText(text);
}

const TemplateTest* StudioWindow::current_row_test() const {
    const auto all = tick_tests().all();
    const int row = score_table->currentIndex().row();
    if (row < 0 || static_cast<std::size_t>(row) >= all.size()) return nullptr;
    return all[static_cast<std::size_t>(row)];
}

const TemplateTest* StudioWindow::chosen_test() const {
    return score_table->selectionModel()->hasSelection() ? current_row_test() : nullptr;
}

void StudioWindow::show_scores() {
    const Evaluation& found = model->evaluation();
    score_rows_->show_outcomes(found.outcomes, pending_tests());
    // Sized for the first rows and again for the first scores: later texts
    // are no wider but the verdict's, whose column takes the rest.
    // Rows that only say why they have no score (an empty folder) are sized
    // as rows without scores.
    const bool scored = std::any_of(found.outcomes.begin(), found.outcomes.end(),
                                    [](const TestOutcome& outcome) { return outcome.score.has_value(); });
    const int sizing = scored ? 2 : 1;
    if (columns_sized_ < sizing && score_rows_->rowCount() > 0) {
        for (int column = 0; column + 1 < ScoreTableModel::column_count; ++column)
            score_table->resizeColumnToContents(column);
        columns_sized_ = sizing;
    }
    frame_view->set_match_boxes(match_boxes());
    show_proposals();
    dry_label->setText(dry_tick_text());
    if (found.templates != shown_templates_) show_templates();
    if (found.health != shown_health_ || anything_pending() != health_pending_) show_health();
}

std::vector<FrameView::MatchBox> StudioWindow::match_boxes() const {
    // Where each test found its best place: always for the tests of the
    // screen, for a pick number only where it is found or its row is the
    // current one (four numbers in six slots would cover the party).
    const TickTests& tests = tick_tests();
    const TemplateTest* current = current_row_test();
    const std::set<const TemplateTest*> pending = pending_tests();
    std::vector<FrameView::MatchBox> boxes;
    for (const TestOutcome& outcome : model->evaluation().outcomes) {
        if (!outcome.score || pending.contains(outcome.test)) continue;
        const TestScore& s = *outcome.score;
        const TemplateTest& test = *outcome.test;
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
    const cv::Size size(frame_view->frame_size().width(), frame_view->frame_size().height());
    // A proposal made before the latest edit may move a region the edit
    // moved already: none is shown or applied until the new ones come.
    std::vector<std::pair<const TemplateTest*, const RegionProposal*>> proposals;
    if (!anything_pending()) proposals = model->evaluation().proposals_for(chosen_test());
    for (const auto& [test, proposal] : proposals) {
        const cv::Rect r = region_rect(proposal->region, size);
        proposed.push_back({QRect(r.x, r.y, r.width, r.height),
                            QStringLiteral("提案: ") + qs(test->region) + QStringLiteral(" ") +
                                qs(shift_text(proposal->shift)),
                            true});
    }
    adjust_button->setEnabled(!proposed.empty());
    frame_view->set_proposals(std::move(proposed));
}

QString StudioWindow::dry_tick_text() const {
    const Evaluation& found = model->evaluation();
    if (all_pending_ || dry_pending_ || !pending_regions_.empty())
        return QStringLiteral("→ ") + QString::fromUtf8(kRecomputing);
    if (model->frame().empty()) return QStringLiteral("→ フレームがありません");
    if (!found.dry) return QStringLiteral("→ 判定できません: ") + qs(found.dry_problem);
    const DryTick& d = *found.dry;
    QString text = QStringLiteral("→ このフレームで: ") + qs(state_label(d.state));
    // A state the frame suggested is named where it is not the plain start.
    if (!model->from && found.dry_from != ScreenState::OTHER)
        text = QStringLiteral("→ このフレームで (直前を%1として): %2").arg(qs(state_label(found.dry_from)), qs(state_label(d.state)));
    if (d.entered_selection) text += QStringLiteral("、選出画面に入る");
    if (d.left_selection) text += QStringLiteral("、選出画面を出る");
    if (d.battle_started) text += QStringLiteral("、対戦開始");
    if (d.result == DryTick::Result::win) text += QStringLiteral("、勝ちを数える");
    if (d.result == DryTick::Result::loss) text += QStringLiteral("、負けを数える");
    if (d.counted_down) text += QStringLiteral("、残り時間を送る");
    if (d.picks) {
        QStringList picks;
        for (const int slot : *d.picks) picks << (slot < 0 ? QStringLiteral("-") : QString::number(slot + 1));
        text += QStringLiteral("、選出の枠: ") + picks.join(QStringLiteral(", "));
    }
    return text;
}

void StudioWindow::show_templates() {
    shown_templates_ = model->evaluation().templates;
    template_list->clear();
    for (const auto& [name, state] : shown_templates_) {
        auto* item = new QListWidgetItem(qs(name) + QStringLiteral(": ") + QString::fromUtf8(template_state_text(state)));
        if (state != TemplateState::ok) item->setForeground(QColor(200, 40, 40));
        template_list->addItem(item);
    }
}

void StudioWindow::show_health() {
    shown_health_ = model->evaluation().health;
    health_pending_ = anything_pending();
    health_list->clear();
    if (health_pending_) {
        health_list->addItem(QString::fromUtf8(kRecomputing));
    } else if (shown_health_.empty()) {
        health_list->addItem(QStringLiteral("問題は見つかりません。"));
    } else {
        for (const std::string& line : shown_health_) {
            auto* item = new QListWidgetItem(qs(line));
            item->setToolTip(qs(line));
            health_list->addItem(item);
        }
    }
    fit_rows(health_list);
}

// ---------------------------------------------------------------- actions

void StudioWindow::start_live() {
    if (settings_.obs_port.empty() || settings_.obs_source_name.empty()) {
        show_message("設定にポートか認識ソースがありません。Wendrel で設定を保存してください。", true);
        return;
    }
    const bool resuming = paused_;
    const std::uint64_t source = ++source_;
    scorer->follow(source);
    paused_ = false;
    reconnecting_ = false;
    live_arrivals_.clear();
    pause_button->setText(QStringLiteral("一時停止"));
    pause_button->setEnabled(true);
    show_message("OBSから取得しています…", false);
    // A lost link is ridden out as a recognition run rides it out: the same
    // faults, the same waits, the same status wording.
    live->set_reconnect({
        [waits = ReconnectWaits()](std::exception_ptr error, int failures) -> std::optional<std::chrono::milliseconds> {
            if (!is_link_fault(error)) return std::nullopt;
            return waits(failures);
        },
        [this, source](std::exception_ptr error, int failures, std::chrono::milliseconds wait, bool reached) {
            const RunStatus status = reached ? RunStatus::waiting(failures, wait, console_message(error))
                                             : RunStatus::unreached(settings_.obs_port, failures, wait,
                                                                    console_message(error));
            for (const std::string& line : status_console_lines(status)) error_line("WendrelStudio: " + line);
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
                reconnecting_ = false;
                show_live_state();
                show_message("OBSにつながりました。フレームの取得を続けます。", false);
            });
        },
    });
    // All callbacks run on the worker: a frame goes straight to the scorer
    // (which keeps it encoded, only the latest), texts to the UI thread.
    live->start(
        settings_.obs_port, settings_.obs_password, settings_.obs_source_name,
        [scorer = scorer.get(), source](EncodedFrame frame) { scorer->offer(source, std::move(frame)); },
        [this, source](std::exception_ptr error) {
            const std::string text = error_text(error);
            error_line("WendrelStudio: " + console_message(error));
            post_to_ui(*this, [this, source, text] {
                if (source != source_) return;
                pause_button->setEnabled(false);
                show_live_state();
                show_message(text, true);
            });
        });
    show_live_state();
    if (!resuming) check_obs();
}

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
    live->stop();
    note_asked(scorer->set_frame(++source_, model->frame()));
}

void StudioWindow::toggle_pause() {
    if (!paused_) {
        freeze();
        paused_ = true;
        pause_button->setText(QStringLiteral("再開"));
        show_live_state();
        show_message("一時停止中です。このフレームから領域を描いたり、テンプレートを切り出したりできます。", false);
    } else {
        start_live();
    }
}

bool StudioWindow::open_image_file(const fs::path& path) {
    if (live->running()) {
        freeze();
        paused_ = true;
        pause_button->setText(QStringLiteral("再開"));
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
    note_asked(scorer->set_frame(++source_, std::move(frame)));
    mark_all_pending();
    paused_ = true;
    pause_button->setEnabled(false);
    pause_button->setText(QStringLiteral("一時停止"));
    last_frame_time_.clear();
    show_live_state();
    show_message("「" + path_to_utf8(path.filename()) + "」を開きました。", false);
    return true;
}

void StudioWindow::select_region(const std::string& name) {
    frame_view->set_selected(name);
    filling_ = true;
    region_combo->setEditText(qs(name));
    filling_ = false;
    show_selected_numbers();
}

void StudioWindow::typed_numbers() {
    if (filling_) return;
    const std::string name = frame_view->selected();
    const Coordinate c{top_spin->value(), bottom_spin->value(), left_spin->value(), right_spin->value()};
    if (name == cut_frame_name && cut_frame_) {
        cut_frame_ = c;
        frame_view->set_regions(drawn_regions());
        return;
    }
    if (!model->regions().contains(name)) return;
    model->set_region(name, c);
    regions_changed();
}

void StudioWindow::undo() {
    if (!model->undo()) return;
    refresh_regions();
    regions_changed();
    show_message("ひとつ前の領域に戻しました。", false);
}

void StudioWindow::delete_selected_region() {
    const std::string name = frame_view->selected();
    if (name == cut_frame_name && cut_frame_) {
        cut_frame_.reset();
        refresh_regions();
        return;
    }
    if (!model->remove_region(name)) return;
    refresh_regions();
    regions_changed();
    show_message("領域「" + name + "」を削除しました。「元に戻す」で戻せます。", false);
}

void StudioWindow::discard_changes() {
    if (!model->modified() ||
        !confirm(QStringLiteral("保存していない領域の変更を破棄して、保存した領域に戻しますか？"))) {
        return;
    }
    model->discard();
    refresh_regions();
    regions_changed();
    show_message("保存した領域に戻しました。「元に戻す」で変更を取り戻せます。", false);
}

void StudioWindow::reload_files() {
    model->reload();
    refresh_regions();
    regions_changed();
    note_asked(scorer->refresh());
    mark_all_pending();
    show_message("coordinate.json と image/ を読み直しました。", false);
}

void StudioWindow::save_regions() {
    try {
        model->save();
        note_asked(scorer->set_saved(model->saved_regions()));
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
    for (const auto& [test, proposal] : model->evaluation().proposals_for(chosen)) {
        changes.emplace(test->region, proposal->region);
        told.push_back("「" + test->region + "」を" + shift_text(proposal->shift) + "へ");
    }
    if (changes.empty()) {
        if (live->running()) {
            show_message("自動調整は一時停止中のフレームか、開いた画像で使えます。", true);
        } else if (chosen != nullptr) {
            show_message("「" + StudioModel::test_label(*chosen) + "」のテンプレートは領域の近くに見つかりません。", true);
        } else {
            show_message("動かす領域はありません。", false);
        }
        return;
    }
    model->set_regions(changes);
    refresh_regions();
    regions_changed();
    std::string text;
    for (const std::string& t : told) text += (text.empty() ? "" : "、") + t;
    show_message("領域" + text + "動かしました。保存すると Wendrel も新しい領域を使います。", false);
}

void StudioWindow::zoom_to_selected() {
    const auto it = model->regions().find(frame_view->selected());
    if (it == model->regions().end()) return;
    const QSize f = frame_view->frame_size();
    const cv::Rect cut = region_rect(it->second, cv::Size(f.width(), f.height()));
    if (cut.empty()) return;
    // The largest step at which the region fits into the view with room
    // around it.
    const QSize room = frame_area->viewport()->size();
    const double fit = 0.8 * std::min(room.width() / static_cast<double>(cut.width),
                                      room.height() / static_cast<double>(cut.height));
    int chosen = -1;
    for (int i = 0; i < zoom_combo->count(); ++i) {
        const double zoom = zoom_combo->itemData(i).toDouble();
        if (zoom > 0 && (chosen < 0 || zoom <= fit)) chosen = i;
    }
    zoom_combo->setCurrentIndex(chosen);
    const QPointF centre = frame_view->to_widget(QPointF(cut.x + cut.width / 2.0, cut.y + cut.height / 2.0));
    frame_area->ensureVisible(static_cast<int>(centre.x()), static_cast<int>(centre.y()), room.width() / 2,
                              room.height() / 2);
}

void StudioWindow::cut_selected_template() {
    const std::string name = template_combo->currentText().toStdString();
    const std::string region = frame_view->selected();
    if (model->frame().empty()) {
        show_message("切り出すフレームがありません。", true);
        return;
    }
    if (live->running()) {
        show_message("切り出す前に「一時停止」でフレームを止めてください。", true);
        return;
    }
    const bool from_cut_frame = region == cut_frame_name && cut_frame_;
    if (!from_cut_frame && !model->regions().contains(region)) {
        show_message("切り出す領域を選んでください。", true);
        return;
    }
    StudioModel::CutPreview cut;
    try {
        cut = from_cut_frame ? model->preview_cut(name, region, *cut_frame_) : model->preview_cut(name, region);
    } catch (...) {
        show_failure(std::current_exception());
        return;
    }
    // A file that can't even be looked at is treated as one to replace.
    std::error_code looked;
    const bool replaces = fs::exists(template_path(base_dir_, name), looked) || looked;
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
            question += score_text(*on.score) +
                        (*on.score >= on.test->threshold ? QStringLiteral(" ≥ しきい値 ") : QStringLiteral(" < しきい値 ")) +
                        QString::number(on.test->threshold, 'f', 2);
        }
    }
    if (!confirm(question)) return;
    try {
        model->save_cut(cut);
        show_message("image/" + name + " を保存しました。", false);
    } catch (...) {
        show_failure(std::current_exception());
    }
    note_asked(scorer->refresh());
    mark_all_pending();
}

void StudioWindow::make_plain_template() {
    const std::string name = template_combo->currentText().toStdString();
    StudioModel::CutPreview plain;
    try {
        plain = StudioModel::plain_picture(name);
    } catch (...) {
        show_failure(std::current_exception());
        return;
    }
    std::error_code looked;
    if ((fs::exists(template_path(base_dir_, name), looked) || looked) &&
        !confirm(QStringLiteral("image/%1 を無地の画像 (%2×%3) で置き換えますか？")
                     .arg(qs(name))
                     .arg(plain.size.width)
                     .arg(plain.size.height))) {
        return;
    }
    try {
        model->save_cut(plain);
        show_message("image/" + name + " を無地の画像 (" + std::to_string(plain.size.width) + "×" +
                         std::to_string(plain.size.height) + ") で保存しました。",
                     false);
    } catch (...) {
        show_failure(std::current_exception());
    }
    note_asked(scorer->refresh());
    mark_all_pending();
}

void StudioWindow::open_setup_guide() {
    if (setup_guide) {
        setup_guide->raise();
        setup_guide->activateWindow();
        return;
    }
    SetupGuideDialog::StudioFrames frames{
        [this] { return model->frame(); },
        [this] { return live->running(); },
        [this] { start_live(); },
        [this] {
            if (live->running() && !paused_) toggle_pause();
        },
    };
    setup_guide = new SetupGuideDialog(base_dir_, *model, std::move(frames), this);
    setup_guide->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &StudioWindow::scores_shown, setup_guide, &SetupGuideDialog::studio_frame_changed);
    connect(setup_guide, &SetupGuideDialog::prepare_obs_requested, obs_preparer, &ObsPreparer::start);
    setup_guide->prepare_obs_button->setEnabled(!obs_preparer->busy());
    connect(obs_preparer, &ObsPreparer::busy_changed, setup_guide->prepare_obs_button,
            [button = setup_guide->prepare_obs_button](bool busy) { button->setEnabled(!busy); });
    connect(setup_guide, &SetupGuideDialog::saved, this, [this] {
        refresh_regions();
        regions_changed();
        note_asked(scorer->refresh());
        mark_all_pending();
        show_message("はじめての設定を保存しました。", false);
    });
    setup_guide->show();
}

void StudioWindow::show_message(const std::string& text, bool error) {
    message_label->setText(qs(text));
    message_label->setStyleSheet(error ? QStringLiteral("QLabel { color: #c62828; font-weight: bold; }") : QString());
}

void StudioWindow::show_failure(std::exception_ptr error) {
    error_line("WendrelStudio: " + console_message(error));
    show_message(error_text(error), true);
}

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
