#include "WindowPlace.h"

#include <algorithm>
#include <limits>

namespace windowplace {

namespace {

long long Area(const QRect& r) {
    return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height();
}

// Squared distance from a point to a rectangle; 0 inside.
long long Distance(QPoint p, const QRect& r) {
    const long long dx = std::max({r.left() - p.x(), 0, p.x() - r.right()});
    const long long dy = std::max({r.top() - p.y(), 0, p.y() - r.bottom()});
    return dx * dx + dy * dy;
}

} // namespace

QPoint OnScreen(QPoint wanted, QSize frame, int titleBar, const std::vector<QRect>& screens) {
    if (screens.empty()) {
        return wanted;
    }
    const QRect bar(wanted, QSize(frame.width(), std::max(titleBar, 1)));
    const QRect* best = nullptr;
    long long bestArea = 0;
    for (const QRect& s : screens) {
        if (const long long a = Area(bar.intersected(s)); a > bestArea) {
            best = &s;
            bestArea = a;
        }
    }
    if (best == nullptr) {
        long long nearest = std::numeric_limits<long long>::max();
        for (const QRect& s : screens) {
            if (const long long d = Distance(bar.center(), s); d < nearest) {
                best = &s;
                nearest = d;
            }
        }
    }
    const QRect& s = *best;
    // Left and top win over right and bottom: a frame larger than the screen keeps its title
    // bar and its left edge on it.
    const int x = std::max(std::min(wanted.x(), s.right() + 1 - frame.width()), s.left());
    const int y = std::max(std::min(wanted.y(), s.bottom() + 1 - frame.height()), s.top());
    return {x, y};
}

QPoint Centred(QSize frame, int titleBar, const QRect& screen) {
    const QPoint wanted(screen.left() + (screen.width() - frame.width()) / 2,
                        screen.top() + (screen.height() - frame.height()) / 2);
    return OnScreen(wanted, frame, titleBar, {screen});
}

} // namespace windowplace
