/*
 * Checks how QelApiData passes a shared QelApi to the widgets below it: a lookup climbs from a
 * widget through its parents to the nearest holder and throws QelLookupError when there is none.
 */
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

class TestQelApiData : public QObject {
    Q_OBJECT

private slots:
    void foundFromBelowNearestFirst() {
        auto outerApi = std::make_shared<QelApi>(QStringLiteral("https://a.example"));
        auto innerApi = std::make_shared<QelApi>(QStringLiteral("https://b.example"));
        auto* page = new QWidget;
        QelApiData outer(outerApi, page);
        auto* label = new QLabel(QStringLiteral("x"), page);
        // A dialog's content has a holder of its own.
        auto* dialogContent = new QLabel(QStringLiteral("y"));
        // Two holders now lie above dialogContent, this one and outer beyond page, and the nearer
        // must win.
        auto* inner = new QelApiData(innerApi, dialogContent, page);
        (void)inner;

        QCOMPARE(QelApiData::of(label).api().get(), outerApi.get());
        QCOMPARE(QelApiData::of(page).api()->baseUrl(), QStringLiteral("https://a.example"));
        QCOMPARE(QelApiData::of(dialogContent).api().get(), innerApi.get());
        // A holder is its own nearest holder.
        QCOMPARE(&QelApiData::of(&outer), &outer);
    }

    void noHolderFails() {
        QWidget alone;
        auto* child = new QLabel(&alone);
        QVERIFY_THROWS_EXCEPTION(QelLookupError, QelApiData::of(child));
        // A null widget gives the same error as a missing holder.
        QVERIFY_THROWS_EXCEPTION(QelLookupError, QelApiData::of(nullptr));
    }

    void newHolderNeverNotifies() {
        auto api = std::make_shared<QelApi>(QStringLiteral("https://a.example"));
        QelApiData first(api);
        QelApiData second(std::make_shared<QelApi>(QStringLiteral("https://b.example")));
        // Not even a different client counts as a change.
        QVERIFY(!second.updateShouldNotify(first));
        QVERIFY(!first.updateShouldNotify(first));
    }
};

// Widgets need a QApplication, hence not the guiless variant.
QTEST_MAIN(TestQelApiData)
#include "tst_qel_api_data.moc"
