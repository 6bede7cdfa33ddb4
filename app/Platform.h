#pragma once
// The choice of Qt's window-system platform, made before the application object exists.

#include <QByteArray>

// True when the program should run on X11 (through XWayland) rather than on Wayland: Wayland
// tells a client neither that its window was minimised nor where the window stands, so the tray,
// centring and restoring to the same place would silently fail there. A platform the user set
// is kept.
bool PreferXcb(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
               const QByteArray& display);

// Sets QT_QPA_PLATFORM to "xcb" when PreferXcb says so for this process's environment.
void ChoosePlatform();
