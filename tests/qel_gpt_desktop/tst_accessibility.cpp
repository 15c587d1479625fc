/*
 * Drives the application's windows as a screen reader and a keyboard user would. One data-driven
 * test opens a screen state with open(), walks its accessibility tree with walk() and fails with
 * the collected list of problems; the other tests press keys and accessible actions and compare
 * focus, selection and pages. They share one Fixture, whose server is started once and whose
 * scripted answers have to be queued before the request that uses them. Window activation and
 * arriving data are asynchronous, so steps wait with QTRY macros before they look.
 */
#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_announcer.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_service_data.h"
#include "qel_gpt_desktop/desktop_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/login_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"
#include "qel_gpt_desktop/widgets/balance/qel_subscription_view.h"
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page_view.h"
#include "qel_gpt_desktop/widgets/sidemenu/app_side_menu.h"
#include "qel_gpt_desktop/widgets/sidemenu/qel_side_menu_item.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_billing_fixture.h"
#include "tests/support/qel_chat_frame.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QToolButton>
#include <QVariantAnimation>

using namespace billing_test;

namespace {

// The screens in their main states, as a screen reader finds them.
enum class Screen {
    signIn,
    signInReset,
    signInRegister,
    shellServiceGate,
    shellCompactMenu,
    shellLogoutDialog,
    // The chat states from here to chatSettings have to stay together and in this order at both
    // ends: everyControlHasARussianName() picks them out with a range comparison on the enum
    // values.
    chatWelcome,
    chatMessages,
    chatStreaming,
    chatEmptyPromptDialog,
    chatSettings,
    billingBalance,
    billingTransactions,
    billingRates,
    billingTopUpDialog,
    billingSubscribeDialog,
    guideFirstPage,
    guideLastPage,
};

// The path under which the tests script the answer to a chat request, before the send button is
// pressed.
const std::string kChatPath = "/gpts/qel_gpt_api/chat";

// A service record whose subscription has run out (so the subscribe control shows).
std::string expiredService() {
    return q("{'api_key':'k','balance':10.0,'rate':{'uid':'rate_start','name':'Старт',"
             "'price':290.0,'currency':'руб','duration':30,'models':{'a':{'uid':'a',"
             "'gpt_uid':'gpt-4o-mini','name':'GPT-4o mini','in_price':0.5,'out_price':0.08,"
             "'max_tokens':4096}}},'created_at':'2024-01-01','expire_at':'2024-02-01T00:00:00Z'}");
}

// Decides which nodes walk() holds to the rules for names, tooltips and values. Nodes of other
// roles are still checked for secrets, for visibility and for their place under the parent, so a
// new kind of control has to be added here to be held to the rest.
bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// One letter from the Cyrillic block, U+0400 to U+04FF, is enough, so a name that mixes a Latin
// product term with a Russian word passes, while one in Latin letters and digits alone does not.
bool hasCyrillic(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

// Names an object by its place in the QObject tree, outermost first, with the class name where no
// object name is set. A null object gives an empty string.
QString describe(QObject* object) {
    QStringList path;
    for (QObject* o = object; o; o = o->parent())
        path.prepend(o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                               : o->objectName());
    // Keeps the last four steps: a path of six starts at its third, and one of three stays whole
    // because qMax stops the start from going below 0.
    return path.mid(qMax(0, path.size() - 4)).join(QLatin1Char('/'));
}

// Every text a reader can ask an object for.
QStringList textsOf(QAccessibleInterface* iface) {
    QStringList texts;
    for (QAccessible::Text t :
         {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        texts << iface->text(t);
    // An editable field can hold its content in the text interface alone, so the four standard
    // texts would not be enough to find a secret in it.
    if (QAccessibleTextInterface* text = iface->textInterface())
        texts << text->text(0, text->characterCount());
    return texts;
}

// An interface need not have a QObject behind it, as with messages that have no widget now. Such a
// one is told by its role number, its name and its parent, and the recursion ends at the first
// ancestor that has an object, or at "nothing".
QString where(QAccessibleInterface* iface) {
    if (iface->object())
        return describe(iface->object());
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(int(iface->role()))
        .arg(iface->text(QAccessible::Name),
             iface->parent() ? where(iface->parent()) : QStringLiteral("nothing"));
}

// The interactive controls a reader finds under iface, with what is wrong with each: no name,
// no Russian name, an icon without a tooltip, a slider without a value. Anywhere in the tree:
// an object that is not shown, one that tells a secret, one its parent does not know as its.
void walk(QAccessibleInterface* iface, QStringList& problems, QList<QObject*>& controls,
          const QStringList& secrets = {}) {
    // Also ends the recursion for a null child, which the loop below hands on unchecked.
    if (!iface || !iface->isValid())
        return;
    // Comes before the visibility check, so that a hidden node telling a secret is reported as
    // well.
    for (const QString& text : textsOf(iface))
        for (const QString& secret : secrets)
            if (text.contains(secret))
                problems << QStringLiteral("tells a key: %1").arg(where(iface));
    if (iface->state().invisible) {
        // Qt's text inputs list their scroll bars' frames (named "qt_…") even while hidden:
        // parts of Qt's own, empty, which no interface of ours decides.
        const bool qtsOwn =
            iface->object() && iface->object()->objectName().startsWith(QLatin1String("qt_"));
        if (!qtsOwn)
            problems << QStringLiteral("invisible: %1").arg(where(iface));
        // What lies under an invisible node is not walked, so one hidden container gives one
        // problem rather than one for each descendant.
        return;
    }
    const QAccessible::Role role = iface->role();
    if (interactive(role)) {
        QObject* object = iface->object();
        // The object can be null for an interface without a widget, so callers that go through the
        // list have to allow for null entries.
        controls.append(object);
        const QString name = iface->text(QAccessible::Name);
        // Hides the function of the same name inside this block; the calls in the loop below reach
        // the function again.
        const QString where = describe(object);
        if (name.trimmed().isEmpty())
            problems << QStringLiteral("no name: %1").arg(where);
        else if (!hasCyrillic(name))
            problems << QStringLiteral("name not in Russian: %1 \"%2\"").arg(where, name);
        // A tooltip is demanded just of buttons that show an icon and no text, because there a
        // sighted user has no other words to go by.
        auto* button = qobject_cast<QAbstractButton*>(object);
        if (button && button->text().isEmpty() && !button->icon().isNull() &&
            button->toolTip().isEmpty())
            problems << QStringLiteral("icon without a tooltip: %1").arg(where);
        // A slider needs both: the value interface to be read and moved as a number, and a Value
        // text to be spoken.
        if (role == QAccessible::Slider &&
            (!iface->valueInterface() || iface->text(QAccessible::Value).isEmpty()))
            problems << QStringLiteral("slider without a value: %1").arg(where);
        if (role == QAccessible::PageTab && !iface->state().selectable)
            problems << QStringLiteral("tab without a selectable state: %1").arg(where);
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // Going down by child() and back by indexOfChild() has to agree, otherwise a reader loses
        // its place when it moves to the next sibling. A child listed twice is caught too, since
        // it can answer with one index only.
        if (child && iface->indexOfChild(child) != i)
            problems << QStringLiteral("not its parent's child %1: %2").arg(i).arg(where(child));
        walk(child, problems, controls, secrets);
    }
}

// The layer on top of the window (a dialog's or a pushed page's), if any.
QWidget* topLayer(QWidget* window) {
    // A dialog is looked for before a page, so when both are open the dialog counts as the top.
    // The parent of the card or page is returned, as that is the layer which holds whatever may
    // still be reached.
    if (QWidget* card = QelLauncher::topmost(window))
        return card->parentWidget();
    if (QWidget* page = QelNavigator::topmost(window))
        return page->parentWidget();
    return nullptr;
}

} // namespace

// Lets Screen travel through QVariant in the test table and QFETCH. The macro specializes a
// template of Qt's, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Screen)

// Every screen through its accessibility tree, and the keyboard around dialogs, tabs, the side
// menu and the guide. Against the backend stand-in; no identity service needed.
class TestAccessibility : public QObject {
    Q_OBJECT

    Fixture _f;

    QWidget* window() const { return _f.window.get(); }

    // Searches the whole window below its top level. The result is null when no descendant has
    // both the name and the type, which the QTRY_VERIFY callers use to wait for a widget that is
    // still to be built.
    template <class T = QWidget> T* find(const char* name) const {
        return window()->findChild<T*>(QString::fromLatin1(name));
    }

    // A window holding the screen under the backend client's holder.
    template <class View> View* show(View* view, QSize size = QSize(1100, 720)) {
        // The fixture puts the view into its window first; then the exposure is waited for. A null
        // result tells the caller that the window did not come up in time.
        _f.show(view, size);
        if (!QTest::qWaitForWindowExposed(window()))
            return nullptr;
        return view;
    }

    QelDesktopApp* showShell(QSize size = QSize(1100, 720)) {
        auto* shell = show(new QelDesktopApp(QString::fromStdString(_f.server.baseUrl())), size);
        // The QTRY macros leave the enclosing function with a plain return when they fail, which
        // does not compile in a function that returns a value. The lambda called on the spot takes
        // that return; the failure is recorded and this function goes on to its own return. The
        // helpers below do the same.
        if (shell)
            [&] { QTRY_COMPARE(shell->shown(), QelDesktopApp::Shown::shell); }();
        return shell;
    }

    QelChatScreen* showChat() {
        // The user-1 key given here is what the secret check later looks for in the tree of the
        // chat screens.
        show(new QelGptApp(
            QelService(QStringLiteral("user-1"), QString::fromStdString(_f.server.baseUrl()))));
        // Starts as null and is looked up anew at each try, since the screen may not be built when
        // the waiting starts. If the wait fails, the caller can get null or a screen that has not
        // loaded.
        QelChatScreen* screen = nullptr;
        [&] {
            QTRY_VERIFY((screen = find<QelChatScreen>("qelChatScreen")) && screen->isLoaded());
        }();
        return screen;
    }

    // The card is taken from the last try of the wait, so it is null if no dialog came up.
    QWidget* waitForDialog() {
        QWidget* card = nullptr;
        [&] { QTRY_VERIFY((card = QelLauncher::topmost(window()))); }();
        return card;
    }

    // Builds the screen in the state and lets its data arrive.
    void open(Screen screen) {
        // A QTRY that fails in one of these cases returns from open() alone, so the caller has to
        // ask whether the test has failed before it walks the tree.
        switch (screen) {
        case Screen::signIn:
            show(new QelLoginApp);
            break;
        case Screen::signInReset:
            show(new QelLoginApp);
            find<QPushButton>("loginForgotPasswordButton")->click();
            waitForDialog();
            break;
        case Screen::signInRegister: {
            show(new QelLoginApp);
            auto* line = find<QLabel>("loginRegisterLine");
            // The link is part of a label's rich text and has no widget to click, so its signal is
            // emitted directly.
            emit line->linkActivated(QStringLiteral("register"));
            waitForDialog();
            break;
        }
        case Screen::shellServiceGate:
            showShell();
            break;
        case Screen::shellCompactMenu: {
            // At a width of 600 the side menu is expected closed. It may close after the shell is
            // shown, hence the wait.
            QelDesktopApp* shell = showShell(QSize(600, 700));
            QTRY_VERIFY(!shell->sideMenu()->isOpen());
            break;
        }
        case Screen::shellLogoutDialog:
            showShell();
            find<QelSideMenuItem>("menuItemLogout")->click();
            waitForDialog();
            break;
        case Screen::chatWelcome:
            showChat();
            break;
        case Screen::chatMessages:
            // The three messages differ in what they put into the tree: plain text of the user, an
            // answer with a code block and a link, and an answer out of context.
            showChat()->addMessages({QelChatMessage(QelChatRole::user, "Привет", true),
                                     QelChatMessage(QelChatRole::bot,
                                                    "Здравствуйте! Пример:\n\n```\nprint(1)\n"
                                                    "```\n\n[Ссылка](https://example.org)",
                                                    true),
                                     QelChatMessage(QelChatRole::bot, "Вне контекста", false)});
            break;
        case Screen::chatStreaming: {
            // One piece, then the answer holds still while the tree is walked.
            devserver::ScriptedResponse held = script(200, qelChatPiece("Часть").toStdString());
            held.contentType = "text/event-stream";
            held.stallMsAfterChunks = 2000;
            // Queued before the question is sent, because the request goes out as soon as the
            // button is clicked.
            _f.server.script(kChatPath, held);
            QelChatScreen* chat = showChat();
            chat->controller()->setPlainText(QStringLiteral("Вопрос"));
            chat->promptField()->sendButton()->click();
            // Waiting for the first text makes sure the tree is walked in the middle of an answer;
            // right after the click there would be nothing streamed to find.
            QTRY_VERIFY(!chat->streamedText().isEmpty());
            break;
        }
        case Screen::chatEmptyPromptDialog:
            // Nothing has been typed, so sending brings up a dialog instead of a request.
            showChat()->promptField()->sendButton()->click();
            waitForDialog();
            break;
        case Screen::chatSettings:
            showChat();
            find<QToolButton>("qelChatSettingsButton")->click();
            QTRY_VERIFY(QelNavigator::topmost(window()));
            break;
        case Screen::billingBalance:
        case Screen::billingTransactions:
        case Screen::billingRates: {
            auto* billing = show(new QelBalanceScreen);
            billing->showTab(screen == Screen::billingBalance        ? QelBalanceScreen::balanceTab
                             : screen == Screen::billingTransactions ? QelBalanceScreen::detailsTab
                                                                     : QelBalanceScreen::ratesTab);
            // The tab's answer has arrived once its busy view is gone.
            QTRY_VERIFY(
                !billing->tabContent()->findChild<QWidget*>(QStringLiteral("billingProgress")));
            QTest::qWait(50);
            break;
        }
        case Screen::billingTopUpDialog:
            show(new QelBalanceScreen);
            QTRY_VERIFY(find<QPushButton>("topUpButton"));
            find<QPushButton>("topUpButton")->click();
            waitForDialog();
            break;
        case Screen::billingSubscribeDialog:
            // Twice: the previous row's view may still have asked once on its way out.
            _f.server.script("/user/service", script(200, expiredService()));
            _f.server.script("/user/service", script(200, expiredService()));
            show(new QelBalanceScreen);
            // The button comes with the account data, after the screen itself, so it is waited for
            // before it is clicked.
            QTRY_VERIFY(find<QPushButton>("subscribeButton"));
            find<QPushButton>("subscribeButton")->click();
            waitForDialog();
            // The card can be up before its content has arrived, and walking it then would miss
            // the buttons this state is about.
            QTRY_VERIFY(QelLauncher::topmost(window())->findChild<QPushButton*>(
                QStringLiteral("subscribeRateButton")));
            break;
        case Screen::guideFirstPage:
            show(new ChatIntroScreen);
            break;
        case Screen::guideLastPage: {
            auto* guide = show(new ChatIntroScreen);
            guide->pageView()->jumpToPage(guide->pages().size() - 1);
            // The jump is given the index of the last page, size() - 1, and the guide has to
            // report that same page before its controls are looked at.
            QTRY_COMPARE(guide->currentPage(), int(guide->pages().size() - 1));
            break;
        }
        }
        // Handles what the last step has posted, so that the tree is read after pending layout and
        // focus changes.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        // Comes before any widget is shown: Qt keeps the accessible interface it has made for an
        // object, so one made earlier would stay in use.
        QelAccessible::install();
        _f.start();
        // The sign-in screen needs the identity layer set up; with nobody signed in it asks
        // the identity service nothing.
        QelAuthEmulator::useEmulatorSettings();
        // The store and the emulator settings have to be in place before init() runs, and
        // qelWait() lets that asynchronous step finish before the sign-in layer builds on it.
        QelFirebaseApp::instance().setSecureStore(std::make_shared<QelMemorySecureStore>());
        qelWait(QelFirebaseApp::instance().init());
        QelAppAuth::instance().init();
    }
    // QtTest calls this after each test function and after each row of a table, whether it passed
    // or failed, so a failed row does not hand its window on.
    void cleanup() { _f.reset(); }

    // There is one row for each Screen value. A new state needs its enumerator, a case in open()
    // and a row here; without the row it would not be tested.
    void everyControlHasARussianName_data() {
        QTest::addColumn<Screen>("screen");
        QTest::newRow("sign-in") << Screen::signIn;
        QTest::newRow("sign-in: password reset dialog") << Screen::signInReset;
        QTest::newRow("sign-in: registration dialog") << Screen::signInRegister;
        QTest::newRow("shell: service gate") << Screen::shellServiceGate;
        QTest::newRow("shell: compact menu") << Screen::shellCompactMenu;
        QTest::newRow("shell: logout dialog") << Screen::shellLogoutDialog;
        QTest::newRow("chat: welcome") << Screen::chatWelcome;
        QTest::newRow("chat: messages") << Screen::chatMessages;
        QTest::newRow("chat: streaming") << Screen::chatStreaming;
        QTest::newRow("chat: empty prompt dialog") << Screen::chatEmptyPromptDialog;
        QTest::newRow("chat settings") << Screen::chatSettings;
        QTest::newRow("billing: balance") << Screen::billingBalance;
        QTest::newRow("billing: transactions") << Screen::billingTransactions;
        QTest::newRow("billing: rates") << Screen::billingRates;
        QTest::newRow("billing: top-up dialog") << Screen::billingTopUpDialog;
        QTest::newRow("billing: subscribe dialog") << Screen::billingSubscribeDialog;
        QTest::newRow("guide: first page") << Screen::guideFirstPage;
        QTest::newRow("guide: last page") << Screen::guideLastPage;
    }
    void everyControlHasARussianName() {
        QFETCH(Screen, screen);
        open(screen);
        if (QTest::currentTestFailed())
            return;
        // The service key the chat holds (its gate keeps it in a hidden field).
        QStringList keys;
        // An empty key has to be left out: contains() is true for an empty string, so each text in
        // the tree would be reported as telling it.
        for (QelServiceData* holder : window()->findChildren<QelServiceData*>())
            if (holder->service().apiKey() && !holder->service().apiKey()->isEmpty())
                keys << *holder->service().apiKey();
        QStringList problems;
        QList<QObject*> controls;
        walk(QAccessible::queryAccessibleInterface(window()), problems, controls, keys);
        // With no control found there would be no problems either, and the test would pass without
        // having checked anything.
        QVERIFY2(!controls.isEmpty(), "no interactive control found");
        // For the same reason the chat screens must have given at least one key to look for; the
        // range relies on the order of the enumerators.
        if (screen >= Screen::chatWelcome && screen <= Screen::chatSettings)
            QVERIFY(!keys.isEmpty());
        // Under an open dialog or page, nothing can be reached but what it holds.
        if (QWidget* layer = topLayer(window())) {
            // Controls beneath may stay in the tree as long as they are disabled. Entries without
            // a widget are passed over here.
            for (QObject* control : std::as_const(controls)) {
                auto* widget = qobject_cast<QWidget*>(control);
                if (widget && !layer->isAncestorOf(widget) && widget->isEnabled())
                    problems << QStringLiteral("reachable beneath: %1").arg(describe(widget));
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Follows one selection through three ways of seeing it: the accessible state, the current tab
    // of the screen and the keyboard focus.
    void billingTabsArePageTabs() {
        auto* billing = show(new QelBalanceScreen);
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(find("billingTabBar"));
        QCOMPARE(bar->role(), QAccessible::PageTabList);
        QStringList names;
        QList<bool> selected;
        for (int i = 0; i < 3; ++i) {
            // The byte array made by toLatin1() lives until the end of this statement, long enough
            // for find() to copy the name.
            QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(
                find(QStringLiteral("billingTab%1").arg(i).toLatin1()));
            QCOMPARE(tab->role(), QAccessible::PageTab);
            // A tab tells its state as selected. If it were checkable too, a reader would announce
            // it as a toggle.
            QVERIFY(!tab->state().checkable);
            names << tab->text(QAccessible::Name);
            selected << bool(tab->state().selected);
        }
        QCOMPARE(names, (QStringList{"Баланс", "Операции", "Тарифы"}));
        QCOMPARE(selected, (QList<bool>{true, false, false}));

        // A reader's press selects a tab; the arrow keys move the selection along.
        QAccessibleInterface* rates = QAccessible::queryAccessibleInterface(find("billingTab2"));
        // Goes through the action interface, the path a screen reader takes, without mouse or key
        // events.
        rates->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(billing->currentTab(), int(QelBalanceScreen::ratesTab));
        QVERIFY(rates->state().selected);
        // Keyboard focus exists in the active window alone, so hasFocus() below would be false
        // without this wait.
        window()->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == window());
        // From tab 2, Left selects 1, Left again selects 0, and Right returns to 1. The focus has
        // to move along with the selection, since the next key is sent to the newly selected tab.
        find("billingTab2")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(find("billingTab2"), Qt::Key_Left);
        QCOMPARE(billing->currentTab(), int(QelBalanceScreen::detailsTab));
        QVERIFY(find("billingTab1")->hasFocus());
        QTest::keyClick(find("billingTab1"), Qt::Key_Left);
        QCOMPARE(billing->currentTab(), int(QelBalanceScreen::balanceTab));
        QVERIFY(!rates->state().selected);
        QTest::keyClick(find("billingTab0"), Qt::Key_Right);
        QCOMPARE(billing->currentTab(), int(QelBalanceScreen::detailsTab));
        _f.shot("a11y_billing_tab_focus");
    }

    void sideMenuWorksFromTheKeyboard() {
        QelDesktopApp* shell = showShell();
        window()->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == window());
        auto* chat = find<QelSideMenuItem>("menuItemChat");
        auto* billing = find<QelSideMenuItem>("menuItemBilling");
        auto* guide = find<QelSideMenuItem>("menuItemGuide");
        // Kept and asked again after the selection has moved, so its state has to be worked out at
        // each call and not remembered from the first.
        QAccessibleInterface* billingIface = QAccessible::queryAccessibleInterface(billing);
        QCOMPARE(billingIface->role(), QAccessible::PageTab);
        QVERIFY(QAccessible::queryAccessibleInterface(chat)->state().selected);
        QVERIFY(!billingIface->state().selected);

        // Tab walks the items in their order.
        chat->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chat, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), billing);
        // The three presses in this test use three keys, the keypad's Enter, Space and Return, so
        // each of them is shown to work an item.
        QTest::keyClick(billing, Qt::Key_Enter);
        QCOMPARE(shell->currentPage(), int(QelDesktopApp::billingPage));
        QVERIFY(billingIface->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(chat)->state().selected);
        // The focus stays on the menu item although the page has changed, which is what lets the
        // next Tab go on to the guide item.
        QVERIFY(billing->hasFocus());
        _f.shot("a11y_side_menu_focus");
        QTest::keyClick(billing, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), guide);
        QTest::keyClick(guide, Qt::Key_Space);
        QCOMPARE(shell->currentPage(), int(QelDesktopApp::guidePage));
        // Pressing the selected item keeps it selected.
        QTest::keyClick(guide, Qt::Key_Return);
        QVERIFY(guide->isSelected());
        QVERIFY(QAccessible::queryAccessibleInterface(guide)->state().selected);
    }

    // Collects the widgets that Tab visits in one round from the settings button and then checks
    // the positions in that list, so controls may be added without breaking the test as long as
    // the order holds.
    void chatTabOrderFollowsTheScreen() {
        QelChatScreen* chat = showChat();
        window()->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == window());
        // Messages arrive after the prompt field was built; Tab still reaches them first.
        chat->addMessages({QelChatMessage(QelChatRole::user, "Привет", true),
                           QelChatMessage(QelChatRole::bot, "Здравствуйте!", true)});
        QCoreApplication::processEvents();
        auto* settings = find<QToolButton>("qelChatSettingsButton");
        settings->setFocus(Qt::TabFocusReason);
        QList<QWidget*> order;
        // value() gives null for the index -1 of an empty list, so the first step is taken. The
        // round ends when the focus is back on the settings button; 20 is the limit if it does not
        // come back.
        for (int i = 0; i < 20 && order.value(order.size() - 1) != settings; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        const qsizetype input = order.indexOf(chat->promptField()->input());
        const qsizetype send = order.indexOf(chat->promptField()->sendButton());
        // Rejects two failures at once: -1, when Tab missed the input, and 0, when the input came
        // before the messages.
        QVERIFY(input > 0);
        QCOMPARE(send, input + 1);
        int messageControls = 0;
        for (qsizetype i = 0; i < order.size(); ++i) {
            // A message control behind the input would mean that Tab follows the order in which
            // widgets were made and not their order on the screen.
            if (chat->messageColumn()->isAncestorOf(order[i])) {
                ++messageControls;
                QVERIFY2(i < input, qPrintable(describe(order[i])));
            }
        }
        QVERIFY(messageControls >= 4); // copy, delete and context of each
        // Shift+Tab walks back the same way.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        // The round ended on the settings button, so one step back is the send button and the next
        // is the input, the reverse of the way here.
        QCOMPARE(QApplication::focusWidget(), chat->promptField()->sendButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), chat->promptField()->input());
    }

