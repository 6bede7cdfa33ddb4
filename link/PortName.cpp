#include "PortName.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::string linkPath(int portNo) {
    return portsFolder() + "/com" + std::to_string(portNo);
}

std::string devicePath(int portNo) {
    std::string link = linkPath(portNo);
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        return link;
    }
    // In 64 bits: "PORT" may hold any integer, and the lowest has no predecessor in int. Numbers
    // out of range name a device that does not exist.
    return "/dev/ttyS" + std::to_string(static_cast<long long>(portNo) - 1);
}

namespace {
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

bool isConsoleDevice(const std::string& path, const std::string& activeConsoles,
                     const std::string& devDir) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return false;
    }
    std::istringstream names(activeConsoles);
    std::string name;
    while (names >> name) {
        struct stat console {};
        const std::string consolePath = devDir + "/" + name;
        if (::stat(consolePath.c_str(), &console) == 0 && S_ISCHR(console.st_mode) &&
            console.st_rdev == device.st_rdev) {
            return true;
        }
    }
    return false;
}

bool isConsoleDevice(const std::string& path) {
    return isConsoleDevice(path, readFile("/sys/class/tty/console/active"));
}

bool portExists(int portNo) {
    const std::string link = linkPath(portNo);
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        struct stat target {};
        return ::stat(link.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
               !isConsoleDevice(link);
    }
    if (portNo < 1) {
        return false;
    }
    const std::string name = "ttyS" + std::to_string(portNo - 1);
    const std::string type = readFile("/sys/class/tty/" + name + "/type");
    if (type.empty() || std::atoi(type.c_str()) == 0) {
        return false;
    }
    return !isConsoleDevice("/dev/" + name);
}

} // namespace portname
