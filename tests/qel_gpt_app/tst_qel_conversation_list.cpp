/*
 * Works the chat page's conversation list by keyboard, menu and button, with a local scripted
 * server for the answers and a real store on disk. Each test gets its own temporary folder, named
 * to the page through an environment variable; the server is shared by all tests. A test that
 * needs old conversations writes them with its own store before the page starts on the same folder
 * and account, and an answer is scripted before its prompt is sent. Tests that reopen the folder
 * after the page has used it destroy the window first, because a store already held elsewhere
 * cannot be used.
 */
#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/models/qel_search_result_model.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_banner.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_conversation_list.h"
#include "qel_gpt_app/widgets/qel_history_search.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_chat_page.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_test_wait.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Answers are scripted for this path, so it has to be the one the page sends its prompts to.
const std::string kPath = "/gpts/qel_gpt_api/chat";
// Shared by the page and the tests' own stores: the store's folder depends on both root and
// account, so another account would show none of the stored conversations.
const QString kAccount = QStringLiteral("account-1");

// The text needs its trailing Z; without an offset Qt would read it as local time and the day
// borders in the grouping test would shift with the machine.
QDateTime utc(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// The rows as the list shows them: "# " before a heading.
QStringList rows(const QAbstractItemModel* model) {
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // With the mark, one comparison of the whole list checks order, grouping and which rows
        // are headings.
        out.append((index.data(QelConversationListModel::IsHeadingRole).toBool() ? "# " : "") +
                   index.data().toString());
    }
    return out;
}

} // namespace

class TestQelConversationList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupedByDayNewestFirst_data();
    void groupedByDayNewestFirst();
    void walkedByKeyboard();
    void newConversationStartsEmpty();
    void renameInPlace();
    void deleteCanBeUndone();
    void exportWritesTheMarkdown();
    void copyTheWholeConversation();
    void cutOffAnswerIsMarked();
    void narrowWindowFoldsTheList();
    void clearHistoryAfterConfirming();
    void storeProblemShowsOnceAndTheChatGoesOn();
    void longConversationOpensAtItsEnd();
    void failedWriteShowsABannerAndTheChatGoesOn();
    void deletedWhileItIsBeingOpened();
    void clearedWhileAnAnswerStreams();
    void historyBeingPreparedIsShownAndKeepsWhatIsWritten();
    void searchHitWithBlanksAroundIsMarked();

private:
    // Conversations stored before the screen starts, oldest first: one prompt and answer each.
    QList<qint64> storeConversations(const QStringList& prompts);
    // The default width is enough for the list to stay open beside the chat; at 700 it folds away.
    void startScreen(int width = 1160);
    // The stand-in's next answer: one piece of the given text.
    void scriptAnswer(const QString& text);
    // Holds the store's worker, as a slow disk would, until the returned guard goes.
    std::shared_ptr<void> holdStore();

    // Members are destroyed in reverse order, so the page goes before the folder and the server it
    // works with.
    std::unique_ptr<devserver::DevServer> _server;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<QWidget> _window;
    QelChatScreen* _screen = nullptr;
};

void TestQelConversationList::initTestCase() {
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());
    _server = std::make_unique<devserver::DevServer>();
    _server->streamDelayMs = 0;
    // A failure here makes QtTest skip all the tests, none of which could get an answer without
    // the server.
    QVERIFY(_server->start() > 0);
}

void TestQelConversationList::init() {
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    // Has to be set before a page is built, so that the page keeps its history in this test's
    // folder, the same one the tests open directly.
    qputenv("TARVO_HISTORY_DIR", _root->path().toUtf8());
}

void TestQelConversationList::cleanup() {
    // The page goes first because its store works on files in the folder, which QTemporaryDir
    // deletes when it is reset.
    _window.reset();
    _screen = nullptr;
    _root.reset();
}

// The ids come back in the order of the prompts, so the first is the oldest conversation and
// stands last in the list.
QList<qint64> TestQelConversationList::storeConversations(const QStringList& prompts) {
    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    QList<qint64> ids;
    for (const QString& prompt : prompts) {
        const qint64 id = store.createConversation(prompt, QelOpenAiChatOptions());
        store.appendMessage(id, QelChatMessage(QelChatRole::user, prompt, true));
        store.appendMessage(id, QelChatMessage(QelChatRole::bot, "Ответ: " + prompt, true));
        ids.append(id);
    }
    // Writes are queued, so the ids are known before anything is on disk. Waiting here ensures the
    // page finds it all, and the store is closed on return, which leaves the folder free for the
    // page.
    qelWait(store.flush());
    return ids;
}

// To be called after the conversations are stored. The helper creates the window and the page and
// hands them back through the two members.
void TestQelConversationList::startScreen(int width) {
    qelShowChatPage(_window, _screen, QString::fromStdString(_server->baseUrl()), kAccount, width);
    if (QTest::currentTestFailed())
        return;
}

