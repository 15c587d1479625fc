#pragma once

#include <QCoroTask>
#include <QFont>
#include <QFuture>
#include <QObject>
#include <QString>

#include <list>
#include <memory>
#include <unordered_map>

class QelMarkdownDocument;

// Messages laid out for a width: the documents built for them (a long one on a worker thread)
// and the heights they have, each for one text, way of showing, font and width. A view that
// shows a message takes its document from here rather than build it again. The memory held is
// bounded in bytes (a document's share estimated from its length): the least recently used
// entries go first.
//
// Whoever shows messages owns one (the chat screen, as a child) and hands it to the message
// widgets it builds; their views and the list's measurement then share it, so a document
// measured for the list is the one the view shows. Widgets given none (tests, benchmarks, a
// probe measuring the chrome of a message) use shared().
class QelLayoutCache : public QObject {
    Q_OBJECT
public:
    enum class Mode { answer, typed };
    static constexpr qint64 defaultBytes = 32ll << 20;

    explicit QelLayoutCache(qint64 maxBytes = defaultBytes, QObject* parent = nullptr);
    ~QelLayoutCache() override;

    // The cache of views given none, made on first use; it goes before the application
    // object does.
    static QelLayoutCache* shared();

    // The height known for the text at the width, or -1.
    int height(const QString& text, Mode mode, const QFont& font, int width);
    // The height, laid out here if not known (the document is kept for the view that shows it).
    int measure(const QString& text, Mode mode, const QFont& font, int width);
    // The document kept for the text at the width (any width: < 0: the last one kept for the
    // text), handed over: a second take finds none; its height stays known.
    std::unique_ptr<QelMarkdownDocument> take(const QString& text, Mode mode, const QFont& font,
                                              int width = -1);
    // A document laid out at its width, kept again (a view shows another text now).
    void give(const QString& text, Mode mode, const QFont& font,
              std::unique_ptr<QelMarkdownDocument> document);
    // Builds and lays out the text on a worker thread, unless it is kept or under way already;
    // `ready` tells when it is kept.
    void prepare(const QString& text, Mode mode, const QFont& font, int width);
    // The same, done once it is kept.
    QCoro::Task<> prepared(QString text, Mode mode, QFont font, int width);
    bool isPreparing(const QString& text, Mode mode, const QFont& font, int width) const;
    // Whether a document for the text at the width is kept.
    bool isReady(const QString& text, Mode mode, const QFont& font, int width) const;

    // Drops every document and height kept (those being built are kept once done).
    void clear();

    qint64 bytes() const { return _bytes; }
    qint64 maxBytes() const { return _maxBytes; }
    int documentCount() const;
    // Roughly what a document of that many characters takes, laid out.
    static qint64 costOf(qsizetype length);
    // A document built and laid out, with nothing of the GUI touched (any thread).
    static QelMarkdownDocument* build(const QString& text, Mode mode, const QFont& font,
                                      const QFont& codeFont, int width);

signals:
    void ready(const QString& text, int width);

private:
    struct Key {
        QString text;
        Mode mode;
        QString font;
        int width;
        bool operator==(const Key& other) const {
            return width == other.width && mode == other.mode &&
                   text.size() == other.text.size() && font == other.font && text == other.text;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Entry {
        std::unique_ptr<QelMarkdownDocument> document;
        int height = -1;
        qint64 cost = 0;
        std::list<Key>::iterator use;
    };
    using Building = QFuture<QelMarkdownDocument*>;

    static Key _key(const QString& text, Mode mode, const QFont& font, int width);
    Entry& _keep(const Key& key, std::unique_ptr<QelMarkdownDocument> document, int height);
    void _touch(Entry& entry);
    void _trim();
    void _deliver(const Key& key, QelMarkdownDocument* document);
    QCoro::Task<> _await(Key key, Building building);

    qint64 _maxBytes;
    qint64 _bytes = 0;
    std::unordered_map<Key, Entry, KeyHash> _entries;
    std::list<Key> _uses; // least recently used first
    std::unordered_map<Key, Building, KeyHash> _building;
    // The last document kept per text, for take() at any width.
    Key _last{};
};
