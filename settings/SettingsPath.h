#pragma once
// Where the settings file lies.

#include <QString>

// The executable's path with its extension replaced ("/a/b/prog" and "/a/b/prog.exe" both give
// "/a/b/prog.INI" for ".INI").
QString ChangeFileExt(const QString& path, const QString& ext);

// Beside the executable when its folder belongs to the user (or to root), no one else may write
// it, and it can be written or already holds the settings file; otherwise
// $XDG_CONFIG_HOME/orbel-controler/orbel-controler.INI (ConfigFolder.h).
QString SettingsFilePath();
// The same for a given executable path.
QString SettingsFilePathFor(const QString& executable);