    // With the menu closed at this width, a tooltip equal to the item's title is what still tells
    // a mouse user the page behind it.
    void compactMenuItemsHaveTooltips() {
        showShell(QSize(600, 700));
        QTRY_VERIFY(!find<AppSideMenu>("appSideMenu")->isOpen());
        for (const char* name : {"menuItemChat", "menuItemBilling", "menuItemGuide"}) {
            auto* item = find<QelSideMenuItem>(name);
            QCOMPARE(item->toolTip(), item->title());
        }
    }

    // Goes through the ways to get past an open dialog, a reader's action, the Tab keys and a
    // direct setFocus(), and then checks that closing it restores the shell.
    void dialogKeepsWhatLiesBeneathOutOfReach() {
        QelDesktopApp* shell = showShell();
        window()->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == window());
        // Puts the shell on a page other than billing, so that a press reaching the billing item
        // beneath would show as a page change.
        shell->jumpToPage(QelDesktopApp::chatPage);
        // The logout confirmation: two actions in the dialog, the whole shell beneath.
        find<QelSideMenuItem>("menuItemLogout")->click();
        QWidget* card = waitForDialog();
        QWidget* layer = card->parentWidget();
        auto* billing = find<QelSideMenuItem>("menuItemBilling");
        QVERIFY(!billing->isEnabled());

