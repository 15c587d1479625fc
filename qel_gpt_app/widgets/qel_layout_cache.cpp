/*
 * Hands out laid-out documents and heights under a key of text, mode, font and width. Documents
 * come in through _keep(), from measure(), from give() or from a worker started by prepare();
 * take() moves one out and leaves its entry with the height. _entries, _uses and _bytes describe
 * the same entries and must change together, with _trim() restoring the byte bound after each
 * _keep(). A build stays in _building until _deliver() claims it. The maps have no lock, so the
 * code touching them belongs on the cache's own thread; the worker only builds and passes its
 * result on.
 */
#include "qel_gpt_app/widgets/qel_layout_cache.h"

#include "qel_gpt_app/widgets/qel_markdown_document.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

// Becomes null by itself when the cache is deleted, so shared() cannot return a dangling pointer.
QPointer<QelLayoutCache>& sharedCache() {
    static QPointer<QelLayoutCache> cache;
    return cache;
}

// What an entry holds beside its document.
constexpr qint64 kEntryBytes = 128;

} // namespace

QelLayoutCache::QelLayoutCache(qint64 maxBytes, QObject* parent)
    : QObject(parent), _maxBytes(maxBytes) {}

QelLayoutCache::~QelLayoutCache() {
    // A document still being built is deleted here, once done: nobody else will take it.
    for (auto& [key, building] : _building) {
        // A finished build can still be in the map, if its coroutine has not resumed yet. That
        // coroutine then sees its QPointer null and leaves alone the document deleted here.
        building.waitForFinished();
        delete building.result();
    }
}

QelLayoutCache* QelLayoutCache::shared() {
    QPointer<QelLayoutCache>& cache = sharedCache();
    if (!cache) {
        cache = new QelLayoutCache;
        // Not a static object, which would go only after main() returns: its documents hold
        // fonts and glyph caches, and a QTextDocument must not outlive the application object.
        // QApplication's destructor runs the post routines first, with every font still there.
        qAddPostRoutine([] { delete sharedCache().data(); });
    }
    return cache;
}

size_t QelLayoutCache::KeyHash::operator()(const Key& key) const {
    // From the length, both ends and samples between: hashing all of a long text at each
    // look-up would cost as much as a megabyte's copy. Texts alike there are told apart by ==.
    constexpr qsizetype kEnd = 512;
    constexpr qsizetype kSamples = 256;
    const QStringView text = key.text;
    size_t seed = qHashMulti(0, text.size(), int(key.mode), key.font, key.width);
    // Up to 2048 characters are hashed whole.
    if (text.size() <= 4 * kEnd)
        return qHash(text, seed);
    seed = qHash(text.first(kEnd), seed);
    seed = qHash(text.last(kEnd), seed);
    // Rounded down, so the last sample stays inside: for 10000 characters the step is 39 and the
    // last index 255 * 39 = 9945.
    const qsizetype step = text.size() / kSamples;
    for (qsizetype i = 0; i < kSamples; ++i)
        seed = qHashMulti(seed, text[i * step].unicode());
    return seed;
}

// Negative widths become 0, so the look-ups, the map of builds and build() agree on what a width
// means.
QelLayoutCache::Key QelLayoutCache::_key(const QString& text, Mode mode, const QFont& font,
                                         int width) {
    return Key{text, mode, font.key(), std::max(width, 0)};
}

// Must depend on the length alone: take() subtracts by it what _keep() added. 1000 characters give
// 4096 + 48000 = 52096 bytes.
qint64 QelLayoutCache::costOf(qsizetype length) {
    // Measured on laid-out answers: the text, its formats and the glyphs of each line.
    return 4096 + qint64(length) * 48;
}

void QelLayoutCache::clear() {
    _entries.clear();
    _uses.clear();
    _bytes = 0;
    _last = Key{};
}

// Entries whose document was taken still hold a height but are not counted.
int QelLayoutCache::documentCount() const {
    int n = 0;
    for (const auto& [key, entry] : _entries)
        n += entry.document != nullptr;
    return n;
}

// The caller owns the result. The height is asked for only to have the layout done here, on the
// building thread, and its value is dropped.
QelMarkdownDocument* QelLayoutCache::build(const QString& text, Mode mode, const QFont& font,
                                           const QFont& codeFont, int width) {
    auto* document = new QelMarkdownDocument;
    if (mode == Mode::answer)
        document->setAnswer(text, font, codeFont);
    else
        document->setTypedText(text, font);
    document->setTextWidth(std::max(width, 0));
    document->laidOutHeight();
    return document;
}

// Moves the list node to the most recently used end without copying the key; splice leaves
// entry.use valid.
void QelLayoutCache::_touch(Entry& entry) {
    _uses.splice(_uses.end(), _uses, entry.use);
}

// Adds or renews an entry and makes it the newest before trimming, so the entry returned is the
// one _trim() spares. A new entry with a 1000-character document costs 128 + 52096 bytes.
// Replacing a document already there changes no cost, as the same key means the same length.
QelLayoutCache::Entry&
QelLayoutCache::_keep(const Key& key, std::unique_ptr<QelMarkdownDocument> document, int height) {
    auto it = _entries.find(key);
    if (it == _entries.end()) {
        _uses.push_back(key);
        it = _entries.emplace(key, Entry{}).first;
        it->second.use = std::prev(_uses.end());
        it->second.cost = kEntryBytes;
        _bytes += kEntryBytes;
    } else {
        _touch(it->second);
    }
    Entry& entry = it->second;
    if (document) {
        if (!entry.document) {
            entry.cost += costOf(key.text.size());
            _bytes += costOf(key.text.size());
        }
        entry.document = std::move(document);
        _last = key;
    }
    entry.height = height;
    _trim();
    return _entries.at(key);
}

