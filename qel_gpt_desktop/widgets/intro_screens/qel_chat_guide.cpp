/*
 * Builds the prompt-writing guide as a list of page widgets, each a title, an introduction and a
 * content widget. The opening page has lines of advice; the others hold example tables stacked by
 * _tables. Those tables come from two builders: _promptTable pairs an optional system text with
 * user prompts, and _bestWorseTable contrasts two wordings of one request. Both get their rows
 * from _buildTableRow. Row labels go through qelTr, while the page texts and examples are English
 * literals. The guide object keeps no state, so its pages can outlive it.
 */
#include "qel_gpt_desktop/widgets/intro_screens/qel_chat_guide.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table_row.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The colours are 0xAARRGGBB values, and the leading FF makes them opaque. The first two mark the
// rows of a prompt table, the other two the rows of a comparison.
const QColor kChatContextColor = QColor::fromRgba(0xFFEEEEEE);
const QColor kUserPromptColor = QColor::fromRgba(0xFFD6D6D6);
const QColor kWorseColor = QColor::fromRgba(0xFFFFECB3);
const QColor kBetterColor = QColor::fromRgba(0xFFC8E6C9);
} // namespace

// The order here is the reading order. ChatIntroScreen sizes its dots and its last-page check from
// this list, so a page added here needs no change there.
QList<std::shared_ptr<QelIntroPage>> QelChatGuide::chatPages() const {
    return {_openingPage(), _moreDetails(), _adoptPersona(), _useDelimeters(), _steps(),
            _controlLenght()};
}

// Callers that overlap get the same page object. Once the last holder lets go, lock() returns null
// and the next call builds a fresh page, so no pointer to a destroyed widget is handed out.
std::shared_ptr<QelIntroPage> QelChatGuide::_openingPage() {
    // Weakly held here: the page lives while a pager shows it and is rebuilt after that.
    static std::weak_ptr<QelIntroPage> opening;
    if (auto page = opening.lock())
        return page;

    // Created without a parent and filled before it is handed to the page below.
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    lines->addWidget(_adviceLine(QStringLiteral("If outputs are too long, ask for brief replies.")));
    lines->addWidget(
        _adviceLine(QStringLiteral("If outputs are too simple, ask for expert-level writing.")));
    lines->addWidget(_adviceLine(
        QStringLiteral("If you dislike the format, demonstrate the format you\u2019d like to see.")));

    auto page = std::make_shared<QelIntroPage>(
        QStringLiteral("GPT best practices"),
        QStringLiteral(
            "This guide shares strategies and tactics for getting better results from GPTs. \n"
            "The methods described here can sometimes be deployed in combination for greater "
            "effect. \n"
            "We encourage experimentation to find the methods that work best for you.\n"),
        content, Qt::AlignLeading);
    // Storing the page in a weak pointer adds no owner; the returned pointer keeps it alive.
    // Without this line each call would build a separate page.
    opening = page;
    return page;
}

QWidget* QelChatGuide::_adviceLine(const QString& text) {
    // A list line that only informs: a light bulb before the advice.
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("adviceLine"));
    // A minimum, not a fixed height: the 8 margins above and below leave 40 for the text at 56,
    // and wrapped advice can make the line taller.
    line->setMinimumHeight(56);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("adviceIcon"));
    // The pixmap is asked for at 24 with a constant ratio of 2.0, where ChatIntroScreen passes its
    // own devicePixelRatioF(). The label is then fixed at 24 by 24, so the icon takes the same
    // room in each line.
    icon->setPixmap(QelIcons::pixmap(QStringLiteral("lightbulb"), 24, QelTheme::colors().primary,
                                     2.0));
    icon->setFixedSize(24, 24);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("adviceText"));
    // Stops QLabel from guessing the format, so advice that contained markup would appear as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    // The stretch gives the text the width left by the icon, which is what its word wrap works
    // against.
    row->addWidget(label, 1);
    return line;
}

// Four comparisons on one page. The first argument of _bestWorseTable is the better wording,
// although the table shows the worse one on top; swapping the arguments would put the wrong label
// and colour on both examples.
std::shared_ptr<QelIntroPage> QelChatGuide::_moreDetails() const {
    return std::make_shared<QelIntroPage>(
        QStringLiteral("Include more details"),
        QStringLiteral("In order to get a highly relevant response, make sure that requests "
                       "provide any important details or context. Otherwise you are leaving it "
                       "up to the model to guess what you mean."),
        _tables({
            _bestWorseTable(
                QStringLiteral("How do I add up a row of dollar amounts in Excel? I want to do "
                               "this automatically for a whole sheet of rows with all the "
                               "totals ending up on the right in a column called 'Total'."),
                QStringLiteral("How do I add numbers in Excel?")),
            _bestWorseTable(QStringLiteral("Who was the president of Mexico in 2021, and how "
                                           "frequently are elections held?"),
                            QStringLiteral("Who\u2019s president?")),
            _bestWorseTable(
                QStringLiteral("Write a TypeScript function to efficiently calculate the "
                               "Fibonacci sequence. Comment the code liberally to explain what "
                               "each piece does and why it's written that way."),
                QStringLiteral("Write code to calculate the Fibonacci sequence.")),
            _bestWorseTable(
                QStringLiteral("Summarize the meeting notes in a single paragraph. Then write a "
                               "markdown list of the speakers and each of their key points. "
                               "Finally, list the next steps or action items suggested by the "
                               "speakers, if any."),
                QStringLiteral("Summarize the meeting notes.")),
        }));
}