// Each row uses the same seven conversations and the same present moment; only the zone moves the
// day borders. At UTC+3 21:30Z is 00:30 the next day, and at UTC-5 00:30Z is 19:30 the day before.
// A group with nothing in it has no heading, which is why the UTC+3 row lacks yesterday's.
void TestQelConversationList::groupedByDayNewestFirst_data() {
    QTest::addColumn<QString>("zone"); // the zone the days are counted in
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("UTC") << "UTC"
                         << QStringList{"# Сегодня",         "утро",          "полночь",
                                        "# Вчера",           "вчера вечером", "# Последние 7 дней",
                                        "позавчера",         "неделю назад",  "# Ранее",
                                        "восемь дней назад", "в прошлом году"};
    // Three hours east, late yesterday evening is early today.
    QTest::newRow("UTC+3")
        << "UTC+03:00"
        << QStringList{"# Сегодня",          "утро",          "полночь",      "вчера вечером",
                       "# Последние 7 дней", "позавчера",     "неделю назад", "# Ранее",
                       "восемь дней назад",  "в прошлом году"};
    // Five hours west, just after midnight (UTC) is still yesterday evening.
    QTest::newRow("UTC-5") << "UTC-05:00" << QStringList{"# Сегодня",     "утро",
                                                         "# Вчера",       "полночь",
                                                         "вчера вечером", "# Последние 7 дней",
                                                         "позавчера",     "неделю назад",
                                                         "# Ранее",       "восемь дней назад",
                                                         "в прошлом году"};
}

void TestQelConversationList::groupedByDayNewestFirst() {
    QFETCH(QString, zone);
    QFETCH(QStringList, expected);
    QelConversationListModel model;
    // A fixed clock keeps the groups from depending on the day the test runs. 10:00Z falls on the
    // 14th in all three zones: 13:00 at UTC+3 and 05:00 at UTC-5. The week's group then reaches
    // back to the 7th, seven days, while the 6th is already earlier.
    model.setClock([] { return utc("2026-12-14T10:00:00Z"); }, QTimeZone(zone.toLatin1()));
    // Out of order on purpose: the list orders them.
    model.setConversations({{5, "неделю назад", utc("2026-12-07T08:00:00Z")},
                            {1, "утро", utc("2026-12-14T09:00:00Z")},
                            {7, "в прошлом году", utc("2025-06-01T12:00:00Z")},
                            {3, "вчера вечером", utc("2026-12-13T21:30:00Z")},
                            {2, "полночь", utc("2026-12-14T00:30:00Z")},
                            {6, "восемь дней назад", utc("2026-12-06T12:00:00Z")},
                            {4, "позавчера", utc("2026-12-12T12:00:00Z")}});
    QCOMPARE(rows(&model), expected);
    QCOMPARE(model.flags(model.index(0, 0)), Qt::NoItemFlags); // a heading is never chosen
    // Row 1 is the first conversation; being editable is what lets it be renamed in place.
    QVERIFY(model.flags(model.index(1, 0)) & Qt::ItemIsEditable);

    // Touched, a conversation moves up to today.
    model.touch({7, "в прошлом году", utc("2026-12-14T09:30:00Z")});
    // 09:30 is later than the 09:00 of the morning conversation, so the touched one goes above it,
    // directly under the heading.
    QCOMPARE(rows(&model).mid(0, 2), (QStringList{"# Сегодня", "в прошлом году"}));
    // The heading for older conversations may stay only while one is left under it; here the one
    // from eight days ago still is.
    QVERIFY(!rows(&model).contains("# Ранее") || rows(&model).contains("восемь дней назад"));
}

