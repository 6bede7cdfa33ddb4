#pragma once
// Opening the device behind COMn for this program alone, as the serial component and the
// television search both do, and saying in words why it would not open and what to do.
//
// Any thread: nothing here keeps state between calls.

#include <sys/types.h>

#include <optional>
#include <string>

#include "LineFailure.h"

class SysIo;

namespace portopen {

// Why a port did not open.
enum class Refusal {
    Permission,     // the user may not open the device
    Busy,           // another program (or this one) holds it
    Missing,        // nothing there: no device, or a link that leads nowhere
    NotSerial,      // a folder, a file, a FIFO, or a device that is no terminal
    Console,        // the machine's console, a virtual console or /dev/tty: refused on purpose
    Untrusted,      // a link in a ports folder that others may change
    ConsoleUnknown, // a built-in port while the console cannot be told
    Other,
};

// A process that holds a device, as /proc shows it.
struct Holder {
    pid_t pid = 0;
    std::string name; // its command name; empty when /proc does not say
};

// Whether OpenExclusive also refuses a device that another process merely has open. The scan
// reads every process's descriptors: the television search does it on its own threads; the
// panel's thread is spared it.
enum class Openers { Ignore, Refuse };

// How far that scan goes: it reads at most `maxLinks` descriptor links (a machine with a hundred
// thousand open descriptors took a second a port), and ends when `stopFd` (an eventfd, -1 for
// none) is readable. A scan cut short finds no opener (the lock and TIOCEXCL still keep out a
// holder that uses them); OpenExclusive then fails with ECANCELED if the stop came.
struct OpenerScan {
    int stopFd = -1;
    int maxLinks = 20000;
};

// The process holding the device at path: the owner of a lock on it (/proc/locks, readable by
// everyone, read with a bound), one with a live UUCP lock file for it (/run/lock/LCK..ttyUSB0,
// LCK..pts_3), and, when `openers` is set and the device is no pseudo-terminal, one that has it
// open (the links in /proc/*/fd, as far as the user may look; only a target in /dev is looked at).
// A pseudo-terminal is exempt from the last: its other end is held by design. The lock folder is
// read without blocking and without following links, and only a regular lock file counts.
std::optional<Holder> FindHolder(SysIo& io, const std::string& path, bool openers,
                                 const OpenerScan& scan = {});

// The line's failure kind of a refusal: what the line watch and the texts go by.
TLineFailure FailureOf(Refusal refusal);

// The reason line for a refusal of COMn at `path`: the cause in words and what to do.
// `error` is the errno behind it (0 when none).
std::string Reason(int portNo, const std::string& path, Refusal refusal, int error);

// The device for COMn (portname::devicePath), opened for reading and writing without blocking and
// for this program alone: flock and TIOCEXCL, so that a port held by another program fails. It is
// checked before and after the open: a character device that is a terminal, not the machine's
// console (by device number), a terminal of the tty subsystem (/sys/dev/char/MAJ:MIN/subsystem) or
// a pseudo-terminal; a link in a ports folder that is not trusted is not followed; while the
// console cannot be told (its list is unreadable) built-in ports are refused without being opened,
// and so is a port that another program uses (FindHolder). Throws
// ECommError "ポートをオープンできませんでした" with the errno and Reason() as its detail. Returns
// the descriptor.
int OpenExclusive(SysIo& io, int portNo, Openers openers = Openers::Ignore,
                  const OpenerScan& scan = {});

// Lets go of a descriptor from OpenExclusive: output still queued is dropped (so that the close
// never waits for it), then TIOCNXCL, the lock, the descriptor.
void CloseExclusive(SysIo& io, int fd);

} // namespace portopen
