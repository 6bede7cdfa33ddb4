/*
 * Builds configuration paths as plain strings from the environment, without touching the disk.
 */
#include "ConfigFolder.h"

#include <cstdlib>

std::string UserConfigFolder(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return xdgConfigHome;
    }
    // Constructing std::string from a null pointer is undefined, hence the empty text.
    return std::string(home != nullptr ? home : "") + "/.config";
}

std::string UserConfigFolder() {
    return UserConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string ProgramConfigFolder() {
    return UserConfigFolder() + "/orbel-controler";
}