// Up and Down walk the conversations (never a heading), Enter opens the one chosen.
void TestQelConversationList::walkedByKeyboard() {
    const QList<qint64> ids = storeConversations({"Первый", "Второй", "Третий"});
    startScreen();
    QListView* view = _screen->conversationList()->view();
    QCOMPARE(rows(view->model()), (QStringList{"# Сегодня", "Третий", "Второй", "Первый"}));
    QCOMPARE(_screen->session()->conversationId(), 0); // the page starts with a new one
    QVERIFY(!view->accessibleName().isEmpty());

    view->setFocus();
    // Home has to land on row 1, since row 0 is the heading.
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(_screen->conversationList()->currentConversation(), ids[2]);
    QTest::keyClick(view, Qt::Key_Up); // the heading above is skipped
    QCOMPARE(_screen->conversationList()->currentConversation(), ids[2]);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    // Two steps down from the newest of three reach the oldest; the Up that follows leaves the
    // middle one chosen, and the menu below is opened for that one.
    QCOMPARE(_screen->conversationList()->currentConversation(), ids[0]);
    QTest::keyClick(view, Qt::Key_Up);
    // The menu key opens the menu of the conversation chosen.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1));
    // The point in the event does not pick the conversation: opening from this menu leads to the
    // chosen one, not to whatever lies at (1, 1).
    QApplication::sendEvent(view, &menuKey);
    QMenu* menu = nullptr;
    // The search sits inside the condition so that it is repeated on each try, until the menu
    // exists and is shown.
    QTRY_VERIFY((menu = _screen->conversationList()->findChild<QMenu*>("qelConversationMenu")) &&
                menu->isVisible());
    QStringList actions;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            actions.append(action->text());
    QCOMPARE(actions, (QStringList{"Открыть", "Переименовать", "Сохранить как Markdown…",
                                   "Копировать весь диалог", "Удалить"}));
    menu->findChild<QAction*>("history.open")->trigger();
    // Triggering an action from code does not close its menu, and an open popup would keep the
    // keys sent later from the list.
    menu->close();
    // Opening reads the conversation from the store, so the session changes only some time after
    // the action.
    QTRY_COMPARE(_screen->session()->conversationId(), ids[1]);
    // Opened from code this time, to check that the choice in the list follows the page and not
    // only the other way round.
    QVERIFY(qelWait(_screen->openConversation(ids[0])));
    QTRY_COMPARE(_screen->conversationList()->currentConversation(), ids[0]);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(_screen->conversationList()->currentConversation(), ids[1]);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(_screen->session()->conversationId(), ids[1]);
    QCOMPARE(_screen->messages()->messages().size(), 2);
    QCOMPARE(_screen->messages()->message(1).text(), QString("Ответ: Второй"));
    // The message data is there before its widget, so the screenshot waits until the answer has
    // been given one.
    QTRY_VERIFY(_screen->messageColumn()->itemAt(1));
    QelTestSupport::saveScreenshot(_window.get(), "chat_history_list");

    // Continued, it moves to the top.
    scriptAnswer("Продолжение");
    _screen->controller()->setPlainText("Ещё вопрос");
    _screen->promptField()->sendButton()->click();
    QTRY_VERIFY(_screen->isReady());
    // The second conversation now has the latest message and passes the third, while the choice
    // stays on it although its row has changed.
    QCOMPARE(rows(view->model()), (QStringList{"# Сегодня", "Второй", "Третий", "Первый"}));
    QCOMPARE(_screen->conversationList()->currentConversation(), ids[1]);
}

void TestQelConversationList::newConversationStartsEmpty() {
    const QList<qint64> ids = storeConversations({"Старый"});
    startScreen();
    QVERIFY(qelWait(_screen->openConversation(ids[0])));
    QCOMPARE(_screen->messages()->messages().size(), 2);
    QWidget* welcome = _screen->findChild<QWidget*>("qelChatWelcome");
    QVERIFY(!welcome->isVisible());

    _screen->promptField()->input()->setFocus();
    // Sent to the input field, where the focus normally is, to show that the shortcut works while
    // typing.
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_N, Qt::ControlModifier);
    // Id 0 stands for a conversation that has not been stored yet.
    QCOMPARE(_screen->session()->conversationId(), 0);
    QVERIFY(_screen->messages()->messages().isEmpty());
    QTRY_VERIFY(welcome->isVisible());
    QCOMPARE(_screen->conversationList()->currentConversation(), 0);
    QCOMPARE(_screen->conversationModel()->conversationCount(), 1); // not stored while empty

    // The button does the same.
    QVERIFY(qelWait(_screen->openConversation(ids[0])));
    QPushButton* newButton = _screen->conversationList()->newButton();
    QCOMPARE(newButton->accessibleName(), QString("Новый диалог"));
    newButton->click();
    QCOMPARE(_screen->session()->conversationId(), 0);
    // The focus returns to the input, so the next prompt can be typed without a click.
    QTRY_VERIFY(_screen->promptField()->input()->hasFocus());
}

void TestQelConversationList::renameInPlace() {
    const QList<qint64> ids = storeConversations({"Черновик"});
    startScreen();
    QVERIFY(qelWait(_screen->openConversation(ids[0])));
    QListView* view = _screen->conversationList()->view();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit* editor = nullptr;
    // The editor exists only while a title is being edited, so it is looked up anew on each try.
    QTRY_VERIFY((editor = view->findChild<QLineEdit*>("qelConversationTitleEditor")));
    QVERIFY(!editor->accessibleName().isEmpty());
    editor->setText("План поездки"); // typed (QTest types ASCII only)
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(rows(view->model()), (QStringList{"# Сегодня", "План поездки"}));
    // The open conversation has to take over the new title as well, not just its row in the list.
    QCOMPARE(_screen->session()->title(), QString("План поездки"));

    // The context menu's rename starts the same editor.
    QMenu* menu = _screen->conversationList()->contextMenuFor(ids[0]);
    // The menu is built but not shown here; its action is run directly and the menu deleted by
    // hand afterwards.
    menu->findChild<QAction*>("history.rename")->trigger();
    QTRY_VERIFY((editor = view->findChild<QLineEdit*>("qelConversationTitleEditor")));
    // Escape drops the edit, so the title read back from disk below is still the one entered
    // before.
    QTest::keyClick(editor, Qt::Key_Escape);
    delete menu;

    _window.reset(); // the store is read again from its folder
    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    const auto list = qelWait(store.conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].title, QString("План поездки"));
}

