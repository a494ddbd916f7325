/*
 * Turns the outcomes of an evaluation into rows of ready-made text and serves them to a Qt view.
 * show_outcomes builds a complete new set of rows through row_of and compares it with the one
 * held, so that the view hears only of what differs; data then just looks up the stored cell. The
 * order of the cells in row_of, the titles in headerData and the column numbers used in data have
 * to agree.
 */
#include "studio/score_table.h"

#include "shell/qt_text.h"

namespace wendrel {

namespace {

constexpr int kVerdictColumn = 5;

}  // namespace

// Rounds for display only: 0.98765 shows as 0.988.
QString score_text(double score) { return QString::number(score, 'f', 3); }

ScoreTableModel::ScoreTableModel(QObject* parent) : QAbstractTableModel(parent) {}

ScoreTableModel::Row ScoreTableModel::row_of(const TemplateTest& test, const TestOutcome* outcome, bool pending) {
    QString score;
    QString verdict = QStringLiteral("—");
    std::optional<QColor> colour;
    // The first case that fits wins: pending hides even an outcome that is there, then comes a
    // score, then the problem text; with no outcome the verdict stays a dash.
    if (pending) {
        verdict = QString::fromUtf8(kRecomputing);
        colour = QColor(110, 110, 110);
    } else if (outcome != nullptr && outcome->score) {
        const TestScore& s = *outcome->score;
        score = score_text(s.best);
        verdict = s.found ? QStringLiteral("見つかった") : QStringLiteral("見つからない");
        if (s.found) colour = QColor(0, 140, 40);
    } else if (outcome != nullptr) {
        verdict = qs(outcome->problem);
        colour = QColor(200, 40, 40);
    }
    return Row{{qs(StudioModel::test_label(test)), qs(test.templ), qs(test.region),
                QString::number(test.threshold, 'f', 2), score, verdict},
               colour};
}

void ScoreTableModel::show_outcomes(const std::vector<TestOutcome>& outcomes,
                                    const std::set<const TemplateTest*>& pending) {
    const auto all = tick_tests().all();
    std::vector<Row> rows;
    rows.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        rows.push_back(row_of(*all[i], i < outcomes.size() ? &outcomes[i] : nullptr, pending.contains(all[i])));

    // dataChanged can't tell of a new number of rows, as on the first call. A reset makes views
    // drop their selection, so it is kept for this case.
    if (rows_.size() != rows.size()) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    // One signal spans the first to the last changed row: with rows 2 and 5 changed it names 2 to
    // 5, the unchanged ones between included.
    if (first >= 0) Q_EMIT dataChanged(index(first, 0), index(last, column_count - 1));
}

int ScoreTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for the children of a cell, and a flat table has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ScoreTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

QVariant ScoreTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= column_count) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return row.cells[static_cast<std::size_t>(index.column())];
        case Qt::TextAlignmentRole:
            // The numbers: threshold and score.
            if (index.column() == 3 || index.column() == 4)
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return {};
        case Qt::ToolTipRole:
            if (index.column() == kVerdictColumn) return row.cells[kVerdictColumn];
            return {};
        case Qt::ForegroundRole:
            if (index.column() == kVerdictColumn && row.verdict_colour) return *row.verdict_colour;
            return {};
        default:
            return {};
    }
}

QVariant ScoreTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const titles[column_count] = {"テスト", "テンプレート", "領域", "しきい値", "スコア", "判定"};
    if (section < 0 || section >= column_count) return {};
    return QString::fromUtf8(titles[section]);
}

}  // namespace wendrel
