#pragma once
// Where the settings file lies.

#include <QString>

// The executable's path with its extension replaced ("/a/b/prog" and "/a/b/prog.exe" both give
// "/a/b/prog.INI" for ".INI").
QString ChangeFileExt(const QString& path, const QString& ext);

// Beside the executable; when the executable's folder cannot be written and holds no settings
// file, $XDG_CONFIG_HOME/orbel-controler/orbel-controler.INI (ConfigFolder.h).
QString SettingsFilePath();
// The same for a given executable path.
QString SettingsFilePathFor(const QString& executable);
