/*
 * Shows a captured frame, scaled and centred, with regions, match boxes and proposals drawn over
 * it, and turns the left mouse button into picking, drawing, moving or resizing a region. The
 * setters store what they are given and ask for a repaint; paintEvent draws from that stored
 * state. Painting and mouse handling share scale() and widget_rect(), so an edge is grabbed where
 * it is drawn. A press records the starting state, moves and the release work from that record,
 * and the results leave as signals. A click does not change the selection here: it is reported,
 * and set_selected() brings the new name back.
 */
#include "studio/frame_view.h"

#include "studio/model/calibration_check.h"
#include "infrastructure/recognition/image_match.h"
#include "studio/model/region_search.h"
#include "shell/qt_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace wendrel {

// The QImage built on `rgb` borrows its pixels, so copy() must take them before `rgb` is freed on
// return. The step is passed because QImage otherwise expects rows padded to 4 bytes: 1366 pixels
// make 4098 bytes, not the 4100 it would assume.
QImage bgr_to_qimage(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
}
namespace {

// How near to an edge, in widget pixels, a press grabs it.
constexpr double kGrab = 6;
// A press that moves less than this, in widget pixels, is a click.
constexpr double kClick = 4;

// The translucent fills in paintEvent repeat the numbers of kSelectedColour and kProposalColour
// with an alpha added; change them together.
const QColor kRegionColour(0, 170, 255);
const QColor kSelectedColour(255, 220, 0);
const QColor kOutsideColour(255, 60, 60);
const QColor kFoundColour(40, 220, 70);
const QColor kNotFoundColour(255, 140, 0);
const QColor kProposalColour(255, 80, 255);

cv::Size cv_size(QSize s) { return {s.width(), s.height()}; }

// Drawn apart as the health check reports it.
bool outside(const Coordinate& c, QSize frame) {
    return region_selects_nothing(c, cv_size(frame)) || region_leaves_frame(c, cv_size(frame));
}

// What a region's caption adds when its cut is not what its numbers say.
QString off_text(const Coordinate& c, QSize frame) {
    // Tested first, so a region that both leaves the frame and is empty is captioned as leaving
    // it.
    if (region_leaves_frame(c, cv_size(frame))) return QStringLiteral(" (フレーム外)");
    if (region_selects_nothing(c, cv_size(frame))) return QStringLiteral(" (空)");
    return {};
}

// A caption on a dark plate, so that it reads on any frame; moved down past
// the captions already placed, so that none hides another.
void draw_caption(QPainter& p, QPointF at, const QString& text, const QColor& colour, std::vector<QRectF>& placed) {
    const QFontMetrics metrics(p.font());
    QRectF plate(at.x(), at.y() - metrics.height(), metrics.horizontalAdvance(text) + 6, metrics.height());
    // A plate normally stands on the point; near the widget's top it hangs below instead. With y
    // 10 and a height of 16 the top would be -6, so it moves to 10.
    if (plate.top() < 0) plate.moveTop(at.y());
    // Starts over after a move, since the new place may cover a plate checked earlier. It ends
    // because a move goes downwards only, past one of a fixed number of plates.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRectF& other : placed) {
            if (plate.intersects(other)) {
                plate.moveTop(other.bottom() + 1);
                moved = true;
            }
        }
    }
    placed.push_back(plate);
    p.fillRect(plate, QColor(0, 0, 0, 170));
    p.setPen(colour);
    p.drawText(plate.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// The caption of a box (a match, a proposal): just below the box, else just
// above it, else inside it at its top, whichever first hides no caption
// already placed and stays on the frame; never pushed onto a neighbour's
// place, which would name the wrong spot.
void draw_box_caption(QPainter& p, const QRectF& box, const QString& text, const QColor& colour,
                      std::vector<QRectF>& placed, const QRectF& frame) {
    const QFontMetrics metrics(p.font());
    const QSizeF size(metrics.horizontalAdvance(text) + 6, metrics.height());
    // Keeps the caption between the frame's sides: at 100 wide in a frame from 0 to 960, a box at
    // 900 gets its caption at 860. The inner max keeps clamp's upper bound from falling below its
    // lower one when the caption is wider than the frame.
    const qreal left = std::clamp(box.left(), frame.left(), std::max(frame.left(), frame.right() - size.width()));
    const QRectF candidates[] = {
        QRectF(QPointF(left, box.bottom() + 1), size),
        QRectF(QPointF(left, box.top() - size.height() - 1), size),
        QRectF(QPointF(left, box.top() + 1), size),
    };
    const auto on_frame = [&](const QRectF& r) { return r.top() >= frame.top() && r.bottom() <= frame.bottom(); };
    const auto free = [&](const QRectF& r) {
        return std::none_of(placed.begin(), placed.end(), [&](const QRectF& o) { return o.intersects(r); });
    };
    // Two passes in order of preference: first a place on the frame that hides no caption, then
    // one on the frame even if it overlaps. If neither finds one, the place inside the box is
    // used.
    const QRectF* chosen = nullptr;
    for (const QRectF& c : candidates)
        if (!chosen && on_frame(c) && free(c)) chosen = &c;
    for (const QRectF& c : candidates)
        if (!chosen && on_frame(c)) chosen = &c;
    const QRectF plate = chosen ? *chosen : candidates[2];
    placed.push_back(plate);
    p.fillRect(plate, QColor(0, 0, 0, 170));
    p.setPen(colour);
    p.drawText(plate.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, and the cursor shapes and
    // pointer position would not follow a hovering mouse.
    setMouseTracking(true);
    setMinimumSize(320, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Tells Qt not to clear the background, so paintEvent has to cover the whole widget itself;
    // its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// `drawn` is the frame already scaled to drawn_size(). It must be replaced together with the
// image: paintEvent checks its size but not its content, so a leftover copy of the right size
// would show the old frame. A null or wrongly sized one is made again there when the frame is
// shrunk.
void FrameView::set_frame(const QImage& image, const QImage& drawn) {
    const bool resized = image.size() != image_.size();
    image_ = image;
    drawn_ = drawn;
    if (resized) {
        updateGeometry();
        Q_EMIT drawn_size_changed(drawn_size());
    }
    update();
}

QSize FrameView::drawn_size() const {
    const QSize f = frame_size();
    const double s = scale();
    return {static_cast<int>(std::lround(f.width() * s)), static_cast<int>(std::lround(f.height() * s))};
}

void FrameView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Q_EMIT drawn_size_changed(drawn_size());
}

// With no frame loaded, an assumed size lets regions be laid out and keeps scale() from dividing
// by zero.
QSize FrameView::frame_size() const { return image_.isNull() ? QSize(1920, 1080) : image_.size(); }

void FrameView::set_regions(const RegionTable& regions) {
    regions_ = regions;
    update();
}

void FrameView::set_selected(const std::string& name) {
    selected_ = name;
    update();
}

void FrameView::set_match_boxes(std::vector<MatchBox> boxes) {
    boxes_ = std::move(boxes);
    update();
}

void FrameView::set_proposals(std::vector<MatchBox> proposals) {
    proposals_ = std::move(proposals);
    update();
}

// Zero or less means fit to whatever size the layout gives. A positive zoom sizes the widget to
// the frame instead: 1920x1080 at 1.5 becomes 2880x1620.
void FrameView::set_zoom(double zoom) {
    zoom_ = zoom;
    if (zoom_ > 0) resize(sizeHint());
    updateGeometry();
    update();
}

QSize FrameView::sizeHint() const {
    if (zoom_ <= 0) return {960, 540};
    const QSize f = frame_size();
    // Rounded up so that scale(), worked out from the widget's size, does not come out below the
    // zoom asked for.
    return {static_cast<int>(std::ceil(f.width() * zoom_)), static_cast<int>(std::ceil(f.height() * zoom_))};
}

double FrameView::scale() const {
    const QSize f = frame_size();
    // The smaller ratio lets the whole frame fit; the other direction gets margins. A 1920x1080
    // frame in a 1000x540 widget gives min(0.52, 0.5) = 0.5.
    return std::min(width() / static_cast<double>(f.width()), height() / static_cast<double>(f.height()));
}

// Centres the frame in the widget. At 1000x540 and scale 0.5 the drawn frame is 960 wide, so the
// origin is (20, 0) and frame point (100, 100) lands on (70, 50).
QPointF FrameView::to_widget(QPointF frame_point) const {
    const double s = scale();
    const QSize f = frame_size();
    const QPointF origin((width() - f.width() * s) / 2, (height() - f.height() * s) / 2);
    return origin + frame_point * s;
}

QPoint FrameView::to_frame(QPointF widget_point) const {
    const double s = scale();
    const QSize f = frame_size();
    const QPointF origin((width() - f.width() * s) / 2, (height() - f.height() * s) / 2);
    const QPointF p = (widget_point - origin) / s;
    // floor, not a cast, which would round towards zero: a point just left of the frame at -0.4
    // must become -1, or it would count as pixel 0 and inside.
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

QRectF FrameView::widget_rect(const Coordinate& c) const {
    // The cut the recogniser makes, not the raw numbers.
    const cv::Rect cut = region_rect(c, cv_size(frame_size()));
    // Ends at x + width, the far side of the last pixel, so neighbouring cuts share a boundary on
    // screen.
    return QRectF(to_widget(QPointF(cut.x, cut.y)), to_widget(QPointF(cut.x + cut.width, cut.y + cut.height)));
}

void FrameView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(32, 32, 32));
    const QSize f = frame_size();
    const QRectF frame_rect(to_widget(QPointF(0, 0)), to_widget(QPointF(f.width(), f.height())));
    if (image_.isNull()) {
        p.fillRect(frame_rect, QColor(48, 48, 48));
        p.setPen(QColor(200, 200, 200));
        p.drawText(frame_rect, Qt::AlignCenter, QStringLiteral("フレームがありません。OBSから取得するか画像を開いてください。"));
    } else if (scale() < 1) {
        const QSize target = drawn_size();
        // The scaled copy is kept, so repaints during a drag do not smooth the same frame again.
        if (drawn_.size() != target) drawn_ = image_.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(frame_rect.topLeft(), drawn_);
    } else {
        // At full size or larger the painter scales directly; with no smoothing hint set, the
        // single pixels stay visible.
        p.drawImage(frame_rect, image_);
    }

    QFont font = p.font();
    // A font set in pixels reports a point size of -1, which this also lifts to 8.
    font.setPointSizeF(std::max(8.0, font.pointSizeF()));
    p.setFont(font);
    // The selected region's caption first, so that it keeps its place.
    std::vector<QRectF> placed;
    const auto selected = regions_.find(selected_);
    if (selected != regions_.end()) {
        draw_caption(p, widget_rect(selected->second).topLeft(), qs(selected_) + off_text(selected->second, f),
                     kSelectedColour, placed);
    }

    for (const auto& [name, c] : regions_) {
        if (name == selected_) continue;
        const bool off = outside(c, f);
        QPen pen(off ? kOutsideColour : kRegionColour, 1.5, off ? Qt::DashLine : Qt::SolidLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF r = widget_rect(c);
        // A cut with no width or height would hardly show, so its outline grows by 3 on each side:
        // a 0x0 cut becomes a 6x6 box.
        p.drawRect(r.isEmpty() ? r.adjusted(-3, -3, 3, 3) : r);
        draw_caption(p, r.topLeft(), qs(name) + off_text(c, f), off ? kOutsideColour : kRegionColour, placed);
    }
    for (const MatchBox& box : boxes_) {
        const QColor colour = box.found ? kFoundColour : kNotFoundColour;
        p.setPen(QPen(colour, 2, box.found ? Qt::SolidLine : Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // Adds the width and height rather than using QRect's bottomRight(), which lies one pixel
        // short: left 10 and width 5 give 14 there, while the edge is at 15.
        const QRectF r(to_widget(box.rect.topLeft()), to_widget(box.rect.topLeft() + QPoint(box.rect.width(), box.rect.height())));
        p.drawRect(r);
        draw_box_caption(p, r, box.caption, colour, placed, frame_rect);
    }
    for (const MatchBox& box : proposals_) {
        p.setPen(QPen(kProposalColour, 2.5, Qt::DashLine));
        p.setBrush(QColor(255, 80, 255, 30));
        const QRectF r(to_widget(box.rect.topLeft()),
                       to_widget(box.rect.topLeft() + QPoint(box.rect.width(), box.rect.height())));
        p.drawRect(r);
        draw_box_caption(p, r, box.caption, kProposalColour, placed, frame_rect);
    }
    // Drawn last, so that its outline and handles lie over the other regions and the boxes. The
    // handles are in widget pixels and keep their size at any zoom.
    if (selected != regions_.end()) {
        const QRectF r = widget_rect(selected->second);
        p.setPen(QPen(kSelectedColour, 2.5));
        p.setBrush(QColor(255, 220, 0, 40));
        p.drawRect(r);
        p.setBrush(kSelectedColour);
        for (const QPointF corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            p.drawRect(QRectF(corner - QPointF(3, 3), QSizeF(6, 6)));
        }
    }
}

// Gives the edges of the selected region near `w` as combined bits, two of them at a corner,
// `move` inside away from the edges, or `none`. Top wins over bottom and left over right when both
// are in reach: with edges at 100 and 108, a press at 104 takes the top and one at 107 the bottom.
int FrameView::edges_at(QPointF w) const {
    const auto it = regions_.find(selected_);
    if (it == regions_.end()) return none;
    const QRectF r = widget_rect(it->second);
    const bool within_x = w.x() > r.left() - kGrab && w.x() < r.right() + kGrab;
    const bool within_y = w.y() > r.top() - kGrab && w.y() < r.bottom() + kGrab;
    int edges = none;
    if (within_x && std::abs(w.y() - r.top()) <= kGrab) edges |= top;
    else if (within_x && std::abs(w.y() - r.bottom()) <= kGrab) edges |= bottom;
    if (within_y && std::abs(w.x() - r.left()) <= kGrab) edges |= left;
    else if (within_y && std::abs(w.x() - r.right()) <= kGrab) edges |= right;
    if (edges == none && r.contains(w)) edges = move;
    return edges;
}

// Works from the press and start_ at each call, not from the last move, so rounding does not add
// up and dragging back restores the region.
Coordinate FrameView::dragged(QPointF w) const {
    // Edges snap to pixel boundaries: the nearest one to the pointer.
    const double s = scale();
    const QPointF origin = to_widget(QPointF(0, 0));
    const QPointF exact = (w - origin) / s;
    const auto x = static_cast<std::int64_t>(std::lround(exact.x()));
    const auto y = static_cast<std::int64_t>(std::lround(exact.y()));
    const auto x0 = static_cast<std::int64_t>(std::lround((press_widget_ - origin).x() / s));
    const auto y0 = static_cast<std::int64_t>(std::lround((press_widget_ - origin).y() / s));
    // No edge was grabbed, so a new region is spanned between press and pointer, whichever way it
    // is drawn: from x 300, y 200 to x 100, y 400 gives top 200, bottom 400, left 100, right 300.
    if (drag_edges_ == none) return {std::min(y0, y), std::max(y0, y), std::min(x0, x), std::max(x0, x)};

    // Worked out from the frame's start, then written back in the form each
    // end had, so that an end counted from the far edge stays so.
    const QSize f = frame_size();
    std::int64_t t = end_from_start(start_.top, f.height());
    std::int64_t b = end_from_start(start_.bottom, f.height());
    std::int64_t l = end_from_start(start_.left, f.width());
    std::int64_t r = end_from_start(start_.right, f.width());
    if (drag_edges_ == move) {
        // Both ends shift by the same whole number of pixels, so the size is kept: from 200 to
        // 230, a top of 100 and bottom of 300 become 130 and 330.
        t += y - y0;
        b += y - y0;
        l += x - x0;
        r += x - x0;
    } else {
        if (drag_edges_ & top) t = y;
        if (drag_edges_ & bottom) b = y;
        if (drag_edges_ & left) l = x;
        if (drag_edges_ & right) r = x;
        // An edge dragged past its opposite one swaps with it.
        if (b < t) std::swap(t, b);
        // With right at 300, a left edge dragged from 100 to 350 gives 300 to 350.
        if (r < l) std::swap(l, r);
    }
    return {end_in_form_of(start_.top, t, f.height()), end_in_form_of(start_.bottom, b, f.height()),
            end_in_form_of(start_.left, l, f.width()), end_in_form_of(start_.right, r, f.width())};
}

void FrameView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressing_ = true;
    moved_ = false;
    press_widget_ = event->position();
    press_frame_ = to_frame(event->position());
    // Decided once for the whole gesture, so passing over another edge does not change what is
    // dragged.
    drag_edges_ = edges_at(event->position());
    const auto it = regions_.find(selected_);
    // The empty Coordinate is not read by dragged(): without a selected region edges_at() gives
    // `none`, which returns before start_ is used.
    start_ = it != regions_.end() ? it->second : Coordinate{};
}

void FrameView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint px = to_frame(event->position());
    const QSize f = frame_size();
    Q_EMIT pointer_moved(px, px.x() >= 0 && px.y() >= 0 && px.x() < f.width() && px.y() < f.height());

    if (!pressing_) {
        const int edges = edges_at(event->position());
        // Bits are tested before the comparison with `move`, so `move` must share no bit with the
        // four edges.
        if ((edges & (top | bottom)) && (edges & (left | right))) {
            const bool main_diagonal = ((edges & top) && (edges & left)) || ((edges & bottom) && (edges & right));
            setCursor(main_diagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else if (edges & (top | bottom)) {
            setCursor(Qt::SizeVerCursor);
        } else if (edges & (left | right)) {
            setCursor(Qt::SizeHorCursor);
        } else if (edges == move) {
            setCursor(Qt::SizeAllCursor);
        } else {
            setCursor(Qt::CrossCursor);
        }
        return;
    }
    // Once past the threshold the gesture stays a drag, even if the pointer returns. 3 across and
    // 2 down is about 3.6, still a click.
    if (!moved_ && QLineF(press_widget_, event->position()).length() < kClick) return;
    moved_ = true;
    if (selected_.empty()) return;
    const Coordinate c = dragged(event->position());
    // Changes the view's own table at once, so the drag shows without waiting for set_regions(). A
    // selected name not yet in the table is added here, which is how its region is first drawn.
    regions_[selected_] = c;
    update();
    Q_EMIT region_dragged(qs(selected_), c);
}

void FrameView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressing_) return;
    pressing_ = false;
    if (!moved_) {
        // A click: the smallest region under the pointer becomes the selection.
        const QPoint px = to_frame(event->position());
        std::string best;
        std::int64_t best_area = -1;
        for (const auto& [name, c] : regions_) {
            const cv::Rect cut = region_rect(c, cv_size(frame_size()));
            if (cut.contains(cv::Point(px.x(), px.y()))) {
                const std::int64_t area = static_cast<std::int64_t>(cut.width) * cut.height;
                // Smallest wins, so a region nested in a larger one can be reached; on equal areas
                // the first in table order stays. An empty cut contains no point and cannot be
                // clicked.
                if (best_area < 0 || area < best_area) {
                    best = name;
                    best_area = area;
                }
            }
        }
        if (!best.empty()) Q_EMIT region_clicked(qs(best));
        return;
    }
    if (selected_.empty()) return;
    // Worked out again, since the button may come up at a position that no move reported.
    const Coordinate c = dragged(event->position());
    regions_[selected_] = c;
    update();
    Q_EMIT region_released(qs(selected_), c);
}

}  // namespace wendrel