void TestQelConversationList::deleteCanBeUndone() {
    const QList<qint64> ids = storeConversations({"Оставить", "Удалить"});
    startScreen();
    // A minute, so that the undo time cannot run out while the banner is being checked.
    _screen->setUndoDelay(60000);
    QVERIFY(qelWait(_screen->openConversation(ids[1])));
    QListView* view = _screen->conversationList()->view();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(rows(view->model()), (QStringList{"# Сегодня", "Оставить"}));
    QCOMPARE(_screen->session()->conversationId(), 0); // the one shown went with it
    QCOMPARE(_screen->banners().size(), 1);
    QelChatBanner* banner = _screen->banners()[0];
    QCOMPARE(banner->text(), QString("Диалог удалён"));
    QCOMPARE(banner->actionButton()->text(), QString("Отменить"));
    QelTestSupport::saveScreenshot(_window.get(), "chat_history_undo");
    banner->actionButton()->click();
    QTRY_VERIFY(_screen->banners().isEmpty());
    // The conversation comes back at its old place at the top, not at the end.
    QCOMPARE(rows(view->model()), (QStringList{"# Сегодня", "Удалить", "Оставить"}));

    // Deleted again and not undone: gone once the banner has gone, also from the store.
    _screen->setUndoDelay(50);
    _screen->conversationList()
        ->contextMenuFor(ids[1])
        ->findChild<QAction*>("history.delete")
        ->trigger();
    QCOMPARE(rows(view->model()), (QStringList{"# Сегодня", "Оставить"}));
    // With 50 ms the banner soon goes by itself, and its going marks the end of the time for undo.
    QTRY_VERIFY(_screen->banners().isEmpty());
    // The page has to let go of the folder before another store can open it.
    _window.reset();
    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    const auto list = qelWait(store.conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, ids[0]);
    // Asking for the id directly shows that the conversation itself is gone, not merely left out
    // of the list.
    QVERIFY(!qelWait(store.conversation(ids[1])));
}

// Ctrl+S saves the conversation shown as Markdown, exactly, where the chooser says.
void TestQelConversationList::exportWritesTheMarkdown() {
    startScreen();
    QTemporaryDir out;
    QString suggested;
    // Takes the place of the file dialog, which would block the test. It refers to local
    // variables, so saving must be over before the test returns.
    _screen->setSaveFileChooser([&](const QString& name) {
        suggested = name;
        return out.filePath("saved.md");
    });
    scriptAnswer("## План\n\n1. **Собрать** вещи\n2. `выйти`");
    _screen->controller()->setPlainText("Как собраться: в поход?\nКоротко");
    _screen->promptField()->sendButton()->click();
    QTRY_VERIFY(_screen->isReady());
    _screen->promptField()->input()->setFocus();
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(QFile::exists(out.filePath("saved.md")));
    // The name comes from the first line of the prompt, without the colon and the question mark,
    // which Windows does not allow in file names; the second line is left out.
    QCOMPARE(suggested, QString("Как собраться в поход.md"));
    QFile file(out.filePath("saved.md"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The title takes level one and each speaker level two, so headings inside a message move two
    // levels down: the answer's "## План" is written as "#### План" and stays under its speaker.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QString("# Как собраться: в поход?\n\n## Вы\n\nКак собраться: в поход?\nКоротко\n\n"
                     "## Ассистент\n\n#### План\n\n1. **Собрать** вещи\n2. `выйти`\n\n"));
}

void TestQelConversationList::copyTheWholeConversation() {
    const QList<qint64> ids = storeConversations({"Скопировать"});
    startScreen();
    // Emptied first, so that text left by an earlier copy cannot pass for the result.
    QApplication::clipboard()->clear();
    // From the menu of a conversation that is not the one shown.
    _screen->conversationList()
        ->contextMenuFor(ids[0])
        ->findChild<QAction*>("history.copyAll")
        ->trigger();
    // The conversation is not open, so its messages have to be read from the store before the text
    // reaches the clipboard.
    QTRY_COMPARE(QApplication::clipboard()->text(),
                 QString("# Скопировать\n\n## Вы\n\nСкопировать\n\n## Ассистент\n\n"
                         "Ответ: Скопировать\n\n"));
}

