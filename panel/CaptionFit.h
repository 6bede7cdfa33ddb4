#pragma once
// Captions on keys too narrow for them: a channel key is 44 pixels wide, and its caption comes
// from the settings file, as long as the user wrote it. A caption that does not fit is shown
// whole in a smaller size of the key's font, down to a limit that still reads, and elided only
// beyond that; the key's tool tip then carries it whole, and its accessible name always does.

#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

// The smallest pixel size a caption is shrunk to: three quarters of the forms' 12 pixels.
inline constexpr int kMinCaptionPixels = 9;

struct FittedCaption {
    QString text;  // the caption, or its elided form
    int pixelSize; // the font's pixel size to show it in
    bool shrunk;   // smaller than the font's own size
    bool elided;   // even the smallest size was too narrow
};

// How `caption` fits `width` pixels in `font`: in the font's own size when it fits, else in the
// largest smaller pixel size down to minPixels that fits, else elided at minPixels.
FittedCaption FitCaption(const QString& caption, const QFont& font, int width,
                         int minPixels = kMinCaptionPixels);

// The room a key has for its caption: inside its frame, as its style draws the label.
int CaptionRoom(const QPushButton* key);

// Sets the key's caption, fitted to its present width and its parent's font; its accessible name
// is the whole caption (callers may name it otherwise afterwards).
void SetKeyCaption(QPushButton* key, const QString& caption);

// The text of a shortcut's tool tip on the key ("ショートカット: 1"); kept beside the caption, so
// that a caption shown shrunk or elided stands whole above it.
void SetShortcutTip(QWidget* key, const QString& tip);
