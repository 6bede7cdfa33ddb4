#pragma once
// Where the user's configuration lives. The settings file (when the program's own folder cannot
// hold it) and the ports folder both lie in the program's folder there.

#include <string>

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config. The base directory rules
// call an empty or relative XDG_CONFIG_HOME invalid: it is ignored, never resolved against the
// working folder. An unset HOME gives "/.config".
std::string UserConfigFolder(const char* xdgConfigHome, const char* home);
// The same from the environment.
std::string UserConfigFolder();

// The program's own folder in it: <UserConfigFolder()>/orbel-controler.
std::string ProgramConfigFolder();
