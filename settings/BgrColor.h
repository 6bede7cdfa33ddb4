#pragma once
// The settings file's colours as Qt Gui's: kept out of the file model, which needs Qt Core alone.

#include <QColor>

namespace settingskeys {

// Colours are stored as blue × 65536 + green × 256 + red. Bits above the 24 of a colour are
// ignored.
QColor ColorFromBgr(int value);
int BgrFromColor(const QColor& color);

} // namespace settingskeys
