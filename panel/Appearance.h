#pragma once
// How the panel's controls look: captions, kept in step with their accessible names so that
// screen readers and UI automation always read what the panel shows, and background colours.

#include <QAbstractButton>
#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <cmath>

#include "CaptionFit.h"
#include "IconSizes.h"
#include "PanelSettings.h"

inline void SetCaption(QAbstractButton* key, const QString& text) {
    key->setText(text);
    key->setAccessibleName(text);
}

// A key's caption is fitted to its width (CaptionFit.h): set its geometry first.
inline void SetCaption(QPushButton* key, const QString& text) {
    SetKeyCaption(key, text);
}

inline void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
}

// Menu items are read by their text; there is nothing else to keep in step.
inline void SetCaption(QAction* item, const QString& text) {
    item->setText(text);
}

// Black on a light colour, white on a dark one: whichever contrasts more with `area`, by the
// relative luminance of sRGB (black wins above 0.179, where both contrasts are equal).
inline QColor TextColourOn(const QColor& area) {
    const auto linear = [](float c) {
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    const QColor rgb = area.toRgb();
    const float luminance = 0.2126f * linear(rgb.redF()) + 0.7152f * linear(rgb.greenF()) +
                            0.0722f * linear(rgb.blueF());
    return luminance > 0.179f ? QColor(Qt::black) : QColor(Qt::white);
}

// A colour of the 0x00BBGGRR form as the widget's own background, with a text colour that reads
// on it for every label, check box and radio button drawn there; its children inherit both. The
// settings choose the area's colour whatever the desktop's scheme, so its text cannot be left to
// the scheme: a dark one would put light grey on the light defaults. Keys, lists and edits draw
// with other roles and keep the scheme's.
inline void PaintBackground(QWidget* widget, int bgr) {
    const QColor area = panelsettings::ColorFromBgr(bgr);
    const QColor text = TextColourOn(area);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, area);
    palette.setColor(QPalette::WindowText, text);
    // Greyed while an exchange runs, halfway to the area.
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     QColor((text.red() + area.red()) / 2, (text.green() + area.green()) / 2,
                            (text.blue() + area.blue()) / 2));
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
