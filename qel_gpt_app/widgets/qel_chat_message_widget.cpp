#include "qel_gpt_app/widgets/qel_chat_message_widget.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/history/qel_text_finder.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kTextIndent = 45;
} // namespace

QelChatMessageWidget::QelChatMessageWidget(QelChatMessage message, bool showControls,
                                           QList<QWidget*> controls, QWidget* parent)
    : QWidget(parent), _message(std::move(message)), _showControls(showControls) {
    setObjectName(QStringLiteral("qelChatMessage"));
    build(controls);
}

void QelChatMessageWidget::build(const QList<QWidget*>& controls) {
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
        _textLabel = new QLabel;
        _textLabel->setObjectName(QStringLiteral("qelChatMessageText"));
        _textLabel->setTextFormat(Qt::PlainText);
        _textLabel->setWordWrap(true);
        _textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _textLabel->setFont(QelTheme::font(QelTextStyle::bodyLarge));
        _textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
        _textLabel->setContextMenuPolicy(Qt::DefaultContextMenu);
        bodyColumn->addWidget(_textLabel);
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
    if (_textLabel)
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
    // "assitant" is the catalogue's own spelling of the key, kept as the catalogue has it.
    _name->setText(qelTr(bot ? QStringLiteral("assitant") : QStringLiteral("you")));
    QPalette namePalette = _name->palette();
    namePalette.setColor(QPalette::WindowText, bot ? c.primary : c.onSurface);
    _name->setPalette(namePalette);
    if (_name->property("bot") != QVariant(bot)) {
        _name->setProperty("bot", bot); // coloured by the theme's style sheet
        _name->style()->unpolish(_name);
        _name->style()->polish(_name);
    }
}

bool QelChatMessageWidget::_rendered() const {
    return _message.role() == QelChatRole::bot;
}

QelMarkdownView* QelChatMessageWidget::markdownView() const {
    return _markdown && !_markdown->isHidden() ? _markdown : nullptr;
}

void QelChatMessageWidget::_showText() {
    // The label keeps the raw text in both cases: it is what assistive technology reads.
    _textLabel->setAccessibleName(_message.text());
    if (_rendered()) {
        if (!_markdown) {
            // Made on the first answer shown: a view that only ever shows the user's messages
            // does without.
            _markdown = new QelMarkdownView;
            _bodyColumn->insertWidget(_bodyColumn->indexOf(_textLabel) + 1, _markdown);
        }
        _textLabel->clear();
        _textLabel->hide();
        _markdown->setMarkdown(_message.text());
        _markdown->show();
    } else {
        _textLabel->setText(_message.text());
        _textLabel->show();
        if (_markdown) {
            _markdown->hide();
            _markdown->setMarkdown(QString());
        }
    }
}

QRect QelChatMessageWidget::showMatch(const QString& query, int occurrence) {
    if (QelMarkdownView* view = markdownView()) {
        // The rendered text differs from the Markdown (marks, links): found again in it. A
        // document position is the index in its plain text.
        const auto found = QelTextFinder::find(view->answer()->toPlainText(), query);
        if (found.isEmpty())
            return {};
        const auto [start, length] = found[qBound(0, occurrence, int(found.size()) - 1)];
        view->select(start, length);
        QTextCursor at(view->answer());
        at.setPosition(start);
        return view->cursorRect(at).translated(view->mapTo(this, QPoint(0, 0)));
    }
    if (!_textLabel || _textLabel->isHidden())
        return {};
    const QString text = _textLabel->text();
    const auto found = QelTextFinder::find(text, query);
    if (found.isEmpty())
        return {};
    const auto [start, length] = found[qBound(0, occurrence, int(found.size()) - 1)];
    // In the colours of a found match, in and out of focus, until the mark is cleared.
    QPalette marked = _textLabel->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        marked.setColor(group, QPalette::Highlight, QelTheme::colors().tertiaryContainer);
        marked.setColor(group, QPalette::HighlightedText, QelTheme::colors().onTertiaryContainer);
    }
    _textLabel->setPalette(marked);
    _textLabel->setSelection(start, length);
    // Where the label's own layout puts it: the same plain, word-wrapped text.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(_textLabel->font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    document.setTextWidth(_textLabel->width());
    const QTextBlock block = document.findBlock(start);
    const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
    int y = int(blockRect.top());
    int height = int(blockRect.height());
    if (const QTextLayout* layout = block.layout()) {
        const QTextLine line = layout->lineForTextPosition(start - block.position());
        if (line.isValid()) {
            y += int(line.y());
            height = int(std::ceil(line.height()));
        }
    }
    return QRect(0, y, _textLabel->width(), height)
        .translated(_textLabel->mapTo(this, QPoint(0, 0)));
}

