/*
 * Builds a text label, giving it a theme font only when a style is named; otherwise it keeps its
 * inherited font.
 */
#include "qel_app_utils/ui/components/qel_text.h"

#include "qel_app_utils/ui/components/qel_text_label.h"

QelTextLabel* QelText::text(const QString& text, int maxLines, std::optional<QelTextStyle> style) {
    auto* label = new QelTextLabel(text, maxLines);
    if (style)
        label->setFont(QelTheme::font(*style));
    return label;
}
