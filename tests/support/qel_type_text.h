#pragma once

#include <QString>
#include <QWidget>
#include <QtTest>

// Types text as a keyboard would, character by character. QTest::keyClicks takes only Latin
// letters; this sends any text (Cyrillic, quotes, symbols) as each key's text.
inline void qelTypeText(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, units),
                            Qt::NoModifier);
        i += units - 1;
    }
}
