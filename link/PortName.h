#pragma once
// Where the device behind COMn is: a link "comN" in the ports folder when the user (or a test)
// made one, else the machine's own /dev/ttyS(N-1).

#include <string>

namespace portname {

// $XDG_CONFIG_HOME/orbel-controler/ports, or ~/.config/orbel-controler/ports when unset.
std::string portsFolder();

// The path of the "comN" link in the ports folder (whether or not it exists).
std::string linkPath(int portNo);

// The device to open for COMn.
std::string devicePath(int portNo);

} // namespace portname
