#pragma once
// The TV-guide address as the desktop's handler gets it: no screen.

#include <QString>
#include <QUrl>

#include <optional>

// The address to open, or nothing: an empty address opens nothing, and neither does one that
// names an executable file or a desktop entry, since the desktop would start it as a program and
// the settings file may come from anyone. A web address goes out as given; a path opens as a
// local document.
std::optional<QUrl> TvGuideUrlToOpen(const QString& address);

// Hands the address to the desktop's default handler and returns at once; never through a shell.
void OpenWithDesktop(const QUrl& url);
