/*
 * Checks the strict JSON readers: a member must have the JSON type the reader asks for, and
 * nothing is converted silently. Small objects are parsed from text and handed to the readers, and
 * a mismatch must end in a QelJsonTypeError that names the member. Text that cannot be parsed, and
 * values that cannot be written, must end in a QelFormatError instead. The exact wording of those
 * descriptions is compared, because they must not repeat the input.
 */
#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error.h"

#include <QTest>

namespace {

// Lets a table row choose the function under test; the readers return different types, so they
// can't share one function pointer type.
enum class Reader { string, floating, integer, object, array, boolean, optionalString };

// The results are dropped, since here only a throw or its absence matters. A new enumerator needs
// its own case: without one nothing would be called, and a row that expects acceptance would pass
// without testing anything.
void read(Reader reader, const QelJson& obj) {
    switch (reader) {
    case Reader::string: QelJsonRead::string(obj, "m"); break;
    case Reader::floating: QelJsonRead::floating(obj, "m"); break;
    case Reader::integer: QelJsonRead::integer(obj, "m"); break;
    case Reader::object: QelJsonRead::objectMember(obj, "m"); break;
    case Reader::array: QelJsonRead::array(obj, "m"); break;
    case Reader::boolean: QelJsonRead::boolean(obj, "m"); break;
    case Reader::optionalString: QelJsonRead::optionalString(obj, "m"); break;
    }
}

} // namespace

// Needed to store Reader in a QVariant, which is how addColumn and QFETCH carry it. The macro must
// stand outside any namespace and before the first use as a column type.
Q_DECLARE_METATYPE(Reader)

class TestJsonRead : public QObject {
    Q_OBJECT
private slots:
    void strictTypes_data() {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QByteArray>("member"); // JSON text of member "m"; empty: absent
        QTest::addColumn<bool>("accepted");
        QTest::newRow("float 990.0") << Reader::floating << QByteArray("990.0") << true;
        QTest::newRow("float 1e2") << Reader::floating << QByteArray("1e2") << true;
        // A number written without a point or exponent is parsed as an integer, and the floating
        // reader does not widen it. The integer reader mirrors this by refusing 30.0, even though
        // its value is whole.
        QTest::newRow("float from 990") << Reader::floating << QByteArray("990") << false;
        QTest::newRow("float from string") << Reader::floating << QByteArray("\"1.5\"") << false;
        QTest::newRow("float absent") << Reader::floating << QByteArray() << false;
        QTest::newRow("float null") << Reader::floating << QByteArray("null") << false;
        QTest::newRow("integer 30") << Reader::integer << QByteArray("30") << true;
        QTest::newRow("integer negative") << Reader::integer << QByteArray("-30") << true;
        QTest::newRow("integer from 30.0") << Reader::integer << QByteArray("30.0") << false;
        // This is 2^64 - 1. It fits an unsigned 64-bit integer, so it parses as an integer, but it
        // exceeds the signed maximum 9223372036854775807 and must not wrap to -1.
        QTest::newRow("integer beyond 64 bits")
            << Reader::integer << QByteArray("18446744073709551615") << false;
        QTest::newRow("integer from true") << Reader::integer << QByteArray("true") << false;
        QTest::newRow("string") << Reader::string << QByteArray("\"x\"") << true;
        QTest::newRow("string from number") << Reader::string << QByteArray("1") << false;
        QTest::newRow("string null") << Reader::string << QByteArray("null") << false;
        QTest::newRow("object") << Reader::object << QByteArray("{}") << true;
        QTest::newRow("object from array") << Reader::object << QByteArray("[]") << false;
        QTest::newRow("array") << Reader::array << QByteArray("[1]") << true;
        QTest::newRow("array from object") << Reader::array << QByteArray("{}") << false;
        QTest::newRow("boolean") << Reader::boolean << QByteArray("false") << true;
        QTest::newRow("boolean from 0") << Reader::boolean << QByteArray("0") << false;
        // Null and an absent member are both fine for the optional reader, but a value of another
        // type is still an error, not a missing value.
        QTest::newRow("optional null") << Reader::optionalString << QByteArray("null") << true;
        QTest::newRow("optional absent") << Reader::optionalString << QByteArray() << true;
        QTest::newRow("optional from number") << Reader::optionalString << QByteArray("2")
                                              << false;
    }

    void strictTypes() {
        QFETCH(Reader, reader);
        QFETCH(QByteArray, member);
        QFETCH(bool, accepted);
        // The row's text is placed in an object as it is, so 990.0 becomes {"m":990.0} and keeps
        // its point. An empty row gives an object that has a member, but not "m".
        const QelJson obj = QelJsonRead::parse(member.isEmpty() ? QByteArray("{\"other\":1}")
                                                                : "{\"m\":" + member + "}");
        if (accepted) {
            // Nothing catches an exception here, so a value that is refused by mistake fails the
            // row.
            read(reader, obj);
            return;
        }
        try {
            read(reader, obj);
            QFAIL("accepted a member of the wrong type");
        } catch (const QelJsonTypeError& e) {
            // The message names the member.
            QVERIFY2(e.description().contains(QStringLiteral("\"m\"")), e.what());
        }
    }