// The prompt is passed first and the system text second, but the table shows the system text above
// the prompt.
std::shared_ptr<QelIntroPage> QelChatGuide::_adoptPersona() const {
    return std::make_shared<QelIntroPage>(
        QStringLiteral("Ask the model to adopt a persona"),
        QStringLiteral("The system message can be used to specify the persona used by the model "
                       "in its replies."),
        _tables({_promptTable({QStringLiteral("Solve: 4x+16 = 20")},
                              QStringLiteral("Acts as Math Teacher. I will write you math "
                                             "questions. You need to solve and explain. Check "
                                             "answer is correct"))}));
}

// Shows both forms of a prompt table: the first has no system text and so gets a single row, the
// second has a system row and a prompt row. The quotes and article tags belong to the examples
// themselves.
std::shared_ptr<QelIntroPage> QelChatGuide::_useDelimeters() const {
    return std::make_shared<QelIntroPage>(
        QStringLiteral("Use delimiters to clearly indicate distinct parts of the input"),
        QStringLiteral("Delimiters like triple quotation marks, XML tags, section titles, etc. "
                       "can help demarcate sections of text to be treated differently."),
        _tables({
            _promptTable({QStringLiteral("Summarize the text delimited by triple quotes with a "
                                         "haiku. \n\n\"\"\"insert text here\"\"\"\"\n")}),
            _promptTable({QStringLiteral("<article> insert first article here </article>\n"
                                         "<article> insert second article here </article>\n")},
                         QStringLiteral("You will be provided with a pair of articles "
                                        "(delimited with XML tags) about the same topic. First "
                                        "summarize the arguments of each article. Then indicate "
                                        "which of them makes a better argument and explain "
                                        "why.")),
        }));
}

// The step-by-step instructions are the system text and the quoted placeholder is the user prompt,
// so the table has two rows. The blank lines between steps come from the \n\n pairs in the
// literal.
std::shared_ptr<QelIntroPage> QelChatGuide::_steps() const {
    return std::make_shared<QelIntroPage>(
        QStringLiteral("Specify the steps required to complete a task"),
        QStringLiteral("Some tasks are best specified as a sequence of steps. \n"
                       "Writing the steps out explicitly can make it easier for the model to "
                       "follow them.\n"),
        _tables({_promptTable(
            {QStringLiteral("\"\"\"insert text here\"\"\"")},
            QStringLiteral("Use the following step-by-step instructions to respond to user "
                           "inputs.\n\nStep 1 - The user will provide you with text in triple "
                           "quotes. Summarize this text in one sentence with a prefix that says "
                           "\"Summary: \".\n\nStep 2 - Translate the summary from Step 1 into "
                           "Spanish, with a prefix that says \"Translation: \"\n"))}));
}

// The same shape as the steps page: one table, with the length request as system text over a
// placeholder prompt.
std::shared_ptr<QelIntroPage> QelChatGuide::_controlLenght() const {
    return std::make_shared<QelIntroPage>(
        QStringLiteral("Specify the desired length of the output"),
        QStringLiteral(
            "You can ask the model to produce outputs that are of a given target length. \n"
            "The targeted output length can be specified in terms of the count of words, "
            "sentences, paragraphs, bullet points, etc. \n"
            "Note however that instructing the model to generate a specific number of words "
            "does not work with high precision. \n"
            "The model can more reliably generate outputs with a specific number of paragraphs "
            "or bullet points.\n"),
        _tables({_promptTable(
            {QStringLiteral("\"\"\"insert text here\"\"\"")},
            QStringLiteral(
                "Summarize the text delimited by triple quotes in about 50 words."))}));
}

// The tables arrive without a parent; the column becomes their parent through its layout, so
// deleting the column deletes them too. They appear in list order.
QWidget* QelChatGuide::_tables(const QList<QWidget*>& tables) {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("guideTables"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    for (QWidget* table : tables)
        layout->addWidget(table);
    return column;
}

// Makes one row per prompt, plus a leading row when there is system text. Two prompts with a
// system text give three rows, and one prompt without it gives one.
QelGuideTable* QelChatGuide::_promptTable(const QStringList& userPrompts,
                                          const std::optional<QString>& systemText) {
    auto* table = new QelGuideTable(1, 3);
    // Tests whether a value is present, not whether it has characters: an empty string would still
    // add a row, while std::nullopt adds none.
    if (systemText)
        table->addRow(_buildTableRow(qelTr(QStringLiteral("intro.chatContext")), *systemText,
                                     kChatContextColor));
    // All prompts share one label and one colour, so they differ only in their text.
    for (const QString& prompt : userPrompts)
        table->addRow(
            _buildTableRow(qelTr(QStringLiteral("intro.userPrompt")), prompt, kUserPromptColor));
    return table;
}

QelGuideTable* QelChatGuide::_bestWorseTable(const QString& better, const QString& worse) {
    auto* table = new QelGuideTable(1, 4);
    // Rows appear in the order they are added, so the worse wording is read before the better one,
    // the reverse of the parameter order.
    table->addRow(_buildTableRow(qelTr(QStringLiteral("intro.wrose")), worse, kWorseColor));
    table->addRow(_buildTableRow(qelTr(QStringLiteral("intro.better")), better, kBetterColor));
    return table;
}

// The row is returned without a parent; both callers pass it straight to addRow.
QelGuideTableRow* QelChatGuide::_buildTableRow(const QString& label, const QString& text,
                                               const QColor& color) {
    return new QelGuideTableRow(label, text, color);
}
