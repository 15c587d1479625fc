#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_search_result_model.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_conversation_list.h"
#include "qel_gpt_app/widgets/qel_find_bar.h"
#include "qel_gpt_app/widgets/qel_history_search.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "tests/support/qel_chat_page.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_test_wait.h"
#include "tests/support/qel_type_text.h"
#include "tests/support/qel_unnamed_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

const QString kAccount = QStringLiteral("account-1");

} // namespace

// The search over every stored conversation, at the top of the list, driven by keyboard
// against a real store in a temporary folder.
class TestQelHistorySearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyboardOpensTheMatchedMessage();
    void escapeClearsAndReturnsToTheList();
    void onlyTheNewestQueryIsShown();
    void shortQueryFindsTitlesInAFoldedList();
    void queriesAreTakenLiterally_data();
    void queriesAreTakenLiterally();

private:
    // Stores the conversations (title → texts, alternately the user's and the model's), oldest
    // first; returns their ids and, in messageIds, every message's id in order.
    QList<qint64> store(const QList<std::pair<QString, QStringList>>& conversations,
                        QList<QList<qint64>>* messageIds = nullptr);
    void startScreen(int width = 1160);
    QelHistorySearch* search() const { return _screen->historySearch(); }
    // Types the query into the field and waits for its hits.
    void type(const QString& query);

    std::unique_ptr<devserver::DevServer> _server;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<QWidget> _window;
    QelChatScreen* _screen = nullptr;
};

void TestQelHistorySearch::initTestCase() {
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());
    _server = std::make_unique<devserver::DevServer>();
    QVERIFY(_server->start() > 0);
}

void TestQelHistorySearch::init() {
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    qputenv("TARVO_HISTORY_DIR", _root->path().toUtf8());
}

void TestQelHistorySearch::cleanup() {
    _window.reset();
    _screen = nullptr;
    _root.reset();
}

QList<qint64>
TestQelHistorySearch::store(const QList<std::pair<QString, QStringList>>& conversations,
                            QList<QList<qint64>>* messageIds) {
    QelChatStore store(_root->path(), kAccount);
    qelWait(store.open());
    QList<qint64> ids;
    for (const auto& [title, texts] : conversations) {
        const qint64 id = store.createConversation(title, QelOpenAiChatOptions());
        QList<qint64> messages;
        for (int i = 0; i < texts.size(); ++i)
            messages.append(store.appendMessage(
                id, QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user, texts[i], true)));
        ids.append(id);
        if (messageIds)
            messageIds->append(messages);
    }
    qelWait(store.flush());
    return ids;
}

void TestQelHistorySearch::startScreen(int width) {
    qelShowChatPage(_window, _screen, QString::fromStdString(_server->baseUrl()), kAccount, width);
    if (QTest::currentTestFailed())
        return;
    search()->setDebounce(5);
}

void TestQelHistorySearch::type(const QString& query) {
    QSignalSpy shown(search(), &QelHistorySearch::resultsShown);
    qelTypeText(search()->field(), query);
    QCOMPARE(search()->field()->text(), query);
    QVERIFY(shown.wait(5000));
}

