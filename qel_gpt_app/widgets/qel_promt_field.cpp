/*
 * Shows and edits the prompt held in a document that the caller supplies, and calls the send
 * callback from the button or from Ctrl+Enter. The constructor builds everything; after that,
 * changes in the document's size and resizes of the input lead to _fitHeight(). The event filter
 * on the input catches the send shortcut and passes focus changes to the look of the border.
 */
#include "qel_gpt_app/widgets/qel_promt_field.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kBoxMarginH = 5;
constexpr int kBoxMarginV = 10;
} // namespace

QelPromtField::QelPromtField(QTextDocument* controller, std::function<void()> onSend,
                             QWidget* parent)
    : QWidget(parent), _controller(controller), _onSend(std::move(onSend)) {
    setObjectName(QStringLiteral("qelPromtField"));
    build();
}

QString QelPromtField::promptText(const QTextDocument* controller) {
    // The raw text ends each block with U+2029, so the two lines "a" and "b" arrive with that
    // character between them and leave as "a\nb".
    QString text = controller->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void QelPromtField::build() {
    const QelColorScheme& c = QelTheme::colors();
    // Without this attribute a subclass of QWidget does not paint the background its style sheet
    // sets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#qelPromtField { background: %1; }").arg(QelTheme::css(c.surface)));
    setMaximumHeight(maxBoxHeight);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(kBoxMarginH, kBoxMarginV, kBoxMarginH, kBoxMarginV);
    box->addWidget(_decoration());
    // Comes after _decoration(), which creates the input to be measured.
    _fitHeight();
}

QWidget* QelPromtField::_decoration() {
    const QelColorScheme& c = QelTheme::colors();
    _border = new QFrame;
    _border->setObjectName(QStringLiteral("qelPromtBorder"));
    // Has the frame repainted when the pointer enters or leaves, which the :hover rule relies on.
    _border->setAttribute(Qt::WA_Hover);
    // Hairline in primary-container at rest; 1 px inverse-primary when focused or hovered.
    _border->setStyleSheet(
        QStringLiteral("#qelPromtBorder { border: 1px solid %1; border-radius: 16px; "
                       "background: %3; }"
                       "#qelPromtBorder:hover, #qelPromtBorder[focused=\"true\"] "
                       "{ border: 1px solid %2; }")
            .arg(QelTheme::css(c.primaryContainer), QelTheme::css(c.inversePrimary),
                 QelTheme::css(c.surface)));
    auto* row = new QHBoxLayout(_border);
    // The 4 px above and below are counted again in _fitHeight(); change both together.
    row->setContentsMargins(12, 4, 0, 4);
    row->setSpacing(0);

    _input = new QPlainTextEdit;
    _input->setObjectName(QStringLiteral("qelPromtInput"));
    if (_controller) {
        // QPlainTextEdit accepts only documents laid out by QPlainTextDocumentLayout, so the
        // layout is replaced before the document is handed over.
        if (!qobject_cast<QPlainTextDocumentLayout*>(_controller->documentLayout()))
            _controller->setDocumentLayout(new QPlainTextDocumentLayout(_controller));
        _input->setDocument(_controller);
    }
    // "promt…" keys (and this class's name) keep the catalogue's spelling.
    _input->setPlaceholderText(qelTr(QStringLiteral("promtHint")));
    _input->setAccessibleName(qelTr(QStringLiteral("promtHint")));
    _input->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    _input->setFrameShape(QFrame::NoFrame);
    _input->setStyleSheet(QStringLiteral("QPlainTextEdit { border: none; background: transparent;"
                                         " padding: 0; }"));
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the
    // field.
    _input->setTabChangesFocus(true);
    _input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No automatic correction; the platform's suggestions stay on.
    _input->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
    _input->installEventFilter(this);
    // Connected after setDocument(), as the input's first document and its layout are not the ones
    // shown from then on.
    connect(_input->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { _fitHeight(); });
    row->addWidget(_input, 1);

    // Enter starts a new line; the shortcut is how the keyboard sends.
    _send = QelIcons::roundButton(QStringLiteral("send"), 24, c.primary,
                                  qelTr(QStringLiteral("promtSend")), QStringLiteral("Ctrl+Enter"));
    _send->setObjectName(QStringLiteral("qelPromtSend"));
    connect(_send, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (_onSend)
            _onSend();
    });
    row->addSpacing(5);
    row->addWidget(_send, 0, Qt::AlignBottom);
    row->addSpacing(5);
    return _border;
}

void QelPromtField::_fitHeight() {
    if (!_input)
        return;
    const QFontMetrics metrics(_input->font());
    // This layout gives its height in lines, not pixels, hence the multiplication below. With 3
    // lines, a spacing of 20 and a margin of 4 the content is 3 * 20 + 2 * 4 = 68 px.
    const qreal lines =
        std::max<qreal>(1, _input->document()->documentLayout()->documentSize().height());
    const int content = int(std::ceil(lines * metrics.lineSpacing() +
                                      2 * _input->document()->documentMargin()));
    // The box stops at 300 px; the input scrolls after that.
    const int borderPadding = 4 + 4 + 2;
    // 300 - 2 * 10 - 10 = 270 px are left for the input. Content of 28 px is raised to 40, 68
    // stays, and 408 is cut to 270.
    const int limit = maxBoxHeight - 2 * kBoxMarginV - borderPadding;
    _input->setFixedHeight(std::min(std::max(content, 40), limit));
}

// The focus is set on the next pass of the event loop, once the showing is done. With the input as
// its context, the call is dropped if the input is destroyed before then.
void QelPromtField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ready for typing as soon as it appears (after each answer too).
    QTimer::singleShot(0, _input, [input = _input] { input->setFocus(Qt::OtherFocusReason); });
}

bool QelPromtField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _input) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Covers the main key and the one on the keypad. Control may be joined by other
            // modifiers, as only its own bit is tested; without it the key goes on to the input
            // and starts a new line.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & Qt::ControlModifier)) {
                if (_onSend)
                    _onSend();
                // Consumed even without a callback, so the shortcut does not reach the input.
                return true;
            }
        }
        // These events are just observed and still reach the input. A new width can wrap the text
        // into more or fewer lines, so a resize leads to a new fit; it is put off because
        // _fitHeight() resizes the same widget. Once the height no longer changes, no further
        // resize follows.
        if (event->type() == QEvent::FocusIn)
            _setFocusedLook(true);
        else if (event->type() == QEvent::FocusOut)
            _setFocusedLook(false);
        else if (event->type() == QEvent::Resize)
            QTimer::singleShot(0, this, [this] { _fitHeight(); });
    }
    return QWidget::eventFilter(watched, event);
}

void QelPromtField::_setFocusedLook(bool focused) {
    _border->setProperty("focused", focused);
    // A style sheet rule that tests a property is not applied again when the property changes;
    // polishing anew makes the [focused="true"] rule take effect.
    _border->style()->unpolish(_border);
    _border->style()->polish(_border);
}
