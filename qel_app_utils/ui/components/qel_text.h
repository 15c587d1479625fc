#pragma once

#include "qel_app_utils/ui/components/qel_theme.h"

#include <QString>

#include <optional>

class QelTextLabel;

// The texts the screens show everywhere: at most maxLines lines; a text that does not fit fades
// out at the end of its last line instead of being cut hard or ellipsised.
//
//   layout->addWidget(QelText::text(plan.name(), 1, QelTextStyle::titleMedium));
//   layout->addWidget(QelText::text(comment, 3));        // surrounding default style
class QelText {
public:
    static QelTextLabel* text(const QString& text, int maxLines = 1,
                              std::optional<QelTextStyle> style = std::nullopt);
};
