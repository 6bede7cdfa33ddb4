#include "ProbeLine.h"

#include <unistd.h>

#include "CommX.h"
#include "PortName.h"
#include "PortOpen.h"
#include "SerialLine.h"
#include "SysIo.h"

namespace probeline {

bool HeldHere(int portNo, SysIo* io) {
    const auto holder =
        portopen::FindHolder(io ? *io : SysIo::posix(), portname::devicePath(portNo), false);
    return holder && holder->pid == ::getpid();
}

std::unique_ptr<TLine> Make(int portNo, SysIo* io) {
    auto comm = std::make_unique<TCommX>(nullptr, io);
    comm->SetPortNo(portNo);
    comm->SetProbing(true);
    auto line = std::make_unique<TSerialLine>(comm.get());
    // A child of its line: destroyed, and so closed, after the line has let go of its events.
    comm.release()->setParent(line.get());
    return line;
}

} // namespace probeline
