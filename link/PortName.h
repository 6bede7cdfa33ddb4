#pragma once
// Where the device behind COMn is: a link "comN" in the ports folder when the user (or a test)
// made one, else the machine's own /dev/ttyS(N-1).

#include <sys/types.h>

#include <string>
#include <vector>

class SysIo;
struct stat;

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
// port behind /dev/ttyS(N-1). Never opens the device (an open raises DTR). What the open refuses
// as a console (consoleVerdict) never exists, nor does a link while portsFolderProblem() is not
// empty. The system is asked through io (the process's own without it), as the open asks it.
bool portExists(int portNo);
bool portExists(int portNo, SysIo& io);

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

// numberNewAdapters for a list of the ports about to be shown: the notice for an adapter that got
// no number, with what to do; empty when none went without.
std::string numberNewAdaptersNotice();

// Whether the kernel reports a real port behind /dev/ttySk (a driver's placeholder has type 0).
bool isRealTtyS(int k);
bool isRealTtyS(int k, SysIo& io);

// A port of the machine's own serial driver: /dev/ttyS*, by name or by its device number.
bool isBuiltIn(const std::string& path, const struct stat* st);

// The devices that are no port to send frames to, by device number: the console device itself,
// the calling process's own terminal (/dev/tty), every virtual console (/dev/tty0 to /dev/tty63)
// and the kernel's active consoles named ("ttyS0 tty0", as in /sys/class/tty/console/active),
// looked up in devDir. The one console rule: the port list and the open both ask it.
class Consoles {
public:
    explicit Consoles(const std::string& activeConsoles, const std::string& devDir = "/dev");
    // The kernel's active consoles as io reads them (SysIo::activeConsoles); known() is false
    // when the list cannot be read.
    explicit Consoles(SysIo& io);
    bool has(dev_t device) const;
    bool known() const { return known_; }

    enum class Verdict {
        Port,    // may be opened, as far as the console goes
        Console, // one of the devices above
        Unknown, // a built-in port while the list is not known: it may be the console
    };
    // The rule for the device st (a stat of path).
    Verdict of(const std::string& path, const struct stat& st) const;

private:
    void add(const std::string& activeConsoles, const std::string& devDir, SysIo& io);

    std::vector<dev_t> named_;
    bool known_ = true;
};

// The rule for the character device at path, stat'ed and the consoles read through io; Port for
// a path that is no character device (the open refuses it for that).
Consoles::Verdict consoleVerdict(const std::string& path, SysIo& io);

// Whether the device at path is a console, against a given list of console names (see
// Consoles).
bool isConsoleDevice(const std::string& path, const std::string& activeConsoles,
                     const std::string& devDir = "/dev");

} // namespace portname
