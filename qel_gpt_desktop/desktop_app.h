#pragma once

#include "qel_app_utils/utils/qel_latest_request.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class AppSideMenu;
class QelApi;
class QelApiData;
class QelMenuController;
class QStackedWidget;
class QLabel;

// What a signed-in user with a verified address sees: the side menu beside the page on show
// (chat, billing, guide), once the backend has answered the user's service record.
class QelDesktopApp : public QWidget {
    Q_OBJECT
public:
    enum Page { chatPage = 0, billingPage = 1, guidePage = 2, pageCount = 3 };
    enum class Shown { progress, error, shell };

    explicit QelDesktopApp(QString host, QWidget* parent = nullptr);
    ~QelDesktopApp() override;

    const QString& host() const { return _host; }
    const std::shared_ptr<QelApi>& api() const { return _api; }
    QelMenuController* menuController() const { return _menu; }

    // Asks the backend for the service record again; the newest answer decides what shows.
    Q_INVOKABLE void refresh();
    // Shows the page at once, discarding the one on show.
    void jumpToPage(int page);

    Shown shown() const { return _shown; }
    int currentPage() const { return _pageIndex; }
    QWidget* currentPageWidget() const { return _page; }
    AppSideMenu* sideMenu() const { return _sideMenu; }

private:
    QCoro::Task<> _build();
    void _serviceAvailable();
    void _showError(const QString& text);
    void _retry();
    QCoro::Task<> _logout();
    QWidget* _makePage(int page);

    QString _host;
    std::shared_ptr<QelApi> _api;
    QelMenuController* _menu;
    QelApiData* _holder;
    QStackedWidget* _body;
    QWidget* _progressView;
    QWidget* _errorView;
    QLabel* _errorText;
    QWidget* _shellView = nullptr;
    AppSideMenu* _sideMenu = nullptr;
    QWidget* _pageArea = nullptr;
    QPointer<QWidget> _page;
    int _pageIndex = 0;
    Shown _shown = Shown::progress;
    QelLatestRequest _builds;
};
