#pragma once
// Where the device behind COMn is: a link "comN" in the ports folder when the user (or a test)
// made one, else the machine's own /dev/ttyS(N-1).

#include <sys/types.h>

#include <string>
#include <vector>

namespace portname {

// $XDG_CONFIG_HOME/orbel-controler/ports, or ~/.config/orbel-controler/ports (ConfigFolder.h).
std::string portsFolder();

// The path of the "comN" link in the ports folder (whether or not it exists).
std::string linkPath(int portNo);

// Why the links of the ports folder are not followed, in words with what to do: the folder is
// trusted as the settings folder is (foldertrust::Judge), since whoever may change a link there
// decides what the program opens and sends frames to. Empty when they are followed, and when
// there is no such folder.
std::string portsFolderProblem();

// Whether COMn is a link in the ports folder (whether it leads anywhere or not).
bool hasLink(int portNo);

// The device to open for COMn.
std::string devicePath(int portNo);

// Whether COMn exists: its link resolves to a character device, or the kernel reports a real
// port behind /dev/ttyS(N-1). Never opens the device (an open raises DTR). The kernel's active
// console never exists, nor does a link while portsFolderProblem() is not empty.
bool portExists(int portNo);

// COM1 .. COM19: the numbers the settings offer and adapters are given.
constexpr int kHighestPort = 19;

// The folder of USB serial adapters: $ORBEL_ADAPTER_FOLDER when set (tests give it links to
// pseudo-terminals), else /dev/serial/by-id.
std::string adapterFolder();

// Numbers new USB adapters as Windows does: each adapter in the adapter folder that no link in
// the ports folder leads to yet gets the link "comN" to it, for the lowest N from 3 to 19 that is
// neither a link there nor a real /dev/ttyS(N-1). Links stay, so an adapter keeps its number;
// existing links are never changed. The ports folder is made for the user alone; in a folder that
// is not trusted nothing is made. Returns the numbers given, in order; a link that cannot be
// made is skipped (the port then simply does not exist). noneLeft, if given, is set when an
// adapter got no number because every one from 3 to 19 was taken.
std::vector<int> numberNewAdapters(bool* noneLeft = nullptr);

// The notice for an adapter that got no number, with what to do.
std::string noNumberLeftText();

// Whether the kernel reports a real port behind /dev/ttySk (a driver's placeholder has type 0).
bool isRealTtyS(int k);

// The devices that are no port to send frames to, by device number: the console device itself,
// the calling process's own terminal (/dev/tty), every virtual console (/dev/tty0 to /dev/tty63)
// and the kernel's active consoles named ("ttyS0 tty0", as in /sys/class/tty/console/active),
// looked up in devDir. The one console rule: the port list and the open both ask it.
class Consoles {
public:
    explicit Consoles(const std::string& activeConsoles, const std::string& devDir = "/dev");
    bool has(dev_t device) const;

private:
    std::vector<dev_t> named_;
};

// Whether the device at path is a console, with the kernel's active consoles.
bool isConsoleDevice(const std::string& path);

// The same against a given list of console names (see Consoles).
bool isConsoleDevice(const std::string& path, const std::string& activeConsoles,
                     const std::string& devDir = "/dev");

} // namespace portname