// An answer whose stream never ended is marked; its context switch works as any message's.
void TestQelConversationList::cutOffAnswerIsMarked() {
    // Declared outside the block because the page needs it later; the block itself closes the
    // store before the page opens the same folder.
    qint64 id = 0;
    {
        QelChatStore store(_root->path(), kAccount);
        qelWait(store.open());
        id = store.createConversation("Оборванный", QelOpenAiChatOptions());
        store.appendMessage(id, QelChatMessage(QelChatRole::user, "Оборванный", true));
        // The last argument says that the answer did not end; it is left out for the question
        // above, which counts as complete.
        store.appendMessage(id, QelChatMessage(QelChatRole::bot, "Часть ответа", true), false);
        qelWait(store.flush());
    }
    startScreen();
    QVERIFY(qelWait(_screen->openConversation(id)));
    QelChatMessageWidget* answer = nullptr;
    QTRY_VERIFY(
        (answer = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(1))));
    auto* note = answer->findChild<QLabel*>("qelCutOffNote");
    QVERIFY(note && note->isVisible());
    QCOMPARE(note->text(), QString("Ответ прерван"));
    auto* question = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(0));
    // The question has the same label but keeps it hidden, so the label's visibility is the thing
    // to check, not its presence.
    QVERIFY(!question->findChild<QLabel*>("qelCutOffNote")->isVisible());
    // The answer was stored as part of the context, so one click takes it out.
    answer->findChild<QPushButton*>("qelToggleContext")->click();
    QVERIFY(!_screen->messages()->message(1).inContext());
    QelTestSupport::saveScreenshot(_window.get(), "chat_cut_off_answer");
}

// Narrow, the list folds away behind a button in the title bar, as the side menu does.
void TestQelConversationList::narrowWindowFoldsTheList() {
    const QList<qint64> ids = storeConversations({"Один", "Два"});
    startScreen(700);
    QVERIFY(_screen->isListFolded());
    QVERIFY(!_screen->conversationList()->isVisible());
    QToolButton* toggle = _screen->listToggle();
    QVERIFY(toggle->isVisible());
    QVERIFY(!toggle->accessibleName().isEmpty());
    toggle->click();
    QVERIFY(_screen->conversationList()->isVisible());
    QelTestSupport::saveScreenshot(_window.get(), "chat_history_folded_open");
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
    // view. The row comes from the model because headings count as rows too: of two conversations
    // under one heading, the older is in row 2.
    QTest::mouseClick(_screen->conversationList()->view()->viewport(), Qt::LeftButton, {},
                      _screen->conversationList()
                          ->view()
                          ->visualRect(_screen->conversationModel()->index(
                              _screen->conversationModel()->rowOf(ids[0])))
                          .center());
    QTRY_COMPARE(_screen->session()->conversationId(), ids[0]);
    QTRY_VERIFY(!_screen->conversationList()->isVisible()); // folded again once chosen

    // Widening alone has to bring the list back and hide the button, with no click in between.
    _window->resize(1160, 700);
    QTRY_VERIFY(!_screen->isListFolded());
    QVERIFY(_screen->conversationList()->isVisible());
    QVERIFY(!toggle->isVisible());
}

void TestQelConversationList::clearHistoryAfterConfirming() {
    storeConversations({"Один", "Два"});
    startScreen();
    _screen->findChild<QToolButton*>("qelChatSettingsButton")->click();
    QelChatSettings* settings = nullptr;
    // The settings page is looked for in the window, since it is pushed beside the chat page and
    // not inside it.
    QTRY_VERIFY((settings = _window->findChild<QelChatSettings*>()) && settings->isVisible());
    QPushButton* clear = settings->clearHistoryButton();
    QVERIFY(clear && clear->isVisible());
    QCOMPARE(clear->text(), QString("Удалить всю историю"));

    clear->click(); // cancelled: nothing happens
    QWidget* card = QelLauncher::topmost(_window.get());
    QVERIFY(card);
    card->findChild<QPushButton*>("qelClearHistoryCancel")->click();
    // No launcher left on top means that the card has closed, so the count checked next is the one
    // after cancelling.
    QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
    QCOMPARE(_screen->conversationModel()->conversationCount(), 2);

    clear->click();
    QTRY_VERIFY((card = QelLauncher::topmost(_window.get())));
    card->findChild<QPushButton*>("qelClearHistoryConfirm")->click();
    // The count falls only after the confirmed clearing has run; the store is then read again, to
    // show that the history is gone from disk and not just from the list.
    QTRY_COMPARE(_screen->conversationModel()->conversationCount(), 0);
    _window.reset();
    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    QVERIFY(qelWait(store.conversations()).isEmpty());
}

// A store that cannot be used (here: another running copy holds it) is said once in a banner;
// the chat works on, in memory.
void TestQelConversationList::storeProblemShowsOnceAndTheChatGoesOn() {
    // Lives until the end of the test and so keeps the folder held the whole time the page is
    // running.
    QelChatStore other(_root->path(), kAccount);
    qelWait(other.open());
    startScreen();
    QCOMPARE(_screen->banners().size(), 1);
    // Compared through the catalogue key, so a change of wording does not break the test.
    QCOMPARE(_screen->banners()[0]->text(), qelTr("chatStore.inUse"));
    QVERIFY(!_screen->banners()[0]->closeButton()->accessibleName().isEmpty());
    QelTestSupport::saveScreenshot(_window.get(), "chat_history_problem");
    scriptAnswer("ok");
    _screen->controller()->setPlainText("вопрос");
    _screen->promptField()->sendButton()->click();
    QTRY_VERIFY(_screen->isReady());
    // Prompt and answer are both there although nothing can be written to disk.
    QCOMPARE(_screen->messages()->messages().size(), 2);
    QCOMPARE(_screen->banners().size(), 1); // once
    _screen->banners()[0]->closeButton()->click();
    QTRY_VERIFY(_screen->banners().isEmpty());
}

