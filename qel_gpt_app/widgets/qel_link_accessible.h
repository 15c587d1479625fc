#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleHyperlinkInterface>
#include <QPointer>

#include <utility>

class QelMarkdownView;

// One link of a rendered answer: a link object named by its text, its address as its
// description, opened by the reader's press action as a click opens it; the focus action
// selects it in the answer, as Tab does. Valid while the answer it was found in is shown.
class QelLinkAccessible : public QAccessibleInterface,
                          public QAccessibleActionInterface,
                          public QAccessibleHyperlinkInterface {
public:
    // `positions` in the document, `offsets` in the answer's readable text.
    QelLinkAccessible(QelMarkdownView* view, quint64 revision, std::pair<int, int> positions,
                      std::pair<int, int> offsets, QString href, QString text);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    QString anchor() const override { return _text; }
    QString anchorTarget() const override { return _href; }
    int startIndex() const override { return _offsets.first; }
    int endIndex() const override { return _offsets.second; }

private:
    QPointer<QelMarkdownView> _view;
    quint64 _revision;
    int _start;
    int _end;
    std::pair<int, int> _offsets;
    QString _href;
    QString _text;
};
