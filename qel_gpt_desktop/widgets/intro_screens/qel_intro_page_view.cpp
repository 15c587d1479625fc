/*
 * Shows pages side by side and moves them by one number, _position, where 1.5 means halfway
 * between pages 1 and 2. Jumps, animation steps and drags go through _setPosition, which clamps
 * the number, lays out the pages and reports a change of nearest page. Wheel turns and the end of
 * a drag choose a target for animateToPage. Jumps, new pages and presses stop a running animation
 * first, or its next step would overwrite the position.
 */
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page_view.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace {
// The ease-in curve: cubic Bézier with control points (0.42, 0) and (1, 1).
QEasingCurve easeIn() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve;
}
} // namespace

QelIntroPageView::QelIntroPageView(QWidget* parent)
    : QWidget(parent), _viewport(new QWidget(this)), _animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("introPageView"));
    _viewport->setObjectName(QStringLiteral("introViewport"));
    _animation->setEasingCurve(easeIn());
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _setPosition(value.toDouble()); });
}

QelIntroPageView::~QelIntroPageView() {
    _animation->stop();
    // Hand back pages before QWidget deletes its children: the holders delete them.
    for (const auto& page : _pages)
        if (page && page->parentWidget() == _viewport)
            page->setParent(nullptr);
}

void QelIntroPageView::setPages(const QList<std::shared_ptr<QWidget>>& pages) {
    _animation->stop();
    for (const auto& page : _pages)
        if (page && page->parentWidget() == _viewport)
            page->setParent(nullptr);
    // The old pages were detached above while the list still held them, so this releases the
    // view's share and deletes just those nobody else holds.
    _pages = pages;
    for (const auto& page : _pages)
        page->setParent(_viewport);
    // Set directly rather than through _setPosition, so a new set of pages starts at the first
    // without emitting pageChanged.
    _position = 0.0;
    _reported = 0;
    _layoutPages();
}

int QelIntroPageView::_clamp(int index) const {
    // Without pages the upper bound would be -1; qMax raises it to 0, so the result is 0.
    return qBound(0, index, qMax(0, count() - 1));
}

void QelIntroPageView::jumpToPage(int index) {
    _animation->stop();
    _setPosition(_clamp(index));
}

void QelIntroPageView::animateToPage(int index, int durationMs) {
    // A new target replaces a running animation, starting from where the pages are now.
    _animation->stop();
    _animation->setDuration(durationMs);
    _animation->setStartValue(_position);
    _animation->setEndValue(double(_clamp(index)));
    _animation->start();
}

void QelIntroPageView::_setPosition(double position) {
    _position = qBound(0.0, position, double(qMax(0, count() - 1)));
    _layoutPages();
    const int nearest = int(std::lround(_position));
    if (nearest != _reported) {
        _reported = nearest;
        emit pageChanged(nearest);
    }
}

void QelIntroPageView::setMaximumViewportWidth(int width) {
    _maxViewportWidth = width;
    _layoutPages();
}

void QelIntroPageView::_layoutPages() {
    const int w = qMin(width(), _maxViewportWidth);
    _viewport->setGeometry((width() - w) / 2, 0, w, height());
    for (int i = 0; i < count(); ++i) {
        QWidget* page = _pages[i].get();
        // With a viewport 600 wide and a position of 0.25, page 0 is placed at -150 and page 1 at
        // 450.
        const double offset = (i - _position) * w;
        // Pages wholly outside the viewport are hidden so they cost nothing to paint.
        const bool inView = std::abs(i - _position) < 1.0;
        page->setGeometry(int(std::lround(offset)), 0, w, height());
        page->setVisible(inView);
    }
}

void QelIntroPageView::resizeEvent(QResizeEvent*) { _layoutPages(); }

void QelIntroPageView::wheelEvent(QWheelEvent* event) {
    // Only a horizontal turn pages; vertical turns belong to the page's own scrolling.
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) <= std::abs(delta.y())) {
        event->ignore();
        return;
    }
    // Small deltas add up until they reach one wheel notch, 120 units: three of 50 make 150, turn
    // one page, and the surplus 30 is dropped.
    _wheelRemainder += delta.x();
    if (std::abs(_wheelRemainder) >= 120) {
        const int step = _wheelRemainder > 0 ? -1 : 1;
        _wheelRemainder = 0;
        animateToPage(int(std::lround(_position)) + step);
    }
    event->accept();
}

void QelIntroPageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || _viewport->width() <= 0) {
        event->ignore();
        return;
    }
    _animation->stop();
    _dragging = true;
    _dragStartX = event->position().x();
    _dragStartPosition = _position;
    event->accept();
}

void QelIntroPageView::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) {
        event->ignore();
        return;
    }
    // Dragging left raises the position: 150 pixels left from page 1 in a viewport 600 wide gives
    // 1.25.
    _setPosition(_dragStartPosition - (event->position().x() - _dragStartX) / _viewport->width());
    event->accept();
}

void QelIntroPageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragging) {
        event->ignore();
        return;
    }
    _dragging = false;
    // A swipe of a fifth of the width is enough to turn the page.
    const double moved = _position - _dragStartPosition;
    // From page 1, a release at 1.25 rounds back to 1 but has moved more than 0.2, so the target
    // becomes 2. At 1.6 rounding already gives 2 and nothing is added. Past either end,
    // animateToPage clamps the target.
    int target = int(std::lround(_position));
    if (std::abs(moved) > 0.2 && target == int(std::lround(_dragStartPosition)))
        target += moved > 0 ? 1 : -1;
    animateToPage(target);
    event->accept();
}
