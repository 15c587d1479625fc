#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// Cuts one received text chunk into JSON frames at the separator. The unfinished tail after
// the last separator is kept in remainder() and handed to the splitter of the next chunk.
class QelJsonFixer {
public:
    using OnMessage = std::function<void(const QelJson&)>;

    static QString defaultSeparator() { return QStringLiteral("###pimb_fcabd###"); }

    QelJsonFixer(QString separator, OnMessage onMessage,
                 std::optional<QString> remainder = std::nullopt);

    const QString& separator() const { return _separator; }
    const std::optional<QString>& remainder() const { return _remainder; }
    std::optional<QString> takeRemainder() { return std::exchange(_remainder, std::nullopt); }

    // Splits remainder + chunk; complete frames go to onMessage in order. Only the new text is
    // searched for separators (the remainder holds none), so a long frame arriving in many
    // small chunks costs linear time.
    void decode(const QString& chunk);

private:
    static bool _looksComplete(QStringView part);
    // Parses a frame and hands an object on; anything else is logged and skipped.
    void _sinkMessage(QStringView frame);

    QString _separator;
    OnMessage _onMessage;
    std::optional<QString> _remainder;
};
