#pragma once
// The start with the session: a freedesktop autostart entry, named after the desktop id, that
// starts the program with the panel waiting in the tray. No widgets.

#include <QString>

namespace autostart {

// <UserConfigFolder()>/autostart/<desktop id>.desktop.
QString EntryPath();

// The entry's text for the program at `program`, quoted as the desktop entry's Exec key wants;
// a line break, a carriage return or a tab in it written as the entry's escapes (\n, \r, \t).
QString EntryText(const QString& program);

// Whether the entry is there and not switched off (Hidden=true, as desktops write to turn an
// entry off).
bool IsOn();

// Writes the entry for `program` (replacing it in one rename), or removes it. Throws Exception
// with the path and why when it cannot. Not written: a path with another control character (no
// entry can hold it), an entry that is a symbolic link (never written through), a folder that
// others may write (judged as the settings folder is, crashsafe::ReplaceFile).
void TurnOn(const QString& program);
void TurnOff();

} // namespace autostart
