#pragma once

#include <QWidget>

#include <memory>

class QVariantAnimation;

// Horizontal pages side by side in a clipped viewport, each as large as the viewport, which is
// centred in the view and no wider than its maximum. The scroll position is measured in pages;
// the page nearest the centre is reported whenever it changes.
class QelIntroPageView : public QWidget {
    Q_OBJECT

public:
    explicit QelIntroPageView(QWidget* parent = nullptr);
    ~QelIntroPageView() override;

    // Pages may be shared with other holders: the view shows them but deletes none that
    // someone else still holds.
    void setPages(const QList<std::shared_ptr<QWidget>>& pages);
    int count() const { return int(_pages.size()); }
    QWidget* page(int index) const { return _pages.value(index).get(); }

    void setMaximumViewportWidth(int width);
    QWidget* viewport() const { return _viewport; }

    double position() const { return _position; }
    // The page nearest the centre of the viewport.
    int currentPage() const { return _reported; }
    void jumpToPage(int index);
    // Animates from the present position to the page (clamped to the pages there are).
    void animateToPage(int index, int durationMs = 300);
    QVariantAnimation* animation() const { return _animation; }

signals:
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _setPosition(double position);
    void _layoutPages();
    int _clamp(int index) const;

    QWidget* _viewport;
    int _maxViewportWidth = QWIDGETSIZE_MAX;
    QList<std::shared_ptr<QWidget>> _pages;
    double _position = 0.0;
    int _reported = 0;
    QVariantAnimation* _animation;
    // Dragging: where the press was and the position then.
    bool _dragging = false;
    double _dragStartX = 0.0;
    double _dragStartPosition = 0.0;
    int _wheelRemainder = 0;
};
