/*
 * Checks that header values named as secret are replaced before logging, and that the logging
 * categories keep their names. redactHeaders returns a list, and the tests compare it with the
 * input entry by entry.
 */
#include "qel_app_utils/utils/qel_log.h"

#include <QTest>

class TestQelLog : public QObject {
    Q_OBJECT
private slots:
    void redactsSecretHeaders() {
        const QList<QelLog::Header> headers = {
            {"Content-Type", "application/json"},
            {"user_token", "eyJhbGciOi.secret.token"},
            {"API_KEY", "sk-secret"},
            {"Accept", "text/event-stream"},
            {"Authorization", "Bearer abc"},
        };
        // The secret names are given in lower case, yet the header API_KEY has to match as well,
        // since HTTP header names ignore case.
        const auto out =
            QelLog::redactHeaders(headers, {"user_token", "api_key", "authorization"});
        QCOMPARE(out.size(), headers.size());
        // Order and names kept; only the secret values replaced (names match in any case).
        for (qsizetype i = 0; i < out.size(); ++i)
            QCOMPARE(out[i].first, headers[i].first);
        QCOMPARE(out[0].second, QByteArray("application/json"));
        QCOMPARE(out[1].second, QByteArray("<redacted>"));
        QCOMPARE(out[2].second, QByteArray("<redacted>"));
        QCOMPARE(out[3].second, QByteArray("text/event-stream"));
        QCOMPARE(out[4].second, QByteArray("<redacted>"));
        // Catches a partly replaced value: no fragment of the secret inputs may remain in any
        // entry.
        for (const auto& [name, value] : out)
            QVERIFY(!value.contains("secret") && !value.contains("abc"));
    }

    // With no names given, nothing is replaced, not even a header that another caller would list
    // as secret.
    void noSecretsNamed() {
        const QList<QelLog::Header> headers = {{"user_token", "t"}};
        QCOMPARE(QelLog::redactHeaders(headers, {}), headers);
    }

    // Qt's logging rules select categories by these names, so a renamed category would no longer
    // match rules written for the old name.
    void categories() {
        QCOMPARE(QByteArray(lcHttp().categoryName()), QByteArray("tarvo.http"));
        QCOMPARE(QByteArray(lcDiag().categoryName()), QByteArray("tarvo.diag"));
    }
};

QTEST_GUILESS_MAIN(TestQelLog)
#include "tst_qel_log.moc"
