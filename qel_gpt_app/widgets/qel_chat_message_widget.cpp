#include "qel_gpt_app/widgets/qel_chat_message_widget.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/history/qel_text_finder.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_accessible.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_message_accessible.h"
#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kTextIndent = 45;
} // namespace

QelChatMessageWidget::QelChatMessageWidget(QelChatMessage message, bool showControls,
                                           QList<QWidget*> controls, QWidget* parent)
    : QelChatMessageWidget(nullptr, std::move(message), showControls, std::move(controls),
                           parent) {}

QelChatMessageWidget::QelChatMessageWidget(QelLayoutCache* layouts, QelChatMessage message,
                                           bool showControls, QList<QWidget*> controls,
                                           QWidget* parent)
    : QWidget(parent), _message(std::move(message)), _showControls(showControls) {
    QelMessageAccessible::install();
    setObjectName(QStringLiteral("qelChatMessage"));
    build(layouts, controls);
}

void QelChatMessageWidget::build(QelLayoutCache* layouts, const QList<QWidget*>& controls) {
    const QelColorScheme& c = QelTheme::colors();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c.background);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(15);
    header->addWidget(_icon());
    _name = new QLabel;
    _name->setObjectName(QStringLiteral("qelChatMessageAuthor"));
    QFont nameFont = QelTheme::font(QelTextStyle::bodyLarge);
    nameFont.setWeight(QFont::ExtraBold);
    _name->setFont(nameFont);
    auto* name = _name;
    header->addWidget(name, 1);
    column->addLayout(header);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(kTextIndent, 0, 0, 0);
    auto* bodyColumn = new QVBoxLayout;
    bodyColumn->setSpacing(2);
    _bodyColumn = bodyColumn;
    if (_showControls) {
        // One view for either text: the answer rendered, the user's own text as typed. Both
        // wrap at words and, where a word is longer than the line, within it.
        _textView = new QelMarkdownView;
        _textView->setLayoutCache(layouts);
        _textView->setObjectName(QStringLiteral("qelChatMessageText"));
        bodyColumn->addWidget(_textView);
        bodyColumn->addWidget(_messageControls(controls));
    } else {
        _streamText = new QelStreamText;
        _streamText->setObjectName(QStringLiteral("qelChatMessageText"));
        _streamText->setFont(QelTheme::font(QelTextStyle::bodyLarge));
        _streamText->setColor(c.onSurface);
        _streamText->setText(_message.text());
        bodyColumn->addWidget(_streamText);
    }
    body->addLayout(bodyColumn, 1);
    column->addLayout(body);
    _showRole();
    if (_textView)
        _showText();
}

void QelChatMessageWidget::_showRole() {
    const QelColorScheme& c = QelTheme::colors();
    const bool bot = _message.role() == QelChatRole::bot;
    const char* iconName = bot ? "flutter_dash" : "account_circle";
    if (_iconLabel->property("iconName").toString() != QLatin1String(iconName)) {
        _iconLabel->setProperty("iconName", iconName);
        _iconLabel->setPixmap(QelIcons::pixmap(QString::fromLatin1(iconName), 30,
                                               bot ? c.primary : c.onSurfaceVariant,
                                               devicePixelRatioF()));
    }
    _name->setText(authorOf(_message.role()));
    QPalette namePalette = _name->palette();
    namePalette.setColor(QPalette::WindowText, bot ? c.primary : c.onSurface);
    _name->setPalette(namePalette);
    if (_name->property("bot") != QVariant(bot)) {
        _name->setProperty("bot", bot); // coloured by the theme's style sheet
        _name->style()->unpolish(_name);
        _name->style()->polish(_name);
    }
}

QString QelChatMessageWidget::authorOf(QelChatRole role) {
    // "assitant" is the catalogue's own spelling of the key, kept as the catalogue has it.
    return qelTr(role == QelChatRole::bot ? QStringLiteral("assitant") : QStringLiteral("you"));
}

QString QelChatMessageWidget::readableText(const QelChatMessage& message) {
    if (message.role() != QelChatRole::bot)
        return message.text();
    QelMarkdownDocument document;
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    document.setAnswer(message.text(), font, QelMarkdownDocument::codeFontFor(font));
    return QelMarkdownAccessible::readableText(&document);
}

bool QelChatMessageWidget::_rendered() const {
    return _message.role() == QelChatRole::bot;
}

QelMarkdownView* QelChatMessageWidget::markdownView() const {
    return _textView && _textView->isRendered() ? _textView : nullptr;
}

void QelChatMessageWidget::_showText() {
    if (_rendered())
        _textView->setMarkdown(_message.text());
    else
        _textView->setTypedText(_message.text());
}

QRect QelChatMessageWidget::showMatch(const QString& query, int occurrence) {
    if (!_textView)
        return {};
    // The rendered text differs from the Markdown (marks, links): found again in what is
    // shown. A document position is the index in its plain text.
    const auto found = QelTextFinder::find(_textView->answer()->toPlainText(), query);
    if (found.isEmpty())
        return {};
    const auto [start, length] = found[qBound(0, occurrence, int(found.size()) - 1)];
    _textView->markMatch(start, length);
    QTextCursor at(_textView->answer());
    at.setPosition(start);
    return _textView->cursorRect(at).translated(_textView->mapTo(this, QPoint(0, 0)));
}

void QelChatMessageWidget::clearMark() {
    if (_textView)
        _textView->markMatch(0, 0);
}

QString QelChatMessageWidget::markedText() const {
    return _textView ? _textView->selectedText() : QString();
}