void TestQelHistorySearch::keyboardOpensTheMatchedMessage() {
    QStringList holiday; // long enough that its heights are measured over several turns
    for (int i = 0; i < 160; ++i)
        holiday.append(qelFillerMessage(i));
    // Answers above it that lay out much taller than a quick guess from their text (headings
    // and code): the page measures them late, and the message must stay in view meanwhile.
    for (int i = 1; i < 90; i += 2)
        holiday[i] = QStringLiteral("# Заголовок\n\n```\nкод\n```\n\n").repeated(12);
    holiday[100] = QStringLiteral("Вчера мы купили Ёлку и поставили её в зале.");
    QList<QList<qint64>> messages;
    const QList<qint64> ids =
        store({{QStringLiteral("Праздник"), holiday},
               {QStringLiteral("Погода"), {qelFillerMessage(1), qelFillerMessage(2)}}},
              &messages);
    startScreen();
    QListView* list = _screen->conversationList()->view();
    QVERIFY(list->isVisible());

    // Ctrl+K from anywhere on the page puts the focus in the search field.
    _screen->promptField()->input()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(search()->field()->hasFocus());
    QVERIFY(!search()->field()->accessibleName().isEmpty());

    // Written with "е", stored with "Ё".
    type(QStringLiteral("елку"));
    QVERIFY(search()->isActive());
    QVERIFY(list->isHidden());
    QVERIFY(search()->results()->isVisible());
    QVERIFY(search()->emptyText()->isHidden());
    QCOMPARE(search()->model()->rowCount(), 1);
    const QModelIndex hit = search()->model()->index(0);
    QCOMPARE(hit.data().toString(), QStringLiteral("Праздник"));
    QCOMPARE(hit.data(QelSearchResultModel::MessageIdRole).toLongLong(), messages[0][100]);
    const QString excerpt = hit.data(QelSearchResultModel::ExcerptRole).toString();
    const QVariantList matches = hit.data(QelSearchResultModel::MatchesRole).toList();
    QCOMPARE(matches.size(), 1);
    const QPoint range = matches[0].toPoint();
    QCOMPARE(excerpt.mid(range.x(), range.y()), QStringLiteral("Ёлку"));
    QVERIFY(hit.data(QelSearchResultModel::AtRole).toDateTime().isValid());
    QCOMPARE(qelUnnamedControls(search()), QStringList());
    QelTestSupport::saveScreenshot(_window.get(), "history_search_results");

    QTest::keyClick(search()->field(), Qt::Key_Down);
    QCOMPARE(search()->results()->currentIndex().row(), 0);
    QVERIFY(search()->field()->hasFocus()); // the focus stays in the field
    QTest::keyClick(search()->field(), Qt::Key_Return);
    QTRY_COMPARE(_screen->session()->conversationId(), ids[0]);

    // Opened at the message, not at the end, with the match marked.
    QTRY_VERIFY(_screen->messageColumn()->itemAt(100));
    auto* view = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(100));
    QVERIFY(view);
    QCOMPARE(view->markedText(), QStringLiteral("Ёлку"));
    QVERIFY(qelInView(_screen, view));
    QVERIFY(!_screen->isFollowingTheEnd());
    // The find bar walks the query's matches in the conversation.
    QVERIFY(_screen->findBar()->isVisible());
    QCOMPARE(_screen->findBar()->countLabel()->text(), QStringLiteral("1 из 1"));
    QVERIFY(search()->field()->hasFocus());
    // Once every height is measured, the message is still in view and marked.
    QTRY_VERIFY(!_screen->messageColumn()->isRefining());
    QTest::qWait(50);
    view = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(100));
    QVERIFY(view);
    QVERIFY(qelInView(_screen, view));
    QCOMPARE(view->markedText(), QStringLiteral("Ёлку"));
    QelTestSupport::saveScreenshot(_window.get(), "history_search_opened");
}

void TestQelHistorySearch::escapeClearsAndReturnsToTheList() {
    const QList<qint64> ids =
        store({{QStringLiteral("Кошки"), {QStringLiteral("Про кошек"), QStringLiteral("Мяу")}}});
    startScreen();
    QListView* list = _screen->conversationList()->view();
    list->setFocus();
    // Ctrl+F in the list searches the conversations.
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(search()->field()->hasFocus());
    QVERIFY(_screen->findBar()->isHidden());

    type(QStringLiteral("собаки"));
    QVERIFY(search()->emptyText()->isVisible());
    QCOMPARE(search()->emptyText()->text(), QStringLiteral("Ничего не найдено"));
    QVERIFY(search()->results()->isHidden());
    QVERIFY(list->isHidden());
    // Enter with nothing found does nothing.
    QTest::keyClick(search()->field(), Qt::Key_Return);
    QCOMPARE(_screen->session()->conversationId(), 0);

    QTest::keyClick(search()->field(), Qt::Key_Escape);
    QVERIFY(search()->field()->text().isEmpty());
    QVERIFY(!search()->isActive());
    QVERIFY(list->isVisible());
    QVERIFY(search()->emptyText()->isHidden());
    QTRY_VERIFY(list->hasFocus());

    // A hit for a query typed again comes back.
    search()->focusField();
    type(QStringLiteral("кошек")); // in a message, not in the title
    QCOMPARE(search()->model()->rowCount(), 1);
    QVERIFY(search()->results()->isVisible());
    // A click opens it too.
    QListView* results = search()->results();
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                      results->visualRect(search()->model()->index(0)).center());
    QTRY_COMPARE(_screen->session()->conversationId(), ids[0]);
    auto* view = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(0));
    QVERIFY(view);
    QCOMPARE(view->markedText(), QStringLiteral("кошек"));
}

