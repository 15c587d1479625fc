#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

// Clipboard with a confirmation banner.
//
//   QelOsUtils::copyToClipboard(this, message.text(), qelTr("copyComplete"));
//
// The text goes to the clipboard as plain text; once the clipboard holds it, the message is
// shown in a banner at the top of the screen's window. Banners show one at a time (a later one
// waits until the current one is removed); the close icon removes the banner current at that
// moment, and one second after each request the banner current at that moment is removed too.
// Object names: "qelBanner", "qelBannerMessage", "qelBannerClose".
class QelOsUtils {
public:
    // Completes at once; a refused clipboard write shows no banner and is no error.
    static QCoro::Task<> copyToClipboard(QWidget* screen, QString text, QString message);

    // The delay of the timed removal (1000 ms); tests shorten it.
    static void setBannerDelay(int ms);
    static int bannerDelay();
    // The banner shown over the window of screen, or nullptr.
    static QWidget* currentBanner(QWidget* screen);
};