// Each key in _uses has an entry, so the look-up needs no check. An entry dropped here loses its
// height along with its document.
void QelLayoutCache::_trim() {
    // The newest entry stays whatever its size: it is about to be shown.
    while (_bytes > _maxBytes && _uses.size() > 1) {
        const auto found = _entries.find(_uses.front());
        _bytes -= found->second.cost;
        _uses.pop_front();
        _entries.erase(found);
    }
}

int QelLayoutCache::height(const QString& text, Mode mode, const QFont& font, int width) {
    const auto found = _entries.find(_key(text, mode, font, width));
    if (found == _entries.end())
        return -1;
    // Asking for a height counts as a use and delays the entry's removal.
    _touch(found->second);
    return found->second.height;
}

int QelLayoutCache::measure(const QString& text, Mode mode, const QFont& font, int width) {
    const int known = height(text, mode, font, width);
    if (known >= 0)
        return known;
    std::unique_ptr<QelMarkdownDocument> document(
        build(text, mode, font, QelMarkdownDocument::codeFontFor(font), width));
    const int h = document->laidOutHeight();
    _keep(_key(text, mode, font, width), std::move(document), h);
    return h;
}

// The entry stays, charged only kEntryBytes once its document is gone, so _bytes does not count
// documents that views own. With a negative width only the text of _last can match; sizes are
// compared first and the full text last, as that is the costly test.
std::unique_ptr<QelMarkdownDocument> QelLayoutCache::take(const QString& text, Mode mode,
                                                          const QFont& font, int width) {
    Key key = _key(text, mode, font, width);
    if (width < 0) {
        if (_last.text.size() != text.size() || _last.mode != mode || _last.font != key.font ||
            _last.text != text)
            return nullptr;
        key = _last;
    }
    const auto found = _entries.find(key);
    if (found == _entries.end() || !found->second.document)
        return nullptr;
    Entry& entry = found->second;
    const qint64 freed = costOf(key.text.size());
    entry.cost -= freed;
    _bytes -= freed;
    return std::move(entry.document);
}

void QelLayoutCache::give(const QString& text, Mode mode, const QFont& font,
                          std::unique_ptr<QelMarkdownDocument> document) {
    // A document with no text width set reports -1; it is not kept, and is destroyed with its
    // unique_ptr on return.
    const int width = int(document->textWidth());
    if (width <= 0)
        return;
    // A parent would delete the document as its child although the cache owns it.
    document->setParent(nullptr);
    const int h = document->laidOutHeight();
    _keep(_key(text, mode, font, width), std::move(document), h);
}

bool QelLayoutCache::isPreparing(const QString& text, Mode mode, const QFont& font,
                                 int width) const {
    return _building.count(_key(text, mode, font, width)) > 0;
}

bool QelLayoutCache::isReady(const QString& text, Mode mode, const QFont& font, int width) const {
    const auto found = _entries.find(_key(text, mode, font, width));
    return found != _entries.end() && found->second.document;
}

// An entry that has only its height left is built again.
void QelLayoutCache::prepare(const QString& text, Mode mode, const QFont& font, int width) {
    const Key key = _key(text, mode, font, width);
    if (_building.count(key))
        return;
    const auto found = _entries.find(key);
    if (found != _entries.end() && found->second.document)
        return;
    auto promise = std::make_shared<QPromise<QelMarkdownDocument*>>();
    Building building = promise->future();
    // QFuture's methods rely on the started state, and the destructor waits on this future.
    promise->start();
    QThread* home = thread();
    const QFont codeFont = QelMarkdownDocument::codeFontFor(font);
    // QPromise cannot be copied, so the task shares it. The task captures the thread but not the
    // cache, which may be destroyed meanwhile. moveToThread() has to be called from the thread the
    // document lives in, and before the result is published.
    QThreadPool::globalInstance()->start([promise, text, mode, font, codeFont, width, home] {
        QelMarkdownDocument* document = build(text, mode, font, codeFont, width);
        document->moveToThread(home);
        promise->addResult(document);
        promise->finish();
    });
    // Entered before _await() starts, since a build that is already finished may be delivered at
    // once and _deliver() looks for it here.
    _building.emplace(key, building);
    _await(key, building);
}

// Key and future are taken by value: the coroutine outlives the locals of prepare().
QCoro::Task<> QelLayoutCache::_await(Key key, Building building) {
    QPointer<QelLayoutCache> self(this);
    co_await building;
    if (self) // otherwise its destructor deleted the document
        _deliver(key, building.result());
}

// Both _await() and prepared() may wait for one build; the first to resume takes the document and
// the other returns early. Comparing the pointers keeps a later build of the same key from being
// mistaken for this one. The build leaves _building and enters _entries before the signal, so a
// slot finds it ready to take.
void QelLayoutCache::_deliver(const Key& key, QelMarkdownDocument* document) {
    const auto found = _building.find(key);
    if (found == _building.end() || found->second.result() != document)
        return; // delivered already
    _building.erase(found);
    std::unique_ptr<QelMarkdownDocument> owned(document);
    const int h = owned->laidOutHeight();
    _keep(key, std::move(owned), h);
    emit ready(key.text, key.width);
}

QCoro::Task<> QelLayoutCache::prepared(QString text, Mode mode, QFont font, int width) {
    prepare(text, mode, font, width);
    const Key key = _key(text, mode, font, width);
    const auto found = _building.find(key);
    if (found == _building.end())
        co_return;
    // Copied, because the map's entry may be gone when the wait ends. Calling _deliver() here too
    // means the document has been kept before the caller goes on, whichever coroutine resumes
    // first.
    const Building building = found->second;
    QPointer<QelLayoutCache> self(this);
    co_await building;
    if (self)
        _deliver(key, building.result());
}