void QelChatMessageWidget::setMessage(const QelChatMessage& message) {
    if (!_textView)
        return;
    clearMark(); // a mark belongs to the message shown before
    _message = message;
    _showRole();
    _showText();
    // The sizes cached by the nested layouts are stale now; a list measures this view at once.
    // A view not shown yet is laid out once it is placed: laying it out at the size it has
    // meanwhile would lay out a long answer at a width it never takes.
    layout()->invalidate();
    layout()->activate();
}

int QelChatMessageWidget::_chromeHeight(int width) const {
    const int textWidth = width - kTextIndent;
    if (_chrome < 0) {
        // Everything but the text, measured once with a text of one line.
        QelChatMessageWidget probe(QelChatMessage(QelChatRole::user, QStringLiteral("x"), true),
                                   true);
        const QLayout* row = _textView->parentWidget()
                                 ->findChild<QWidget*>(QStringLiteral("qelChatMessageControls"))
                                 ->layout();
        probe.ensurePolished();
        const_cast<QelChatMessageWidget*>(this)->ensurePolished();
        // The controls row of this view may be taller than the probe's (given controls).
        const QWidget* probeRow =
            probe.findChild<QWidget*>(QStringLiteral("qelChatMessageControls"));
        const int rowDifference =
            row->sizeHint().height() - probeRow->layout()->sizeHint().height();
        _chrome = probe.heightForWidth(width) - probe._textView->heightForWidth(textWidth) +
                  rowDifference;
    }
    return _chrome;
}

int QelChatMessageWidget::estimatedHeightFor(const QelChatMessage& message, int width) const {
    if (!_textView)
        return heightForWidth(width);
    if (_lineHeight < 0) {
        const QFontMetrics metrics(QelTheme::font(QelTextStyle::bodyLarge));
        _lineHeight = metrics.lineSpacing();
        _charWidth = std::max(1, metrics.averageCharWidth());
    }
    // From the length alone (no pass over the text): a rough count of wrapped lines.
    const qint64 textWidth = std::max(1, width - kTextIndent);
    const qint64 perLine = std::max<qint64>(1, textWidth / _charWidth);
    const qint64 lines = std::max<qint64>(1, (message.text().size() + perLine - 1) / perLine);
    return int(std::min<qint64>(_chromeHeight(width) + lines * _lineHeight, 1 << 30));
}

int QelChatMessageWidget::heightFor(const QelChatMessage& message, int width) const {
    if (!_textView)
        return heightForWidth(width);
    const int textWidth = width - kTextIndent;
    _chromeHeight(width);
    // Laid out through the view's cache: the document built here waits there for the view
    // that is given this text next (see QelLayoutCache::take).
    return _chrome + _textView->layoutCache()->measure(
                         message.text(),
                         message.role() == QelChatRole::bot ? QelLayoutCache::Mode::answer
                                                            : QelLayoutCache::Mode::typed,
                         QelTheme::font(QelTextStyle::bodyLarge), textWidth);
}

QCoro::Task<> QelChatMessageWidget::prepareAnswer(QelLayoutCache* layouts, const QString& text,
                                                  int width) {
    return layouts->prepared(text, QelLayoutCache::Mode::answer,
                             QelTheme::font(QelTextStyle::bodyLarge), width - kTextIndent);
}

QWidget* QelChatMessageWidget::_icon() {
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("qelChatMessageIcon"));
    icon->setFixedSize(30, 30);
    _iconLabel = icon;
    return icon;
}

QWidget* QelChatMessageWidget::_messageControls(const QList<QWidget*>& controls) {
    const QelColorScheme& c = QelTheme::colors();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("qelChatMessageControls"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    QColor copyColor = c.secondary;
    copyColor.setAlphaF(0.8f);
    _copyButton = QelIcons::iconButton(QStringLiteral("content_copy"), 20, copyColor, 36,
                                       qelTr(QStringLiteral("msg.copy")));
    _copyButton->setObjectName(QStringLiteral("qelCopyMessage"));
    connect(_copyButton, &QToolButton::clicked, this, [this] {
        QelOsUtils::copyToClipboard(this, _message.text(), qelTr(QStringLiteral("copyComplete")));
    });
    layout->addWidget(_copyButton);
    for (QWidget* control : controls)
        layout->addWidget(control);
    layout->addStretch(1);
    return row;
}

QString QelChatMessageWidget::text() const {
    return _streamText ? _streamText->text() : _message.text();
}

void QelChatMessageWidget::appendText(const QString& text) {
    if (_streamText)
        _streamText->appendText(text);
}

void QelChatMessageWidget::replaceText(const QString& text) {
    if (_streamText)
        _streamText->setText(text);
}

void QelChatMessageWidget::setStateControls(QPushButton* inContext, QWidget* cutOffNote) {
    _inContextToggle = inContext;
    _cutOffNote = cutOffNote;
    if (_inContextToggle)
        _inContextToggle->setCheckable(true);
}

void QelChatMessageWidget::showState(bool inContext, bool cutOff) {
    if (_cutOffNote)
        _cutOffNote->setVisible(cutOff);
    QPushButton* toggle = _inContextToggle;
    if (!toggle)
        return;
    toggle->setText(
        qelTr(inContext ? QStringLiteral("msg.inContext") : QStringLiteral("msg.notInContext")));
    // A check box to readers: "in context", checked or not.
    const QSignalBlocker quiet(toggle); // showing the state is no change of it
    toggle->setChecked(inContext);
    toggle->setAccessibleName(qelTr(QStringLiteral("msg.inContext")));
    toggle->setProperty("inContext", inContext);
    // Coloured by the theme's style sheet; a changed property needs a re-polish.
    toggle->style()->unpolish(toggle);
    toggle->style()->polish(toggle);
}
