#include "PortName.h"

#include <cstdlib>
#include <sys/stat.h>

namespace portname {

std::string portsFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // An empty or relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/orbel-controler/ports";
}

std::string linkPath(int portNo) { return portsFolder() + "/com" + std::to_string(portNo); }

std::string devicePath(int portNo) {
    std::string link = linkPath(portNo);
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        return link;
    }
    return "/dev/ttyS" + std::to_string(portNo - 1);
}

} // namespace portname
