#include "Cp932.h"

// Implemented with the settings-file class.
