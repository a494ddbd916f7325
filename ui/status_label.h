#pragma once

#include <QFont>
#include <QLabel>

namespace wendrel {

// The window's status line. Its text never asks the layout for room: a
// word-wrapped label otherwise reports the height its text needs for a given
// width, and the layout would squeeze the rows above it (or grow the window)
// to give it that height.
//
// A status that misses one line by a little is drawn a few pixels smaller
// rather than broken over two: how wide a text comes out depends on the
// fonts of the system (Windows' Japanese UI fonts differ from one version to
// the next), and the status a streamer reads at a glance is a single line.
// A text too long for one line even at the smallest such size (an error
// naming a path) is wrapped at the label's own size.
class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return false; }

    // The font the text is drawn in: the label's own, or a smaller one
    // that fits the text on one line.
    QFont shown_font() const;

    // Smallest pixel size a status is brought down to, to keep one line.
    static constexpr int kSmallestPixelSize = 13;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace wendrel
