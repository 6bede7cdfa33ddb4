/*
 * Fits a key's caption into the room its style leaves and keeps the tool tip in step.
 * SetKeyCaption measures with CaptionRoom, lets FitCaption choose a size or elide, and applies the
 * result. The whole caption and the shortcut's tip are properties of the key itself, so they can
 * be set in either order and ShowTip joins them.
 */
#include "CaptionFit.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "PlainToolTip.h"

namespace {

// Where a key keeps what its tool tip is made of.
constexpr const char* kWholeCaption = "orbelWholeCaption";
constexpr const char* kShortcutTip = "orbelShortcutTip";

QFont WithPixelSize(QFont font, int pixels) {
    font.setPixelSize(pixels);
    return font;
}

// A font sized in points reports -1 as its pixel size; its line height stands in then.
int FontPixels(const QFont& font) {
    if (font.pixelSize() > 0) {
        return font.pixelSize();
    }
    return QFontMetrics(font).height();
}

void ShowTip(QWidget* key) {
    const QString whole = key->property(kWholeCaption).toString();
    const QString shortcut = key->property(kShortcutTip).toString();
    if (whole.isEmpty()) {
        key->setToolTip(shortcut);
        return;
    }
    // The caption is the user's text, which Qt would take for markup where it looks like it.
    key->setToolTip(PlainToolTip(shortcut.isEmpty() ? whole : whole + u'\n' + shortcut));
}

} // namespace

FittedCaption FitCaption(const QString& caption, const QFont& font, int width, int minPixels) {
    const int own = FontPixels(font);
    // A font already below the limit is not enlarged: 8 pixels with a limit of 9 tries 8 only,
    // while 12 tries 12, 11, 10 and 9.
    const int smallest = std::min(own, minPixels);
    for (int pixels = own; pixels >= smallest; --pixels) {
        if (QFontMetrics(WithPixelSize(font, pixels)).horizontalAdvance(caption) <= width) {
            return {caption, pixels, pixels < own, false};
        }
    }
    const QString elided =
        QFontMetrics(WithPixelSize(font, smallest)).elidedText(caption, Qt::ElideRight, width);
    return {elided, smallest, smallest < own, true};
}

int CaptionRoom(const QPushButton* key) {
    QStyleOptionButton option;
    option.initFrom(key);
    option.features = QStyleOptionButton::None;
    if (key->autoDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    option.rect = QRect(QPoint(0, 0), key->size());
    const QRect contents =
        key->style()->subElementRect(QStyle::SE_PushButtonContents, &option, key);
    // Glyphs overhang their advance a little: a pixel each side keeps them off the frame.
    return std::max(0, contents.width() - 2);
}

void SetKeyCaption(QPushButton* key, const QString& caption) {
    // The parent's font, because the key's own may still carry the size an earlier caption was
    // shrunk to, and a shorter caption could then never grow back.
    const QFont base = key->parentWidget() != nullptr ? key->parentWidget()->font() : key->font();
    const FittedCaption fitted = FitCaption(caption, base, CaptionRoom(key));
    key->setFont(WithPixelSize(base, fitted.pixelSize));
    key->setText(fitted.text);
    key->setAccessibleName(caption);
    // Emptied when the caption shows whole at full size, so that no tip from an earlier caption
    // remains.
    key->setProperty(kWholeCaption, fitted.shrunk || fitted.elided ? caption : QString());
    ShowTip(key);
}

void SetShortcutTip(QWidget* key, const QString& tip) {
    key->setProperty(kShortcutTip, tip);
    ShowTip(key);
}
