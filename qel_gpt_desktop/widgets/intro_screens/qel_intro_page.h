#pragma once

#include <QWidget>

#include <optional>

class QelElidedLabel;
class QScrollArea;

// One guide page: a bold title, a description and a content view in a vertically scrolling
// column on the background of a full-size page.
class QelIntroPage : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of content. Texts align to the start edge unless told otherwise.
    QelIntroPage(const QString& title, const QString& description, QWidget* content,
                 std::optional<Qt::Alignment> textAlignment = std::nullopt,
                 QWidget* parent = nullptr);

    QString title() const { return _title; }
    QString description() const { return _description; }
    QWidget* content() const { return _content; }
    std::optional<Qt::Alignment> textAlignment() const { return _textAlignment; }
    QScrollArea* scrollArea() const { return _scroll; }

private:
    QelElidedLabel* _titleWidget();
    QelElidedLabel* _descriptionWidget();

    QString _title;
    QString _description;
    QWidget* _content;
    std::optional<Qt::Alignment> _textAlignment;
    QScrollArea* _scroll = nullptr;
};
