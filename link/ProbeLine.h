#pragma once
// The line the television search asks a serial port over: the serial component on the port, set
// to the television's line (tvline), probing (TCustomCommX::SetProbing): a port that another
// program holds or has open is refused, not asked, and the port gets its own line settings back
// when the question closes it. Made, used and destroyed on the question's own thread.

#include <memory>

class SysIo;
class TLine;

namespace probeline {

// Whether this program already holds COMn: the panel's own port, which the search must not take
// from it. io: the operating-system calls; null means POSIX.
bool HeldHere(int portNo, SysIo* io = nullptr);

// The line to COMn, closed; it owns its component.
std::unique_ptr<TLine> Make(int portNo, SysIo* io = nullptr);

} // namespace probeline
