#pragma once
// Finding the television: every COM number with something behind it is asked at once, on request
// only, with one "POWR ?" frame each, and judged by the exchange's own rules (the first byte
// within the time-out, at most four bytes, the end after 100 ms of silence). A port answers as a
// television when its reply is a power state ("0" or "1" and a carriage return) or "ERR".
//
// Every question, to a port or to a network address, is a LineQuestion over a TLine on a thread
// of its own: the line lives there, in that thread's event loop, so that an open, a reply's wait,
// resolving, connecting and logging in never hold up the panel's; the question's Stop is the one
// way to end it. TvFinder tells the main thread of each outcome; its members are called on the
// thread that made it (the main thread), and its signals come there too.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ProbeOutcome.h"

class QThread;
class SysIo;
class TLine;

namespace exchange {

class LineQuestion;

// Asks COMn once, on the calling thread, waiting in its event loop: over the search's line to it
// (link's probe line: for this program alone, and not when another program holds it or has it
// open; 9600 8N1, no handshake, DTR and RTS on; its own line settings given back at the close),
// by the exchange ("POWR ?", the reply clock and JudgeProbe). `report` gets the outcome before
// the port is closed. `question`, if given, is the one that Stop ends (from any thread); io: the
// operating-system calls, null for POSIX. The panel's own port is not opened: PanelsPort.
ProbeOutcome ProbePort(SysIo* io, int portNo, std::chrono::milliseconds timeout,
                       LineQuestion* question = nullptr,
                       const std::function<void(const ProbeOutcome&)>& report = {});

// The COM numbers asked: those from 1 to 19 where something is named (portinfo::NamedPorts).
std::vector<int> PortsToAsk();

class TvFinder : public QObject {
    Q_OBJECT
public:
    // io: the operating-system calls; null means POSIX.
    explicit TvFinder(SysIo* io = nullptr, QObject* parent = nullptr);
    // Stops the search and waits for its workers.
    ~TvFinder() override;

    // Makes the line of a network address, on the thread that asks it.
    using LineMaker = std::function<std::unique_ptr<TLine>()>;

    // Asks these ports, all at once, and the line `address` makes, if any, beside them; returns
    // at once. The address's outcome comes last in Outcomes(). A search still running is
    // stopped first.
    void Start(const std::vector<int>& ports, std::chrono::milliseconds timeout,
               const LineMaker& address = {});
    // Ends every question still waiting; their outcomes come as Stopped, then Finished.
    void Stop();

    bool Running() const { return left_ > 0; }
    // Ports still being asked.
    int Left() const { return left_; }
    // One for each port of the last Start, in its order, then the address's; Stopped until each
    // has answered.
    const std::vector<ProbeOutcome>& Outcomes() const { return outcomes_; }
    // The lowest COM number where a television answered.
    std::optional<int> Found() const;
    // A television answered at the network address.
    bool FoundAtAddress() const;
    // The port that this program's panel holds, if it was among those asked.
    std::optional<int> PanelsPort() const;

protected:
    bool event(QEvent* e) override;

Q_SIGNALS:
    // One port's question has ended (0: the address's); Outcomes() holds it.
    void PortDone(int portNo);
    // Every port has been asked (or stopped).
    void Finished();

private:
    void Join();
    // Runs `ask` on a thread of its own with its own LineQuestion, and posts what it tells.
    using Report = std::function<void(const ProbeOutcome&)>;
    void Ask(std::size_t index, std::function<ProbeOutcome(LineQuestion&, const Report&)> ask);
    void Done(std::size_t index, const ProbeOutcome& outcome, unsigned search);

    SysIo* const Io;
    // Taken by a worker while it makes its outcome's event and by event() before reading it: the
    // hand-over through Qt's queue is out of the thread sanitizer's sight. Guards the questions
    // too, which Stop reaches from here.
    std::mutex lock_;
    unsigned search_ = 0; // counts the searches, so that a late outcome of an earlier one is known
    int left_ = 0;
    std::vector<ProbeOutcome> outcomes_;
    // One thread per question, each with the event loop its line and exchange wait in.
    std::vector<std::unique_ptr<QThread>> workers_;
    // Under lock_: the questions now asking.
    std::vector<LineQuestion*> questions_;
    bool stopAsked_ = false; // under lock_: Stop came for this search
};

// The whole search, waited for in a local event loop: for the command line.
std::vector<ProbeOutcome> FindTelevision(const std::vector<int>& ports,
                                         std::chrono::milliseconds timeout, SysIo* io = nullptr);

} // namespace exchange
