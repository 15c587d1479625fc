#pragma once

#include <QList>
#include <QSet>
#include <QWidget>

// The messages of a conversation, stacked top to bottom, each centred and at most
// maxItemWidth wide. Unlike a box layout it re-measures only the items whose content changed,
// so a growing last item (the streamed answer) costs the same in a conversation of ten
// messages or of a thousand. Items are owned by the column.
class QelMessageColumn : public QWidget {
    Q_OBJECT
public:
    explicit QelMessageColumn(QWidget* parent = nullptr);

    int count() const { return int(_items.size()); }
    QWidget* itemAt(int index) const;
    int indexOf(const QWidget* item) const;
    void insertItem(int index, QWidget* item);
    void appendItem(QWidget* item) { insertItem(count(), item); }
    // Removes and deletes the item.
    void removeItem(int index);
    void setMaxItemWidth(int width);
    void setSpacing(int spacing);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Lays out the changed items now instead of on the next turn of the event loop.
    void relayoutNow();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QWidget* widget;
        int top = 0;
        int height = 0;
    };
    int _itemWidth(const QWidget* item, int width) const;
    int _measure(QWidget* item, int width) const;
    void _requestRelayout();
    void _relayoutAll();
    void _relayoutFrom(int index);
    void _place(const Item& item);

    QList<Item> _items;
    QSet<QWidget*> _dirty;
    int _maxItemWidth = QWIDGETSIZE_MAX;
    int _spacing = 0;
    int _laidOutWidth = -1;
    int _total = 0;
    bool _pending = false;
};
