/*
 * Draws a text that misses one line in the largest smaller pixel size that fits, and leaves all
 * other cases to QLabel's painting in the label's own font.
 */
#include "ui/status_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace wendrel {

namespace {

bool fits_one_line(const QFont& font, const QString& text, int width) {
    return QFontMetrics(font).horizontalAdvance(text) <= width;
}

}  // namespace

QFont StatusLabel::shown_font() const {
    QFont candidate = font();
    const int width = contentsRect().width() - 2 * margin();
    // A font set in points has pixelSize() -1 and is kept, with no size to count down from.
    if (candidate.pixelSize() <= 0 || fits_one_line(candidate, text(), width)) return font();
    for (int size = candidate.pixelSize() - 1; size >= kSmallestPixelSize; --size) {
        candidate.setPixelSize(size);
        if (fits_one_line(candidate, text(), width)) return candidate;
    }
    return font();
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    const QFont shown = shown_font();
    if (shown == font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(shown);
    // The same margins as in shown_font, so the measured width is the width drawn into.
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), text(),
                          foregroundRole());
}

}  // namespace wendrel
