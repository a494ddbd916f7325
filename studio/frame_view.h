#pragma once

#include "Models/coordinate_loader.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace wendrel {

// A BGR frame as an image of its own (the pixels copied), for drawing.
QImage bgr_to_qimage(const cv::Mat& bgr);

// The frame under study, fitted into the widget (times a zoom factor when
// placed in a scroll area), with every region drawn and named, the best
// match of each test as a box, and the editing of one selected region: drag
// an edge or a corner to move it, its inside to move it whole, anywhere else
// to draw the selected region anew; click into a region to select it. Each
// region is drawn as the cut the recogniser makes of it.
class FrameView : public QWidget {
    Q_OBJECT
public:
    // A box drawn for a test's best match.
    struct MatchBox {
        QRect rect;  // frame pixels
        QString caption;
        bool found = false;
    };

    explicit FrameView(QWidget* parent = nullptr);

    // The frame, or a null image; with it, optionally, the frame already
    // scaled to drawn_size() (made off the UI thread), used while it fits.
    void set_frame(const QImage& image, const QImage& drawn = {});
    const QImage& image() const { return image_; }
    QSize frame_size() const;

    void set_regions(const RegionTable& regions);
    void set_selected(const std::string& name);
    const std::string& selected() const { return selected_; }
    void set_match_boxes(std::vector<MatchBox> boxes);
    const std::vector<MatchBox>& match_boxes() const { return boxes_; }
    // Regions proposed to replace others, drawn apart until applied.
    void set_proposals(std::vector<MatchBox> proposals);
    const std::vector<MatchBox>& proposals() const { return proposals_; }

    // 0 fits the frame into the widget; otherwise widget pixels per frame
    // pixel, and the widget asks for the frame's size times that.
    void set_zoom(double zoom);
    double zoom() const { return zoom_; }
    QSize sizeHint() const override;

    // The size the whole frame is drawn at now, in widget pixels.
    QSize drawn_size() const;

    // Between frame pixels and widget positions.
    double scale() const;
    QPointF to_widget(QPointF frame_point) const;
    QPoint to_frame(QPointF widget_point) const;

Q_SIGNALS:
    // The frame pixel under the pointer (no value outside the frame).
    void pointer_moved(QPoint frame_pixel, bool inside);
    void region_clicked(const QString& name);
    // drawn_size() changed (the widget was resized or zoomed).
    void drawn_size_changed(QSize size);
    // The selected region while it is dragged, and once more when let go.
    void region_dragged(const QString& name, const wendrel::Coordinate& c);
    void region_released(const QString& name, const wendrel::Coordinate& c);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The part of the selected region a press grabs: edges, or its inside
    // to move it whole.
    enum Edge { none = 0, top = 1, bottom = 2, left = 4, right = 8, move = 16 };
    QRectF widget_rect(const Coordinate& c) const;
    int edges_at(QPointF widget_point) const;
    Coordinate dragged(QPointF widget_point) const;

    QImage image_;
    // The frame scaled to the size it is drawn at, while smaller than the
    // frame: scaled once per frame and size, not at every paint.
    QImage drawn_;
    RegionTable regions_;
    std::string selected_;
    std::vector<MatchBox> boxes_;
    std::vector<MatchBox> proposals_;
    double zoom_ = 0;

    // The drag under way.
    bool pressing_ = false;
    bool moved_ = false;
    int drag_edges_ = none;  // none: drawing a new rectangle
    QPoint press_frame_;
    QPointF press_widget_;
    Coordinate start_;
};

}  // namespace wendrel
