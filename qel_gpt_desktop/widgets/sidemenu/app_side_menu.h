#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

class QelMenuController;
class QelSideMenuItem;
class QelImage;
class QFrame;
class QVariantAnimation;

// The shell's side menu: logo, one item per page, logout. Open (300 px, icon and title) in
// windows wider than 600 px, compact (50 px, icons with tooltips) otherwise.
class AppSideMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenWidth = 300;
    static constexpr int kCompactWidth = 50;
    static constexpr int kBreakpoint = 600;
    static constexpr int kAnimationMs = 350;

    explicit AppSideMenu(QelMenuController* controller, QWidget* parent = nullptr);

    bool isOpen() const { return _open; }
    QList<QelSideMenuItem*> items() const { return _items; }
    QelSideMenuItem* logoutItem() const { return _logout; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _followWindowWidth(bool animate);
    void _applyMode();
    void _select(int page);
    QCoro::Task<> _confirmLogout();

    QelMenuController* _controller;
    QList<QelSideMenuItem*> _items;
    QelSideMenuItem* _logout = nullptr;
    QWidget* _footer = nullptr;
    QelImage* _logo = nullptr;
    QVariantAnimation* _widthAnimation = nullptr;
    QPointer<QWidget> _watchedWindow;
    bool _open = true;
};
