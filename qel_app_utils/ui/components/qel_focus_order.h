#pragma once

class QWidget;

// Tab in the order of the widget tree (the order in which the layouts show the controls),
// whatever order the controls were created in: a list that grows keeps its new entries
// before the controls that follow it on screen.
//
//   bool QelChatScreen::focusNextPrevChild(bool next) { return QelFocusOrder::move(this, next); }
class QelFocusOrder {
public:
    // Moves the focus to the next (previous) control inside root; past the last (first) one
    // it leaves root for the next (previous) control of the window. Returns true when the
    // focus moved or had nowhere to go.
    static bool move(QWidget* root, bool next);
    // The same, but past either end it wraps around inside root (a modal layer).
    static bool cycle(QWidget* root, bool next);
};
