#include "IniFile.h"

// Implemented with the settings-file class.
