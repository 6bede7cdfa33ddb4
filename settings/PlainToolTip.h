#pragma once
// A tool tip that shows its text as it is. Qt takes a tool tip for rich text whenever it looks
// like markup, and the texts shown here carry names from outside (a device's link, a reply).

#include <QString>
#include <QTextDocument>

inline QString PlainToolTip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
