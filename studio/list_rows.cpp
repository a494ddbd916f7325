/*
 * Measures each row's wrapped text at the width of the list's viewport and stores the result as
 * the row's size hint. An event filter on the viewport repeats this when a resize changes the
 * width.
 */
#include "studio/list_rows.h"

#include <QEvent>
#include <QFontMetrics>
#include <QListWidget>
#include <QObject>
#include <QResizeEvent>

namespace wendrel {
namespace {

class RowFitter : public QObject {
public:
    explicit RowFitter(QListWidget* list) : QObject(list), list_(list) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            // A change of height alone leaves the wrapping as it was, so the rows are not measured
            // again.
            if (resize->size().width() != resize->oldSize().width()) fit_rows(list_);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListWidget* list_;
};

}  // namespace

void fit_rows(QListWidget* list) {
    // Room for the item's margins, as the style draws them.
    const int width = list->viewport()->width() - 2 * list->spacing() - 8;
    if (width <= 0) return;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QFontMetrics metrics(item->font());
        const QRect text = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, item->text());
        item->setSizeHint(QSize(width, text.height() + 4));
    }
}

void keep_rows_fitted(QListWidget* list) {
    // The list is the filter's parent and deletes it.
    list->viewport()->installEventFilter(new RowFitter(list));
    fit_rows(list);
}

}  // namespace wendrel
