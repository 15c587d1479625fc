#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>
#include <QWidget>

// The text a label presents to its reader, as the accessibility layer reports it: for a label
// that reads its text as markup, the rendered text ("Billing Error: x" for
// "Billing Error: <b>x</b>"); for plain text, the text as written.
inline QString qelShownText(QWidget* label) {
    QAccessibleInterface* face = label ? QAccessible::queryAccessibleInterface(label) : nullptr;
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no label>");
}
