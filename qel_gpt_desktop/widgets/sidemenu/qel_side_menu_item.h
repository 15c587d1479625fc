#pragma once

#include <QAbstractButton>

// One entry of the side menu: icon and title when open, icon alone (title as tooltip) when
// compact. Painted by hand for the menu's own colours. Reached with Tab, pressed with Space or
// Enter; a checkable item (a page) shows its selection as its checked state.
class QelSideMenuItem : public QAbstractButton {
    Q_OBJECT
public:
    QelSideMenuItem(const QString& iconName, const QString& title, QWidget* parent = nullptr);

    void setCompact(bool compact);
    bool isCompact() const { return _compact; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QString title() const { return _title; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _iconName;
    QString _title;
    bool _compact = false;
    bool _selected = false;
    bool _hovered = false;
};
