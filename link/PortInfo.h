#pragma once
// What stands behind each COM number, in words, without opening anything: the settings dialog's
// line under its port list and `orbel-controler --ports` show it.

#include <string>
#include <vector>

#include "PortName.h"

namespace portinfo {

enum class Kind {
    Adapter,   // a link to a USB adapter of the adapter folder
    Link,      // a link made by hand to some other device
    BuiltIn,   // no link; a real /dev/ttyS(n-1)
    Console,   // the machine's console, or a built-in port that may be it: never opened
    Missing,   // a link that leads nowhere
    NotSerial, // a link to a folder, a file, a FIFO
    Untrusted, // a link in a ports folder that others may change: not followed
    Nothing,   // no link and no real port
};

struct Description {
    int portNo = 0;
    Kind kind = Kind::Nothing;
    std::string text; // one line
};

// The system is asked through io (the process's own without it), as the open asks it: a port the
// open refuses as a console is described as one.
Description Describe(int portNo);
Description Describe(int portNo, SysIo& io);

// COM1 to COM19 where something is named: a link in the ports folder (also one whose target is
// gone, so that the user can remove it), or a real built-in port.
std::vector<Description> NamedPorts();

} // namespace portinfo
