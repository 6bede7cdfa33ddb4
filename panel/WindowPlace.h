#pragma once
// Where the panel's window goes on the screens there are: no widgets, so that any arrangement of
// screens can be tried.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

namespace windowplace {

// The place nearest to `wanted` (a frame's top left) at which a frame of `frame` size lies on one
// of the `screens` (their available geometries): whole when it fits, and otherwise with its top,
// and so its title bar, on the screen and the rest hanging below. The screen is the one the
// frame's top `titleBar` pixels overlap most, or the nearest when they overlap none (a screen
// since unplugged). `wanted` as it is when there are no screens.
QPoint OnScreen(QPoint wanted, QSize frame, int titleBar, const std::vector<QRect>& screens);

// Centred on `screen`, then kept on it as above.
QPoint Centred(QSize frame, int titleBar, const QRect& screen);

} // namespace windowplace
