#pragma once
// Where the settings file lies.

#include <QString>

// The executable's path with its extension replaced ("/a/b/prog" and "/a/b/prog.exe" both give
// "/a/b/prog.INI" for ".INI").
QString ChangeFileExt(const QString& path, const QString& ext);

// Beside the executable when its folder belongs to the user (or to root), no one else may write
// it (CrashSafeFile's FolderProblem), and it already holds the settings file or is the (non-root)
// user's own folder and writable; otherwise $XDG_CONFIG_HOME/orbel-controler/orbel-controler.INI
// (ConfigFolder.h).
QString SettingsFilePath();
// The same for a given executable path. unused, if given, gets the notice for a settings file
// beside the executable that is there but not used because its folder is not safe: the file,
// a line break, why, the fix and the file used instead; it is left alone otherwise.
QString SettingsFilePathFor(const QString& executable, QString* unused = nullptr);
// That notice for the running executable; empty when there is none.
QString UnusedSettingsFileProblem();