void QelChatMessageWidget::clearMark() {
    if (_markdown)
        _markdown->select(0, 0);
    if (_textLabel) {
        _textLabel->setSelection(0, 0);
        if (_textLabel->testAttribute(Qt::WA_SetPalette))
            _textLabel->setPalette(QPalette()); // the usual selection colours again
    }
}

QString QelChatMessageWidget::markedText() const {
    if (QelMarkdownView* view = markdownView())
        return view->selectedText();
    return _textLabel && !_textLabel->isHidden() ? _textLabel->selectedText() : QString();
}

void QelChatMessageWidget::setMessage(const QelChatMessage& message) {
    if (!_textLabel)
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

int QelChatMessageWidget::heightFor(const QelChatMessage& message, int width) const {
    if (!_textLabel)
        return heightForWidth(width);
    const QString& text = message.text();
    // The text as the label lays it out: plain, wrapped at words, no margin.
    const auto textHeight = [this](const QString& t, int w) {
        QTextDocument document;
        document.setUndoRedoEnabled(false);
        document.setDocumentMargin(0);
        document.setDefaultFont(_textLabel->font());
        QTextOption option = document.defaultTextOption();
        option.setAlignment(_textLabel->alignment());
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setPlainText(t);
        document.setTextWidth(std::max(w, 0));
        return int(std::ceil(document.size().height()));
    };
    const int textWidth = width - kTextIndent;
    if (_chrome < 0) {
        // Everything but the text, measured once with a text of one line.
        QelChatMessageWidget probe(QelChatMessage(QelChatRole::user, QStringLiteral("x"), true),
                                   true);
        const QLayout* row = _textLabel->parentWidget()
                                 ->findChild<QWidget*>(QStringLiteral("qelChatMessageControls"))
                                 ->layout();
        probe.ensurePolished();
        const_cast<QelChatMessageWidget*>(this)->ensurePolished();
        // The controls row of this view may be taller than the probe's (given controls).
        const QWidget* probeRow =
            probe.findChild<QWidget*>(QStringLiteral("qelChatMessageControls"));
        const int rowDifference =
            row->sizeHint().height() - probeRow->layout()->sizeHint().height();
        _chrome = probe.heightForWidth(width) - probe._textLabel->heightForWidth(textWidth) +
                  rowDifference;
        QLabel empty;
        empty.setFont(_textLabel->font());
        empty.ensurePolished();
        _emptyText = empty.sizeHint().height();
    }
    if (message.role() == QelChatRole::bot)
        return _chrome + QelMarkdownDocument::heightFor(
                             text, QelTheme::font(QelTextStyle::bodyLarge), textWidth);
    return _chrome + (text.isEmpty() ? _emptyText : textHeight(text, textWidth));
}

int QelChatMessageWidget::estimateHeightFor(const QelChatMessage& message, int width) const {
    if (!_textLabel)
        return heightForWidth(width);
    if (_chrome < 0)
        heightFor(QelChatMessage(QelChatRole::user, QStringLiteral("x"), true), width);
    if (_lineSpacing <= 0) {
        const QFontMetrics metrics(_textLabel->font());
        _lineSpacing = metrics.lineSpacing();
        _averageCharWidth = std::max(1, metrics.averageCharWidth());
    }
    const qsizetype perLine = std::max(1, (width - kTextIndent) / _averageCharWidth);
    // Its lines, and each wrapped about once per width's worth of average characters.
    const QString& text = message.text();
    const qsizetype lines = text.count(QLatin1Char('\n')) + 1 + text.size() / perLine;
    return _chrome + int(std::min<qsizetype>(lines, 100000)) * _lineSpacing;
}

QCoro::Task<> QelChatMessageWidget::prepareAnswer(const QString& text, int width) {
    return QelMarkdownDocument::prepare(text, QelTheme::font(QelTextStyle::bodyLarge),
                                        width - kTextIndent);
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
    _copyButton = new QToolButton;
    _copyButton->setObjectName(QStringLiteral("qelCopyMessage"));
    _copyButton->setAccessibleName(qelTr(QStringLiteral("msg.copy")));
    _copyButton->setToolTip(_copyButton->accessibleName());
    _copyButton->setIcon(QelIcons::icon(QStringLiteral("content_copy"), 20, copyColor));
    _copyButton->setIconSize(QSize(20, 20));
    _copyButton->setFixedSize(36, 36);
    _copyButton->setCursor(Qt::PointingHandCursor);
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