void TestQelHistorySearch::onlyTheNewestQueryIsShown() {
    store({{QStringLiteral("Кошки"), {QStringLiteral("Про кошек"), QStringLiteral("Мяу")}},
           {QStringLiteral("Коты"), {QStringLiteral("Про котов"), QStringLiteral("Мур")}}});
    startScreen();
    QelChatStore* db = _screen->store();
    QLineEdit* field = search()->field();
    search()->focusField();
    search()->setDebounce(0);
    QSignalSpy shown(search(), &QelHistorySearch::resultsShown);

    // The worker held, as a slow disk would: "кот", then "кош" wait in turn.
    QSemaphore entered, go;
    db->postForTesting([&] {
        entered.release();
        go.acquire();
    });
    entered.acquire();
    auto release = qScopeGuard([&] { go.release(); }); // also when a check below fails
    qelTypeText(field, QStringLiteral("кот"));
    QTRY_COMPARE(db->queuedOperations(), 1);
    QTest::keyClick(field, Qt::Key_Backspace);
    qelTypeText(field, QStringLiteral("ш"));
    QTRY_COMPARE(db->queuedOperations(), 2);
    release.dismiss();
    go.release();
    QVERIFY(shown.wait(5000));
    QCOMPARE(search()->model()->rowCount(), 2); // the title and a message
    QCOMPARE(search()->model()->index(0).data().toString(), QStringLiteral("Кошки"));
    QCOMPARE(search()->model()->index(1).data().toString(), QStringLiteral("Кошки"));
    qelWait(db->conversations()); // the older answer (superseded) has come and gone
    QCOMPARE(shown.size(), 1);

    // A query still waiting for typing to pause: the hits of the one before, coming late, are
    // not shown for it.
    field->clear();
    shown.clear();
    db->postForTesting([&] {
        entered.release();
        go.acquire();
    });
    entered.acquire();
    auto release2 = qScopeGuard([&] { go.release(); });
    qelTypeText(field, QStringLiteral("кот"));
    QTRY_COMPARE(db->queuedOperations(), 1);
    search()->setDebounce(60000);
    QTest::keyClick(field, Qt::Key_Backspace);
    qelTypeText(field, QStringLiteral("ш"));
    release2.dismiss();
    go.release();
    qelWait(db->conversations()); // "кот" has been answered meanwhile
    QCOMPARE(shown.size(), 0);
    search()->setDebounce(0); // typing pauses: "кош" runs now
    QVERIFY(shown.wait(5000));
    QCOMPARE(search()->model()->rowCount(), 2); // the title and a message
    QCOMPARE(search()->model()->index(0).data().toString(), QStringLiteral("Кошки"));
    QCOMPARE(search()->model()->index(1).data().toString(), QStringLiteral("Кошки"));
}

void TestQelHistorySearch::shortQueryFindsTitlesInAFoldedList() {
    const QList<qint64> ids =
        store({{QStringLiteral("Кошки"), {QStringLiteral("Про кошек"), QStringLiteral("Мяу")}},
               {QStringLiteral("Погода"), {QStringLiteral("Дождь"), QStringLiteral("Да")}}});
    startScreen(600); // narrow: the list is folded away
    QVERIFY(_screen->isListFolded());
    QVERIFY(_screen->historyPane()->isHidden());
    _screen->promptField()->input()->setFocus();
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(search()->field()->hasFocus()); // the list unfolded for it
    QVERIFY(_screen->conversationList()->isVisible());

    // Under three characters only titles are searched.
    type(QStringLiteral("Ко"));
    QCOMPARE(search()->model()->rowCount(), 1);
    const QModelIndex hit = search()->model()->index(0);
    QCOMPARE(hit.data().toString(), QStringLiteral("Кошки"));
    QCOMPARE(hit.data(QelSearchResultModel::MessageIdRole).toLongLong(), 0);
    // ... and the search says so rather than leave the messages silently out.
    QVERIFY(search()->noteText()->isVisible());
    QCOMPARE(search()->noteText()->text(), qelTr("search.titlesOnly"));
    QTest::keyClick(search()->field(), Qt::Key_Return); // none chosen: the first
    QTRY_COMPARE(_screen->session()->conversationId(), ids[0]);
    QTRY_VERIFY(_screen->historyPane()->isHidden()); // folded away again
    QVERIFY(_screen->findBar()->isHidden());
}

void TestQelHistorySearch::queriesAreTakenLiterally_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("hits");
    QTest::newRow("quote") << QStringLiteral("\"") << 0;
    QTest::newRow("unbalanced quotes") << QStringLiteral("a\"b\"\"c") << 0;
    QTest::newRow("star") << QStringLiteral("кош*") << 0;
    QTest::newRow("operators") << QStringLiteral("NOT кошки OR AND") << 0;
    QTest::newRow("near") << QStringLiteral("NEAR(кошки собаки)") << 0;
    QTest::newRow("column filter") << QStringLiteral("text: кошки") << 0;
    QTest::newRow("sql") << QStringLiteral("'); DROP TABLE messages; --") << 0;
    QTest::newRow("caret and minus") << QStringLiteral("^-+{}[]") << 0;
    QTest::newRow("brackets found") << QStringLiteral("(std::vec") << 1;
    QTest::newRow("star found") << QStringLiteral("a*b") << 1;
    QTest::newRow("quote found") << QStringLiteral("\"цитата\"") << 1;
}

void TestQelHistorySearch::queriesAreTakenLiterally() {
    QFETCH(QString, query);
    QFETCH(int, hits);
    store({{QStringLiteral("Код"),
            {QStringLiteral("Что такое (std::vector)?"),
             QStringLiteral("Формула a*b и \"цитата\" в кавычках")}}});
    startScreen();
    search()->focusField();
    type(query);
    QCOMPARE(search()->model()->rowCount(), hits);
    QCOMPARE(search()->emptyText()->isVisible(), hits == 0);
    QCOMPARE(search()->results()->isVisible(), hits > 0);
}

QTEST_MAIN(TestQelHistorySearch)
#include "tst_qel_history_search.moc"
