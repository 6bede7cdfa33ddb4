/*
 * Chooses X11 when both displays are on offer and QT_QPA_PLATFORM is unset or empty, by writing
 * that variable.
 */
#include "Platform.h"

#include <QtGlobal>

bool PreferXcb(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
               const QByteArray& display) {
    return qpaPlatform.isEmpty() && !waylandDisplay.isEmpty() && !display.isEmpty();
}

void ChoosePlatform() {
    if (PreferXcb(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"))) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}