void TestQelConversationList::failedWriteShowsABannerAndTheChatGoesOn() {
    startScreen();
    // Set after the page has started, so that opening the store works and only the later writes
    // fail.
    _screen->store()->setPageLimit(1); // as a full disk
    scriptAnswer("ответ");
    // 16 characters repeated 2000 times make 32,000, so storing the prompt needs room the limited
    // database cannot take.
    _screen->controller()->setPlainText(QString("Длинный вопрос. ").repeated(2000));
    _screen->promptField()->sendButton()->click();
    QTRY_VERIFY(_screen->isReady());
    QTRY_COMPARE(_screen->banners().size(), 1);
    QCOMPARE(_screen->banners()[0]->text(), qelTr("chatStore.writeFailed"));
    QCOMPARE(_screen->messages()->messages().size(), 2);
    QCOMPARE(_screen->messages()->message(1).text(), QString("ответ"));

    // Room again: what the full disk held back is written, and the banner goes by itself.
    _screen->store()->setRetryInterval(20);
    _screen->store()->setPageLimit(1 << 30);
    QTRY_VERIFY(_screen->banners().isEmpty());
    _window.reset();
    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    const auto list = qelWait(store.conversations());
    QCOMPARE(list.size(), 1);
    // Both messages must have survived the failed writes in full and in order, the long prompt
    // included.
    const auto stored = qelWait(store.conversation(list[0].id));
    QCOMPARE(stored->messages.size(), 2);
    QCOMPARE(stored->messages[0].message.text(), QString("Длинный вопрос. ").repeated(2000));
    QCOMPARE(stored->messages[1].message.text(), QString("ответ"));
    // The answer had ended before it could be written, so the late write must not mark it as
    // interrupted.
    QVERIFY(!stored->messages[1].cutOff);
}

// Has to be called before the prompt is sent, so that the answer is waiting when the request comes
// in. It is sent as an event stream, the form in which the page reads answers piece by piece.
void TestQelConversationList::scriptAnswer(const QString& text) {
    devserver::ScriptedResponse r;
    r.contentType = "text/event-stream";
    r.chunks = {{qelChatPiece(text).toStdString(), 0}};
    _server->script(kPath, r);
}

// Two semaphores do the work: the job posted to the worker reports on the first that it has begun,
// then blocks on the second. The calling thread must not wait for the store while it keeps the
// guard, or neither would go on.
std::shared_ptr<void> TestQelConversationList::holdStore() {
    auto entered = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    _screen->store()->postForTesting([entered, go] {
        entered->release();
        go->acquire();
    });
    // Returns only once the worker is inside the job, so whatever is queued from here on has to
    // wait behind it.
    entered->acquire();
    // A shared_ptr calls its deleter even for a null pointer, which makes it a plain scope guard.
    // The semaphores are captured by value because the worker may still be using them after this
    // function has returned.
    return std::shared_ptr<void>(nullptr, [go](void*) { go->release(); });
}

// Enter on a conversation and Delete before it has been read: it is not shown, nothing can be
// typed into it, and no row of it comes back.
void TestQelConversationList::deletedWhileItIsBeingOpened() {
    const QList<qint64> ids = storeConversations({"Оставить", "Удалить"});
    startScreen();
    _screen->setUndoDelay(50);
    QListView* view = _screen->conversationList()->view();
    {
        // The guard ends with the block, so the queued read runs only after Delete has been
        // handled. Without it the read could finish between the two keys and the case would not be
        // met.
        auto held = holdStore();
        _screen->conversationList()->setCurrentConversation(ids[1]);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Return); // read queued behind the held worker
        QTest::keyClick(view, Qt::Key_Delete);
    }
    QTRY_VERIFY(_screen->banners().isEmpty()); // the undo time is over: purged
    // The read and the deletion have both passed through the worker after this, so a late
    // reappearance would already show in the checks below.
    qelWait(_screen->store()->flush());
    QCOMPARE(_screen->session()->conversationId(), 0);
    QVERIFY(_screen->messages()->messages().isEmpty());
    QCOMPARE(rows(view->model()), (QStringList{"# Сегодня", "Оставить"}));
    const auto list = qelWait(_screen->store()->conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, ids[0]);
}

