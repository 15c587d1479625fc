/*
 * Checks the shipped Russian catalogue in two directions. From the code's side, a list of keys is
 * looked up both in the parsed file and through qelTr, and the two must agree. From the file's
 * side, the whole tree is walked and its texts are tested for Cyrillic letters. Both rely on
 * initTestCase, which loads the catalogue and parses the same file into a tree kept for all rows.
 */
#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QFile>
#include <QtTest>

// Every key that a screen looks up must have a Russian text in the shipped catalogue; a missing
// one would show the bare key to the user.
class TestCatalogueKeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void keyHasText_data();
    void keyHasText();
    void textsAreRussian();

private:
    // The member a key names: nested objects for dotted keys, or a top-level member spelled
    // with the whole key (keys such as "Error resetting").
    const QelJson* _find(const QString& key) const;

    // Filled once by initTestCase. _find returns pointers into this tree, so it must stay
    // unchanged while such a pointer is in use.
    QelJson _file;
};

// A failure here makes Qt Test skip the remaining tests, so they can count on a loaded catalogue
// and an object in _file.
void TestCatalogueKeys::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QVERIFY(QelCatalogue::instance().isLoaded());
    QFile file(QelPaths::asset(QStringLiteral("assets/translations/ru.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    _file = QelJsonRead::parse(file.readAll());
    QVERIFY(_file.is_object());
}

// Tries the whole key as a top-level member first, then descends part by part: "billing.balance"
// goes from the root to "billing" and from there to "balance". Null means that some part is
// missing.
const QelJson* TestCatalogueKeys::_find(const QString& key) const {
    auto whole = _file.find(key.toStdString());
    if (whole != _file.end())
        return &*whole;
    const QelJson* node = &_file;
    for (const QString& part : key.split(QLatin1Char('.'))) {
        // A text has no members, so a key that goes on below it names nothing.
        if (!node->is_object())
            return nullptr;
        auto it = node->find(part.toStdString());
        if (it == node->end())
            return nullptr;
        // Moves the pointer down one level inside _file without copying the subtree.
        node = &*it;
    }
    // This may be a group as well as a text; the caller has to check which.
    return node;
}

void TestCatalogueKeys::keyHasText_data() {
    QTest::addColumn<QString>("key");
    // A few texts are the natural Russian word spelled as their own key.
    QTest::addColumn<bool>("textIsKey");

    // Add a key here when a screen starts to use it. The spelling must match the catalogue
    // exactly, odd ones such as "paswordResetSent" included, because lookup compares whole names;
    // a key respelled here alone would no longer find its entry.
    const QStringList keys = {
        // application and shell
        "app.title",
        "app.promptMessageEmpty",
        "navigation.chat",
        "navigation.billing",
        "navigation.guide",
        "navigation.logout",
        "confirmLogout",
        "cancel",
        "tryAgain",
        "sessionNotRemoved",
        // sign-in
        "email",
        "password",
        "signin",
        "required",
        "dismiss",
        "forgotPassword",
        "dontHaveAccount",
        "registerNow",
        "completeRegostrationUsingUrl",
        "continue",
        "paswordResetSent",
        "Error resetting",
        "emailVerificationActions",
        "sendEmailVerification",
        "logout",
        // screen readers
        "a11y.dialog",
        "a11y.dialogDismiss",
        "a11y.sideMenu",
        "a11y.guidePages",
        "a11y.guideKeys",
        "a11y.progress",
        "a11y.resetEmail",
        "a11y.resetSend",
        // billing page and subscription
        "billing.title",
        "billing.balance",
        "billing.details",
        "billing.ratesInfo",
        "billing.rub",
        "billing.subscription",
        "billing.ratePlan",
        "billing.ratePrice",
        "billing.expireAt",
        "billing.subscribe",
        "billing.generationPricing",
        // rate plans
        "model",
        "gpt.inPrice",
        "gpt.outPrice",
        "gpt.maxTokens",
        "gpt.comment",
        "billing.billingRules",
        "billing.subscribeRate",
        "billing.subscribeOutcomeUnknown",
        "billing.stateActive",
        "billing.stateExpired",
        "billing.stateNotLoaded",
        // transactions: the backend's types
        "transaction.topUp",
        "transaction.chat",
        "transaction.subscription",
        "transaction.refund",
        // top-up
        "pay.topUp",
        "pay.enterTopUpAmount",
        "pay.createBill",
        "pay.onpayPaymentDescription",
        "pay.goToPayment",
        // chat
        "chatScreenTitle",
        "chatWelcome",
        "sorryErrorOccur",
        "msg.inContext",
        "msg.notInContext",
        "msg.copyCode",
        "msg.stop",
        "msg.toEnd",
        "assitant",
        "you",
        "copyComplete",
        "promtHint",
        // chat settings
        "chatSettingsScreenTitle",
        "save",
        "advanced",
        "answerLength",
        "answerLengthEditHint",
        "temperatureEdit",
        "temperatureEditHint",
        "presencePenalty",
        "presencePenaltyEditHint",
        "frequencyPenalty",
        "frequencyPenaltyEditHint",
        // chat service gate
        "app.hostHint",
        "app.apiKeyHint",
        "app.save",
        "app.required",
        // conversation store
        "chatStore.corrupt",
        "chatStore.unreadable",
        "chatStore.inUse",
        "chatStore.newerVersion",
        "chatStore.noFolder",
        "chatStore.notWritable",
        "chatStore.writeFailed",
        "chatStore.readOnly",
        "chatStore.preparing",
        "history.deleted",
        "history.undo",
        "history.clearAll",
        "search.notReady",
        "search.titlesOnly",
        // failed requests, broken answers
        "http.connectTimeout",
        "http.receiveTimeout",
        "http.noConnection",
        "http.insecureConnection",
        "http.closedEarly",
        "http.abandoned",
        "http.unexpectedAnswer",
        "http.serverFault",
        "http.refused",
        "chatAnswer.notUtf8",
        "chatAnswer.endsInsideCharacter",
        "chatAnswer.partTooLong",
        // guide
        "back",
        "next",
        "intro.chatContext",
        "intro.userPrompt",
        "intro.better",
        "intro.wrose",
    };
    // The key doubles as the row name, so a failure report shows at once which text is missing.
    for (const QString& key : keys)
        QTest::newRow(qPrintable(key)) << key << false;
    // Here the Russian word is its own key, so equality of text and key is no sign of a missing
    // entry.
    QTest::newRow("Сумма") << QStringLiteral("Сумма") << true;
}

void TestCatalogueKeys::keyHasText() {
    QFETCH(QString, key);
    QFETCH(bool, textIsKey);

    const QelJson* member = _find(key);
    // Must precede the type check, which uses the pointer; a failed QVERIFY2 returns from the
    // test.
    QVERIFY2(member, qPrintable(QStringLiteral("no entry for %1").arg(key)));
    QVERIFY2(member->is_string(), qPrintable(QStringLiteral("%1 is not a text").arg(key)));

    const QString text = qelTr(key);
    QVERIFY(!text.trimmed().isEmpty());
    // The catalogue's own lookup has to reach the same member as _find, so a difference in how the
    // two read dotted keys shows up here.
    QCOMPARE(text, QString::fromStdString(member->get<std::string>()));
    // qelTr gives back the key itself when it finds no text, so equality would normally mean that
    // the user sees a bare key.
    if (!textIsKey)
        QVERIFY2(text != key, qPrintable(key));
}

void TestCatalogueKeys::textsAreRussian() {
    // Every text but the product name carries Cyrillic letters (no English left-overs).
    std::function<void(const QelJson&, const QString&)> walk = [&](const QelJson& node,
                                                                   const QString& path) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            // Rebuilds the dotted key for the report: "billing" at the top level, then
            // "billing.balance" for its member "balance".
            const QString key = path.isEmpty()
                                    ? QString::fromStdString(it.key())
                                    : path + QLatin1Char('.') + QString::fromStdString(it.key());
            if (it->is_object()) {
                walk(*it, key);
                continue;
            }
            // Anything that is neither a group nor a text, such as a number or an array, fails.
            // The check returns from the current call of walk only, so the callers' loops go on
            // with their next members.
            QVERIFY2(it->is_string(), qPrintable(key));
            // Skipped after the type check, so the product name must still be a string.
            if (key == QLatin1String("app.title"))
                continue;
            const QString text = QString::fromStdString(it->get<std::string>());
            bool cyrillic = false;
            // One character from U+0400 to U+04FF is enough, so "Чат GPT" would pass and "Chat"
            // would not. Latin names inside a Russian sentence are therefore allowed.
            for (QChar c : text)
                cyrillic = cyrillic || (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF);
            QVERIFY2(cyrillic, qPrintable(key));
        }
    };
    // The empty path marks the root, whose members get no leading dot.
    walk(_file, QString());
}

QTEST_GUILESS_MAIN(TestCatalogueKeys)
#include "tst_catalogue_keys.moc"
