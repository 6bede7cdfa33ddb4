#pragma once
// How the panel's controls look: captions, kept in step with their accessible names so that
// screen readers and UI automation always read what the panel shows, and background colours.

#include <QAbstractButton>
#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "IconSizes.h"
#include "PanelSettings.h"

inline void SetCaption(QAbstractButton* key, const QString& text) {
    key->setText(text);
    key->setAccessibleName(text);
}

inline void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
}

// Menu items are read by their text; there is nothing else to keep in step.
inline void SetCaption(QAction* item, const QString& text) {
    item->setText(text);
}

// A colour of the 0x00BBGGRR form as the widget's own background.
inline void PaintBackground(QWidget* widget, int bgr) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, panelsettings::ColorFromBgr(bgr));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The application's own icon, compiled into the program: the panel's window, the taskbar and
// the tray show it.
inline QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : kIconSizes) {
        icon.addFile(QStringLiteral(":/icons/orbel-controler-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
