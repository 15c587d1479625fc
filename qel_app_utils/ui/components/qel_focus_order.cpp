#include "qel_app_utils/ui/components/qel_focus_order.h"

#include <QList>
#include <QWidget>

namespace {

bool takesTab(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
           !w->focusProxy();
}

// The controls under root that Tab stops at, in tree order.
QList<QWidget*> stops(QWidget* root) {
    QList<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (takesTab(w) && !w->isWindow())
            out.append(w);
    return out;
}

// Where the focus is inside root: the control itself, or the stop that holds it.
qsizetype indexOfFocus(const QList<QWidget*>& list, QWidget* focus) {
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        const qsizetype i = list.indexOf(w);
        if (i >= 0)
            return i;
    }
    return -1;
}

bool step(QWidget* root, bool next, bool wrap) {
    const QList<QWidget*> list = stops(root);
    QWidget* focus = root->window()->focusWidget();
    const bool inside = focus && (focus == root || root->isAncestorOf(focus));
    const qsizetype i = inside ? indexOfFocus(list, focus) : -1;
    qsizetype target = -1;
    if (i < 0)
        target = list.isEmpty() ? -1 : (next ? 0 : list.size() - 1);
    else if (next ? i + 1 < list.size() : i > 0)
        target = next ? i + 1 : i - 1;
    else if (wrap)
        target = next ? 0 : list.size() - 1;
    if (target >= 0) {
        list[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    if (wrap)
        return true;
    // Out of root: the window's focus chain from root on, skipping what root holds.
    QWidget* w = root;
    for (int guard = 0; guard < 100000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == root)
            break;
        if (!root->isAncestorOf(w) && takesTab(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Nothing else in the window takes the focus: round again inside root.
    if (!list.isEmpty())
        list[next ? 0 : list.size() - 1]->setFocus(next ? Qt::TabFocusReason
                                                        : Qt::BacktabFocusReason);
    return true;
}

} // namespace

bool QelFocusOrder::move(QWidget* root, bool next) {
    return step(root, next, false);
}

bool QelFocusOrder::cycle(QWidget* root, bool next) {
    return step(root, next, true);
}
