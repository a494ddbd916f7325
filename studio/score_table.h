#pragma once

#include "studio/model/studio_model.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace wendrel {

// The score table of the studio as a Qt model: one row per test of the tick,
// in table order, with the columns テスト, テンプレート, 領域, しきい値, スコア
// and 判定. It has no rows until the first outcomes are shown; later ones
// change only the cells whose text or colour changed (a live frame redraws
// the table several times a second). UI thread only.
class ScoreTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int column_count = 6;

    explicit ScoreTableModel(QObject* parent = nullptr);

    // Fills the rows from the outcomes of an evaluation (one per test, in
    // table order; fewer, or none, leave the other rows without a score).
    // The rows of `pending` tests, whose outcomes an edit made since will
    // change, say that they are being recomputed instead.
    void show_outcomes(const std::vector<TestOutcome>& outcomes, const std::set<const TemplateTest*>& pending = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        std::array<QString, column_count> cells;
        // The verdict's colour; none for the view's own text colour.
        std::optional<QColor> verdict_colour;
        bool operator==(const Row&) const = default;
    };
    static Row row_of(const TemplateTest& test, const TestOutcome* outcome, bool pending);

    std::vector<Row> rows_;
};

// What a row says while its test is being recomputed.
inline constexpr const char* kRecomputing = "計算中…";

// How the studio shows a score: three decimals.
QString score_text(double score);

}  // namespace wendrel