        // A reader's press on a menu item beneath does nothing.
        QAccessible::queryAccessibleInterface(billing)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCOMPARE(shell->currentPage(), int(QelDesktopApp::chatPage));
        // Tab and Shift+Tab cycle inside the dialog.
        QSet<QWidget*> visited;
        // The steps are Tab, Tab, Shift+Tab, twice over. With two stops A and B and the focus on A
        // this gives B, A, B, A, B, A: both are visited and the chain wraps around without leaving
        // the layer.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                            i % 3 == 2 ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(focused && layer->isAncestorOf(focused), qPrintable(describe(focused)));
            visited << focused;
        }
        // Fewer than two would mean that one of the actions cannot be reached by Tab; more would
        // mean a stop that is neither of them.
        QCOMPARE(visited.size(), 2);
        // Focus put on a control beneath stays in the dialog.
        billing->setFocus();
        QVERIFY(layer->isAncestorOf(QApplication::focusWidget()));

        // Escape closes it with no result; everything is back within reach, focus too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The dialog is not required to be gone when the key returns, so its end is waited for
        // before the shell is checked.
        QTRY_VERIFY(!QelLauncher::topmost(window()));
        QVERIFY(billing->isEnabled());
        QVERIFY(shell->isEnabled());
        QCOMPARE(shell->currentPage(), int(QelDesktopApp::chatPage));
    }

    // The task of an open dialog has to finish when the page that opened it is destroyed;
    // otherwise its caller would wait forever and the shell would stay disabled.
    void dialogClosesWhenItsScreenGoes() {
        QelDesktopApp* shell = showShell();
        QTRY_VERIFY(shell->currentPageWidget()->findChild<QWidget*>());
        // The page opens a dialog, then the shell replaces the page.
        QPointer<QWidget> page = shell->currentPageWidget();
        auto task = QelLauncher::widgetDialog(page, new QLabel(QStringLiteral("Над чатом")));
        QVERIFY(QelLauncher::topmost(window()));
        shell->jumpToPage(QelDesktopApp::billingPage);
        // No event loop runs between the jump and this line, so the old page has to be destroyed
        // within jumpToPage() itself.
        QVERIFY(!page);
        QTRY_VERIFY(task.isReady());
        // The task is ready by now, so waitFor() returns at once; the missing value is the same
        // result as that of a dialog closed without a choice.
        QVERIFY(!QCoro::waitFor(task).has_value());
        QTRY_VERIFY(!window()->findChild<QWidget*>(QStringLiteral("qelDialogScrim")));
        QVERIFY(find<QelSideMenuItem>("menuItemChat")->isEnabled());
    }

    // Checks that the sliders speak in the units of the settings and not in slider positions, and
    // that leaving by Escape drops what was changed.
    void chatSettingsKeys() {
        QelChatScreen* chat = showChat();
        find<QToolButton>("qelChatSettingsButton")->click();
        QTRY_VERIFY(QelNavigator::topmost(window()));
        auto* settings = find<QelChatSettings>("qelChatSettings");
        QVERIFY(!chat->isEnabled());
        // Sliders read out the value their step stands for.
        auto* creativity = find<QSlider>("creativitySlider");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(creativity);
        QCOMPARE(iface->text(QAccessible::Name), qelTr("temperatureEdit"));
        QAccessibleValueInterface* value = iface->valueInterface();
        QVERIFY(value);
        // The value interface gives temperatures: 0 to 2 in steps of 0.2 makes ten steps from end
        // to end.
        QCOMPARE(value->minimumValue().toDouble(), 0.0);
        QCOMPARE(value->maximumValue().toDouble(), 2.0);
        QCOMPARE(value->minimumStepSize().toDouble(), 0.2);
        creativity->setFocus();
        QTest::keyClick(creativity, Qt::Key_Right);
        // The expected value is read from the settings page and not written out, because it
        // depends on where the slider stood before the key.
        QCOMPARE(value->currentValue().toDouble(), settings->temperature());
        QCOMPARE(iface->text(QAccessible::Value),
                 QString::number(settings->temperature(), 'f', 1));
        // 1.4 is seven steps of 0.2, so it is kept as it is. QCOMPARE allows a small relative
        // error on doubles, which covers the rounding of such products.
        value->setCurrentValue(1.4);
        QCOMPARE(settings->temperature(), 1.4);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("1.4"));
        auto* length = find<QSlider>("lengthSlider");
        QAccessibleInterface* lengthIface = QAccessible::queryAccessibleInterface(length);
        QCOMPARE(lengthIface->valueInterface()->currentValue().toDouble(),
                 double(settings->maxTokens()));
        QCOMPARE(lengthIface->text(QAccessible::Value), QString::number(settings->maxTokens()));
        _f.shot("a11y_chat_settings_slider_focus");

        // Escape leaves without saving, as the back arrow does.
        const QelOpenAiChatOptions before = chat->session()->options();
        QTest::keyClick(creativity, Qt::Key_Escape);
        QTRY_VERIFY(!QelNavigator::topmost(window()));
        QCOMPARE(chat->session()->options().temperature(), before.temperature());
        QVERIFY(chat->isEnabled());
    }

    // Goes through three dialogs: Return and Escape from inside a text field, then Enter on a
    // dialog whose focus is wherever it was put on opening.
    void enterPressesTheDefaultAction() {
        // The password reset dialog: its field has the focus, Enter sends.
        auto* login = show(new QelLoginApp);
        find<QPushButton>("loginForgotPasswordButton")->click();
        QWidget* card = waitForDialog();
        auto* field = card->findChild<QLineEdit*>(QStringLiteral("resetEmailField"));
        // The field gets the focus after the dialog is up. The wait proves that a user can type at
        // once, without first clicking into it.
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(!find<QLineEdit>("loginEmailField")->isEnabled());
        // Untyped: closing asks for nothing.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!QelLauncher::topmost(window()));
        QTRY_VERIFY(find<QLineEdit>("loginEmailField")->isEnabled());
        // Escape from inside the field closes it as well.
        find<QPushButton>("loginForgotPasswordButton")->click();
        // The reset dialog has been opened anew, so its field has to be looked up again; the
        // earlier pointer belonged to the closed one.
        field = waitForDialog()->findChild<QLineEdit*>(QStringLiteral("resetEmailField"));
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!QelLauncher::topmost(window()));
        Q_UNUSED(login);

        // A dialog that only tells something: Enter closes it.
        QelChatScreen* chat = showChat();
        chat->promptField()->sendButton()->click();
        waitForDialog();
        // Sent to whatever holds the focus and not to a named button, so it also checks that the
        // dialog has taken the focus from the chat.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QTRY_VERIFY(!QelLauncher::topmost(window()));
    }

    // A long conversation is one list of its messages in the order of the screen, each a
    // section named by its author with the text shown, whether or not it has a widget now;
    // moving the reader's focus to one out of view brings it into view.
    void conversationIsAListOfEveryMessage() {
        QelChatScreen* chat = showChat();
        // The page settled: the prompt has taken the focus it takes when shown.
        QTRY_COMPARE(QApplication::focusWidget(), chat->promptField()->input());
        QList<QelChatMessage> messages;
        // Far more messages than fit on the screen, so that most rows have no widget and the list
        // has to answer for them itself.
        const int total = 1000;
        // Even rows are the user's and in context. Odd rows are answers, in context unless i
        // divides by 3: 501 is an answer out of context, 899 is one in context.
        for (int i = 0; i < total; ++i)
            messages << (i % 2 ? QelChatMessage(QelChatRole::bot,
                                                QString("Ответ **%1**:\n\n- пункт").arg(i), i % 3)
                               : QelChatMessage(QelChatRole::user, QString("Вопрос %1").arg(i),
                                                true));
        chat->addMessages(messages);
        // The view moves to the end after the messages are added; the widget count and the rows
        // without widgets are settled once it stands still.
        QTRY_VERIFY(!chat->isScrolling());
        QelMessageColumn* column = chat->messageColumn();
        // Widgets are made for a small part of the 1000 rows. A count near the total would mean
        // that the column builds one for each message.
        QVERIFY(column->widgetCount() < 50);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(column);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), total);
        int previousTop = INT_MIN;
        int withoutWidget = 0;
        for (int i = 0; i < total; ++i) {
            QAccessibleInterface* item = list->child(i);
            QVERIFY2(item && item->isValid(), qPrintable(QString::number(i)));
            QCOMPARE(list->indexOfChild(item), i);
            QCOMPARE(item->role(), QAccessible::Section);
            QCOMPARE(item->text(QAccessible::Name), i % 2 ? QString("Ассистент") : QString("Вы"));
            QVERIFY(!item->state().invisible);
            // A row without a widget gives an interface whose object is null; the others give
            // their widget.
            withoutWidget += item->object() ? 0 : 1;
            // The text shown, Markdown rendered: the first child of the section.
            QAccessibleInterface* text = item->child(0);
            QVERIFY2(text && text->textInterface(), qPrintable(QString::number(i)));
            // What is read is the rendered text and not the source: for row 1 the bold marks
            // around the number are gone and the list dash has become a bullet, U+2022.
            QCOMPARE(text->textInterface()->text(0, text->textInterface()->characterCount()),
                     i % 2 ? QString("Ответ %1:\n\u2022 пункт").arg(i)
                           : QString("Вопрос %1").arg(i));
            // Top to bottom, as on the screen.
            const int top = column->mapFromGlobal(item->rect().topLeft()).y();
            QVERIFY2(top > previousTop, qPrintable(QString::number(i)));
            previousTop = top;
        }
        // With fewer than 50 widgets, more than 950 rows have none. It also shows that reading the
        // whole list did not create widgets on the way.
        QVERIFY(withoutWidget > total - 50);

        // The reader moves to a message far above: it scrolls into view and takes the focus.
        QAccessibleInterface* far = list->child(10);
        QVERIFY(!far->object());
        QVERIFY(far->actionInterface());
        QVERIFY(far->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::setFocusAction()));
        // Checked first, so that the change seen after the action is known to come from the
        // action.
        QVERIFY(chat->isFollowingTheEnd());
        far->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        // Moved away as by the user's own scrolling: the view stops following the end.
        QTRY_VERIFY(!chat->isFollowingTheEnd());
        // The control that returns to the end shows over the view, within a reader's reach.
        QTRY_VERIFY(chat->toEndButton()->isVisible());
        QStringList problems;
        QList<QObject*> controls;
        // The tree is walked again in the middle of the conversation, where rows with and without
        // widgets stand side by side and the button to the end is showing.
        walk(QAccessible::queryAccessibleInterface(window()), problems, controls);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(controls.contains(chat->toEndButton()));
        QWidget* shown = column->itemAt(10);
        QVERIFY(shown);
        // The visible part of the column in the column's own coordinates: its parent's top left
        // corner mapped in, with the parent's size. With the column moved up by 500 this starts at
        // y = 500.
        const QRect inView(column->mapFromParent(QPoint(0, 0)), column->parentWidget()->size());
        QVERIFY(inView.intersects(column->itemRect(10)));
        // Intersecting alone would also hold for a message with just its last line showing; its
        // beginning has to be in view.
        QVERIFY(inView.contains(column->itemRect(10).topLeft()));
        // Asked for anew, since row 10 has a widget by now and its interface is expected to answer
        // with that widget as its object.
        QAccessibleInterface* now = list->child(10);
        QCOMPARE(QApplication::focusWidget(), now->child(0)->object());
        QCOMPARE(now->object(), shown);
        QCOMPARE(now->text(QAccessible::Name), QString("Вы"));
        // The end -1 stands for the end of the text here, as the comparison with the full message
        // shows.
        QCOMPARE(now->child(0)->textInterface()->text(0, -1), QString("Вопрос 10"));
        // The context switch of a message is a check box: checked while in context.
        QList<QAccessibleInterface*> toggles;
        for (int i = 0; i < now->childCount(); ++i)
            for (int j = 0; j < now->child(i)->childCount(); ++j)
                if (now->child(i)->child(j)->role() == QAccessible::CheckBox)
                    toggles << now->child(i)->child(j);
        QCOMPARE(toggles.size(), 1);
        QVERIFY(toggles[0]->state().checkable);
        QVERIFY(toggles[0]->state().checked);
        toggles[0]->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        // The toggle has to reach the model and not just the button, because the model is what the
        // request's context is taken from.
        QVERIFY(!chat->messages()->message(10).inContext());
        QVERIFY(!toggles[0]->state().checked);

        // An answer far below: its rendered text takes the focus.
        QVERIFY(!list->child(total - 1 - 100)->object());
        list->child(total - 1 - 100)
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::setFocusAction());
        // Looked up straight after the action without waiting, so the widget has to be there when
        // doAction() returns.
        auto* answer = qobject_cast<QelChatMessageWidget*>(column->itemAt(total - 1 - 100));
        QVERIFY(answer);
        QCOMPARE(QApplication::focusWidget(), answer->markdownView());
        _f.shot("a11y_chat_answer_focus");

        // Out of view too, the context switch is a check box; toggled, the message changes
        // (shown then, and its own switch with it).
        QAccessibleInterface* answerAbove = list->child(501); // a bot message, i % 3 == 0
        QVERIFY(!answerAbove->object());
        // Without a widget a message has two children: its text at 0 and the context switch at 1.
        QCOMPARE(answerAbove->childCount(), 2);
        QAccessibleInterface* inContext = answerAbove->child(1);
        QCOMPARE(inContext->role(), QAccessible::CheckBox);
        QCOMPARE(inContext->text(QAccessible::Name), QString("В контексте"));
        QVERIFY(inContext->state().checkable);
        QVERIFY(!inContext->state().checked);
        QCOMPARE(answerAbove->indexOfChild(inContext), 1);
        inContext->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(chat->messages()->message(501).inContext());
        // The interface was obtained before the row had a widget and is still in use after it got
        // one, so it has to stay valid and tell the new state.
        QVERIFY(inContext->state().checked);
        QVERIFY(column->itemAt(501));
        QTRY_VERIFY(column->itemAt(501)->isVisible());
        QVERIFY(column->itemAt(501)
                    ->findChild<QPushButton*>(QStringLiteral("qelToggleContext"))
                    ->isChecked());
    }

    // The answer coming in is text that grows for readers, told of it now and then, not at
    // every piece; once it has come in, readers hear so once.
    void streamedAnswerGrowsAndIsAnnouncedOnce() {
        devserver::ScriptedResponse answer;
        answer.contentType = "text/event-stream";
        // The pieces break inside a word and around a space; joined they must read as one phrase
        // with nothing lost or added.
        for (const char* piece : {"Пер", "вый ", "ответ"})
            answer.chunks.push_back({qelChatPiece(QString::fromUtf8(piece)).toStdString(), 0});
        // The pause after the last piece keeps the answer open long enough for the checks on the
        // growing text; the end of the answer comes after it.
        answer.stallMsAfterChunks = 1500;
        _f.server.script(kChatPath, answer);
        QList<std::pair<QAccessible::Event, QString>> events;
        // The texts are copied out at once, because the event and its interface are valid during
        // the call and not afterwards.
        QelAccessible::setWatcher([&events](QAccessibleEvent* event) {
            QString what;
            if (event->type() == QAccessible::TextInserted)
                what = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            else if (QAccessibleInterface* iface = event->accessibleInterface())
                what = iface->text(QAccessible::Name);
            events.append({event->type(), what});
        });
        // Declared after events, so it is destroyed before it: the watcher is removed while the
        // list it refers to still exists, also when a failed check leaves the test early.
        auto unwatch = qScopeGuard([] { QelAccessible::setWatcher({}); });

        QelChatScreen* chat = showChat();
        chat->controller()->setPlainText(QStringLiteral("Вопрос"));
        chat->promptField()->sendButton()->click();
        QTRY_COMPARE(chat->streamedText(), QString("Первый ответ"));
        auto* streamed = find("qelStreamedMessage");
        QAccessibleInterface* message = QAccessible::queryAccessibleInterface(streamed);
        QCOMPARE(message->role(), QAccessible::Section);
        QAccessibleInterface* text = message->child(0);
        QCOMPARE(text->role(), QAccessible::Paragraph);
        QCOMPARE(text->textInterface()->text(0, -1), QString("Первый ответ"));
        // Readers are told of the text that came, in one piece.
        QTRY_VERIFY(!events.isEmpty());
        QString told;
        int insertions = 0;
        for (const auto& [type, what] : std::as_const(events))
            if (type == QAccessible::TextInserted) {
                told += what;
                ++insertions;
            }
        // Joining what was told proves that nothing was left out or repeated; the count of one
        // proves that three pieces were gathered into a single notice.
        QCOMPARE(told, QString("Первый ответ"));
        QCOMPARE(insertions, 1);
        // While the answer is still coming there is nothing to announce, so the announcer stays
        // out of a reader's way.
        QVERIFY(!chat->announcer()->isVisible());

        QTRY_VERIFY(chat->isReady());
        // The question and the finished answer are the two rows; by then the streamed text has
        // become an ordinary message.
        QTRY_COMPARE(chat->messageColumn()->count(), 2);
        QCoreApplication::processEvents();
        // Counted over the whole run, from before the question, so an alert raised too early or
        // for a single piece would show here as well.
        int alerts = 0;
        for (const auto& [type, what] : std::as_const(events))
            if (type == QAccessible::Alert) {
                ++alerts;
                QCOMPARE(what, QString("Ответ получен"));
            }
        QCOMPARE(alerts, 1);
        QCOMPARE(chat->announcer()->count(), 1);
        QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(chat->announcer());
        QCOMPARE(notice->role(), QAccessible::Notification);
        QCOMPARE(notice->text(QAccessible::Name), QString("Ответ получен"));
        // Hidden during the stream, the announcer now has to be reachable, so that a reader can go
        // back to the notice after hearing it.
        QVERIFY(!notice->state().invisible);
    }

    // Turns from page 0 to 1, to 2 and back to 1 with the arrow keys, starting on the button for
    // the next page and going on from whatever holds the focus.
    void guideTurnsPagesWithArrows() {
        auto* guide = show(new ChatIntroScreen);
        window()->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == window());
        // The page itself is the stop for Tab.
        auto* back = find<QPushButton>("introBack");
        auto* next = find<QPushButton>("introNext");
        next->setFocus(Qt::TabFocusReason);
        QTest::keyClick(next, Qt::Key_Right);
        QTRY_COMPARE(guide->currentPage(), 1);
        // The page number can change before the movement ends, so the next key waits until the
        // animation has stopped.
        QTRY_VERIFY(guide->pageView()->animation()->state() == QAbstractAnimation::Stopped);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTRY_COMPARE(guide->currentPage(), 2);
        QTRY_VERIFY(guide->pageView()->animation()->state() == QAbstractAnimation::Stopped);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QTRY_COMPARE(guide->currentPage(), 1);
        // On page 1 there is a page to return to, so the back button has to show.
        QVERIFY(back->isVisible());
    }
};

// Widgets need a QApplication, which this macro creates; the GUI-less variant would not do here.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