    void values() {
        const QelJson obj = QelJsonRead::parse(
            R"({"s":"Привет","f":-5.25,"i":9007199254740993,"o":{"k":1},"a":[1,2],"n":null})");
        QCOMPARE(QelJsonRead::string(obj, "s"), QStringLiteral("Привет"));
        QCOMPARE(QelJsonRead::floating(obj, "f"), -5.25);
        // This is 2^53 + 1, the first positive integer a double cannot hold; a reader that went
        // through double would return 9007199254740992.
        QCOMPARE(QelJsonRead::integer(obj, "i"), int64_t(9007199254740993));
        QCOMPARE(QelJsonRead::objectMember(obj, "o")["k"].get<int>(), 1);
        QCOMPARE(QelJsonRead::array(obj, "a").size(), size_t(2));
        QCOMPARE(QelJsonRead::optionalString(obj, "n"), std::optional<QString>());
        // The plain member lookup answers null for a missing name instead of throwing; the typed
        // readers decide whether null is acceptable.
        QVERIFY(QelJsonRead::member(obj, "missing").is_null());
        // Member order is kept as received.
        QVERIFY(
            QelJsonRead::dump(obj).startsWith(QStringLiteral("{\"s\":\"Привет\",\"f\"").toUtf8()));
    }

    void notAnObject() {
        QVERIFY_THROWS_EXCEPTION(QelJsonTypeError,
                                 QelJsonRead::object(QelJsonRead::parse("[1]"), "service"));
        // Reading a member of a non-object reads null, which a required reader rejects.
        QVERIFY_THROWS_EXCEPTION(QelJsonTypeError,
                                 QelJsonRead::string(QelJsonRead::parse("\"x\""), "m"));
    }

    // The description says where and what kind of fault, never the text: a body may hold a
    // key, and the description reaches the request log and the screen.
    void parseAndDumpErrors_data() {
        // Positions count bytes from 1, and the second number is the length of the text. In "{} x"
        // the stray x is byte 4 of 4.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("description");
        QTest::newRow("truncated") << QByteArray("{\"a\":")
                                   << "JSON parse error at byte 5 of 5: the text ends too early";
        QTest::newRow("trailing text")
            << QByteArray("{} x") << "JSON parse error at byte 4 of 4: a malformed literal";
        // The text is well formed JSON, but 1e400 is above the largest double, about 1.8e308. This
        // description gives no position.
        QTest::newRow("number overflow") << QByteArray("{\"a\":1e400}")
                                         << "JSON parse error: a number is out of range";
        QTest::newRow("empty") << QByteArray()
                               << "JSON parse error at byte 0 of 0: the text is empty";
        // Quote, 0xff, quote make three bytes, and the byte 0xff cannot occur in UTF-8, so the
        // fault is at byte 2.
        QTest::newRow("invalid UTF-8")
            << QByteArray("\"\xff\"")
            << "JSON parse error at byte 2 of 3: a string is not valid UTF-8";
        QTest::newRow("cut inside a key")
            << QByteArray("{\"api_key\":\"sk-4711-secret")
            << "JSON parse error at byte 26 of 26: a string is not closed";
        // The name, colon and opening quote take 12 bytes and the value's first seven characters
        // end at byte 19, so the raw line break is byte 20.
        QTest::newRow("line break inside a key")
            << QByteArray("{\"api_key\":\"sk-4711\n-secret\"}")
            << "JSON parse error at byte 20 of 29: a string holds an unescaped control character";
        // The backslash is byte 20, but the fault is reported at byte 21, where the letter after
        // it turns out not to form an escape.
        QTest::newRow("bad escape inside a key")
            << QByteArray("{\"api_key\":\"sk-4711\\q-secret\"}")
            << "JSON parse error at byte 21 of 30: a string holds an invalid escape";
        QTest::newRow("key without quotes")
            << QByteArray("{\"api_key\":sk-4711-secret}")
            << "JSON parse error at byte 12 of 26: a malformed literal";
        // The minus at byte 12 starts a number, and the letter at byte 13 is the first that cannot
        // continue it.
        QTest::newRow("key as a number")
            << QByteArray("{\"api_key\":-sk4711}")
            << "JSON parse error at byte 13 of 19: a malformed number";
    }

    void parseAndDumpErrors() {
        QFETCH(QByteArray, text);
        QFETCH(QString, description);
        try {
            QelJsonRead::parse(text);
            QFAIL("malformed JSON was accepted");
        } catch (const QelFormatError& e) {
            QCOMPARE(e.description(), description);
            // Holds apart from the table: if an expected description were changed to quote the
            // input, the comparison above would pass and this check would still fail for the rows
            // that contain a key.
            QVERIFY2(!e.description().contains("4711"), e.what());
        }
    }

    // 0xc3 opens a two-byte UTF-8 sequence and its second byte is missing. The string is assigned
    // directly because the parser would already refuse such text.
    void dumpRejectsInvalidUtf8() {
        QelJson json = QelJson::object();
        json["a"] = std::string("\xc3");
        try {
            QelJsonRead::dump(json);
            QFAIL("invalid UTF-8 was written");
        } catch (const QelFormatError& e) {
            QCOMPARE(e.description(), QString("JSON write error: a text is not valid UTF-8"));
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "tst_json_read.moc"
