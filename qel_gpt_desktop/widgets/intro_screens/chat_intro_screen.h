#pragma once

#include <QList>
#include <QWidget>

#include <memory>

class QelIntroPage;
class QelIntroPageView;
class QLabel;
class QPushButton;

// The guide page: advice pages one at a time, a row of dots marking the page in view, and
// back/next controls that turn the pages with a short animation.
class ChatIntroScreen : public QWidget {
    Q_OBJECT

public:
    explicit ChatIntroScreen(QWidget* parent = nullptr);

    int currentPage() const { return _currentPage; }
    const QList<std::shared_ptr<QelIntroPage>>& pages() const { return _pages; }
    QelIntroPageView* pageView() const { return _pageView; }

    static constexpr int kAnimationMs = 300;
    static constexpr int kDotSize = 15;
    static inline const QColor kDotGrey = QColor::fromRgba(0xFFBDBDBD);

private:
    QWidget* _content();
    QWidget* _pagesDots();
    void _next();
    void _prev();
    void _onPageChanged(int index);
    void _rebuild();

    int _currentPage = 0;
    QList<std::shared_ptr<QelIntroPage>> _pages;
    QelIntroPageView* _pageView = nullptr;
    QPushButton* _backButton = nullptr;
    QPushButton* _nextButton = nullptr;
    QWidget* _backSpace = nullptr;
    QWidget* _nextSpace = nullptr;
    QList<QLabel*> _dots;
};