// "Удалить всю историю" while an answer streams: the answer stops first, and neither it nor
// its conversation comes back in the list or the store.
void TestQelConversationList::clearedWhileAnAnswerStreams() {
    storeConversations({"Один"});
    startScreen();
    _server->script(kPath, [] {
        devserver::ScriptedResponse r;
        r.contentType = "text/event-stream";
        // The second piece is held by the server until release is called, which keeps the answer
        // streaming for as long as the test needs.
        r.chunks = {{qelChatPiece("начало").toStdString(), 0},
                    {qelChatPiece(" конец").toStdString(), 0, true}};
        return r;
    }());
    _screen->controller()->setPlainText("вопрос");
    _screen->promptField()->sendButton()->click();
    // Waits for text, not just for the stream to start, so that there is a partial answer that
    // could wrongly be kept.
    QTRY_VERIFY(_screen->isStreaming() && !_screen->streamedText().isEmpty());
    // The stored conversation and the new one, which has a row while its first answer is still
    // arriving.
    QCOMPARE(_screen->conversationModel()->conversationCount(), 2);

    _screen->clearHistory();
    // Checked without waiting: the answer has to be stopped by the time clearHistory returns.
    QVERIFY(_screen->isReady());
    QCOMPARE(_screen->conversationModel()->conversationCount(), 0);
    // The held piece is let go only now, so a stream still being read would bring the conversation
    // back.
    _server->release();
    qelWait(_screen->store()->flush());
    QCOMPARE(_screen->conversationModel()->conversationCount(), 0);
    QVERIFY(qelWait(_screen->store()->conversations()).isEmpty());
    // Searched by the text of the first piece, which had already arrived, so the search index has
    // to be empty of it too.
    QVERIFY(qelWait(_screen->store()->search("начало"))->isEmpty());
}

// A history whose search index is still being built: the list says so with how far it is,
// search says it is not ready (not "nothing found") and runs once it is, a prompt sent
// meanwhile is kept, and leaving does not wait for the build.
void TestQelConversationList::historyBeingPreparedIsShownAndKeepsWhatIsWritten() {
    const QString file =
        QelChatStore::accountFolder(_root->path(), kAccount) + QStringLiteral("/history.sqlite");
    // Makes a history without a full index: the triggers that keep it up to date are dropped, then
    // messages are inserted straight into the table. With 60000 the ids run from 10 to 60000,
    // clear of the two messages already stored, which is 59,991 rows.
    auto unindexed = [&](int count) {
        storeConversations({"Саванна"});
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
        raw.setDatabaseName(file);
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        for (const char* trigger : {"message_indexed", "message_unindexed", "message_reindexed"})
            QVERIFY(query.exec(QString("DROP TRIGGER %1").arg(trigger)));
        QVERIFY(query.exec(
            QString(
                "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                "INSERT INTO messages (id, conversation_id, role, text, in_context, "
                "created_at) SELECT i, 1, 1, 'жираф номер ' || i, 1, i FROM n")
                .arg(count)));
        query.finish();
        raw.close();
        // Qt wants no handle to a connection left when it is removed, so this one is emptied
        // first.
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase("raw");
    };
    unindexed(60000);
    // A failed check inside a lambda or helper leaves only that function, so the test has to look
    // for the failure itself.
    if (QTest::currentTestFailed())
        return;
    const QString triggers = "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'";
    // The three triggers are back only when the build has finished, so their number tells a
    // complete index from one given up. A query that fails leaves -1, which counts as not built.
    auto indexBuilt = [&] {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
        raw.setDatabaseName(file);
        raw.open();
        int count = -1;
        {
            // The query gets its own block so that it is gone before the connection is closed.
            QSqlQuery query(raw);
            if (query.exec(triggers) && query.next())
                count = query.value(0).toInt();
        }
        raw.close();
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase("raw");
        return count == 3;
    };
    auto showPage = [&] {
        qelShowChatPage(_window, _screen, QString::fromStdString(_server->baseUrl()), kAccount,
                        1160, false);
    };

    // Leaving while the index is built: the page goes at once and the build is given up.
    showPage();
    if (QTest::currentTestFailed())
        return;
    QelConversationList* list = _screen->conversationList();
    // A maximum above zero means that the bar shows a real amount; a QProgressBar with a range of
    // zero only shows that it is busy.
    QTRY_VERIFY(list->isPreparing() && list->preparingProgress()->maximum() > 0);
    QVERIFY(!_screen->isHistoryLoaded());
    QelTestSupport::saveScreenshot(_window.get(), "chat_history_preparing");
    QelHistorySearch* search = _screen->historySearch();
    search->setDebounce(0);
    // Set up before the text is entered, so that the first showing of results cannot be missed.
    QSignalSpy shown(search, &QelHistorySearch::resultsShown);
    search->field()->setText("жираф номер 59999");
    QTRY_VERIFY(!shown.isEmpty());
    // Makes sure the history was still not loaded when the search answered, since otherwise the
    // text below would prove nothing.
    QVERIFY(!_screen->isHistoryLoaded());
    QVERIFY(search->emptyText()->isVisible());
    QCOMPARE(search->emptyText()->text(), qelTr("search.notReady"));
    _window.reset();
    // Had closing the page waited for the build, all three triggers would be there by now.
    QVERIFY(!indexBuilt());

    // Built again on the next start; a prompt sent meanwhile is kept.
    showPage();
    if (QTest::currentTestFailed())
        return;
    list = _screen->conversationList();
    search = _screen->historySearch();
    search->setDebounce(0);
    // Entered while the history is being prepared and not touched again, so the result found later
    // comes from the page repeating the search by itself.
    search->field()->setText("жираф номер 59999");
    scriptAnswer("ответ во время сборки");
    _screen->controller()->setPlainText("вопрос во время сборки");
    _screen->promptField()->sendButton()->click();
    QTRY_VERIFY(_screen->isReady() && _screen->messages()->messages().size() == 2);
    // Building the index over some 60,000 messages may take far longer than the five seconds
    // QTRY_VERIFY allows.
    QTRY_VERIFY_WITH_TIMEOUT(_screen->isHistoryLoaded(), 120000);
    QVERIFY(!list->isPreparing());
    QTRY_VERIFY(search->results()->isVisible()); // the query ran once the history was ready
    // Many messages share the first two words; only the one ending in 59999 matches them all.
    QCOMPARE(search->model()->rowCount(), 1);
    _window.reset();
    QVERIFY(indexBuilt());

    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    const auto conversations = qelWait(store.conversations());
    // The prepared conversation and the one begun during the build, which is newer and therefore
    // comes first.
    QCOMPARE(conversations.size(), 2);
    QCOMPARE(conversations[0].title, QString("вопрос во время сборки"));
    const auto stored = qelWait(store.conversation(conversations[0].id));
    QCOMPARE(stored->messages.size(), 2);
    QCOMPARE(stored->messages[1].message.text(), QString("ответ во время сборки"));
    QVERIFY(!stored->messages[1].cutOff);
}

// A hit opened with blanks around the query marks the match all the same.
void TestQelConversationList::searchHitWithBlanksAroundIsMarked() {
    const QList<qint64> ids = storeConversations({"Про жирафа", "Другое"});
    startScreen();
    // In a new store the first prompt and its answer get the message ids 1 and 2, so 2 is the
    // answer of the first conversation and sits at index 1.
    QVERIFY(qelWait(_screen->openSearchHit(ids[0], 2, "  жираф  ")));
    QCOMPARE(_screen->session()->messageIdAt(1), 2);
    auto* view = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(1));
    QVERIFY(view);
    // Just the query without its blanks is marked, although the word in the message goes on with
    // one more letter.
    QCOMPARE(view->markedText(), QString("жираф"));
}

