#pragma once
// The start with the session: a freedesktop autostart entry, named after the desktop id, that
// starts the program with the panel waiting in the tray. No widgets.

#include <QString>

namespace autostart {

// <UserConfigFolder()>/autostart/<desktop id>.desktop.
QString EntryPath();

// The entry's text for the program at `program`, quoted as the desktop entry's Exec key wants.
QString EntryText(const QString& program);

// Whether the entry is there and not switched off (Hidden=true, as desktops write to turn an
// entry off).
bool IsOn();

// Writes the entry for `program` (replacing it in one rename), or removes it. Throws Exception
// with the path and why when it cannot.
void TurnOn(const QString& program);
void TurnOff();

} // namespace autostart
