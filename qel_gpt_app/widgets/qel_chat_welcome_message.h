#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The welcome text of an empty conversation, framed and centred, at most ten lines.
class QelChatWelcomeMessage : public QWidget {
    Q_OBJECT
public:
    explicit QelChatWelcomeMessage(QString text, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    QLabel* label() const { return _label; }
    static constexpr int maxLines = 10;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _data();

    QString _text;
    QWidget* _box = nullptr;
    QLabel* _label = nullptr;
};
