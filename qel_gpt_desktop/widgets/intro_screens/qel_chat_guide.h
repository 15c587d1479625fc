#pragma once

#include <QColor>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

class QelGuideTable;
class QelGuideTableRow;
class QelIntroPage;
class QWidget;

// The pages of the guide to writing prompts, with their worked examples.
class QelChatGuide {
public:
    // The six pages in order. The opening page is one shared object for as long as anyone
    // holds it (a widget has a single parent, so it cannot be a never-dying singleton);
    // the other pages are built anew on each call.
    QList<std::shared_ptr<QelIntroPage>> chatPages() const;

private:
    friend class TestChatGuide;

    static std::shared_ptr<QelIntroPage> _openingPage();
    static QWidget* _adviceLine(const QString& text);
    std::shared_ptr<QelIntroPage> _moreDetails() const;
    std::shared_ptr<QelIntroPage> _adoptPersona() const;
    std::shared_ptr<QelIntroPage> _useDelimeters() const;
    std::shared_ptr<QelIntroPage> _steps() const;
    std::shared_ptr<QelIntroPage> _controlLenght() const;

    // Tables stacked in a column, 20 apart.
    static QWidget* _tables(const QList<QWidget*>& tables);
    static QelGuideTable* _promptTable(const QStringList& userPrompts,
                                       const std::optional<QString>& systemText = std::nullopt);
    static QelGuideTable* _bestWorseTable(const QString& better, const QString& worse);
    static QelGuideTableRow* _buildTableRow(const QString& label, const QString& text,
                                            const QColor& color);
};