// A long conversation opens at its end at once; the heights guessed for the rest become
// measured ones while the view stays at the end, and every message is where the list says.
void TestQelConversationList::longConversationOpensAtItsEnd() {
    qint64 id = 0;
    {
        QelChatStore store(_root->path(), kAccount);
        qelWait(store.open());
        id = store.createConversation("Длинный", QelOpenAiChatOptions());
        // Even numbers are prompts and odd ones answers. The text has 0 to 28 repeated sentences,
        // so the real heights differ widely and a guessed height will often be wrong.
        for (int i = 0; i < 600; ++i)
            store.appendMessage(id, QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user,
                                                   QString("Сообщение %1. ").arg(i) +
                                                       QString("Строка текста. ").repeated(i % 29),
                                                   true));
        qelWait(store.flush());
    }
    startScreen();
    QVERIFY(qelWait(_screen->openConversation(id)));
    QelMessageColumn* column = _screen->messageColumn();
    QScrollBar* bar = _screen->findChild<QScrollArea*>("qelChatMessages")->verticalScrollBar();
    // Of 600 messages fewer than 40 may have a widget right after opening; building them all would
    // make opening slow.
    QVERIFY(column->widgetCount() < 40);
    QTRY_VERIFY(!column->isRefining());
    // Both parts are needed: the end moves as guessed heights are replaced, and a scroll still
    // running could pass the old end.
    QTRY_VERIFY(!_screen->isScrolling() && bar->value() == bar->maximum());
    auto* last = qobject_cast<QelChatMessageWidget*>(column->itemAt(599));
    QVERIFY(last && last->isVisible());
    QCOMPARE(last->text(), _screen->messages()->message(599).text());
    // Measured heights: each item ends where the next begins, at the height its view has.
    bar->setValue(0);
    // Gives the column a turn to build the widgets for the top, which had none while the view was
    // at the end.
    QApplication::processEvents();
    auto* first = qobject_cast<QelChatMessageWidget*>(column->itemAt(0));
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->text(), _screen->messages()->message(0).text());
    for (int i = 0; i < 5; ++i) {
        auto* view = qobject_cast<QelChatMessageWidget*>(column->itemAt(i));
        QVERIFY(view);
        QCOMPARE(view->geometry().top(), column->itemTop(i));
        // The distance between two tops must equal the height the widget needs at its present
        // width; a guess left in place would show as a gap or an overlap.
        QCOMPARE(column->itemTop(i + 1) - column->itemTop(i), view->heightForWidth(view->width()));
    }
}

// This test is a program of its own with its own main, so its server and settings are not shared
// with other tests.
QTEST_MAIN(TestQelConversationList)
#include "tst_qel_conversation_list.moc"
