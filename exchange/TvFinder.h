#pragma once
// Finding the television: every COM number with something behind it is asked at once, on request
// only, with one "POWR ?" frame each, and judged by the exchange's own rules (the first byte
// within the time-out, at most four bytes, the end after 100 ms of silence). A port answers as a
// television when its reply is a power state ("0" or "1" and a carriage return) or "ERR".
//
// ProbePort is the whole of one port's question, blocking, for any thread. TvFinder runs one
// worker thread per port, and one for a network address (whose line lives on that thread, in its
// own event loop, so that resolving, connecting and logging in never hold up the panel's), and
// tells the main thread of each outcome; its members are called on the thread that made it (the
// main thread), and its signals come there too.

#include <QObject>
#include <QString>

#include <memory>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Traffic.h"

class QThread;
class SysIo;
class TLine;

namespace exchange {

class LineQuestion;

enum class ProbeResult {
    Television,    // a power state or "ERR"
    Silent,        // no first byte within the time-out
    NotTelevision, // a reply of another form, or longer than four bytes
    NotOpened,     // the port would not open (reason says why)
    PanelsPort,    // this program's panel has the port open: not asked
    Stopped,       // the search was stopped first
};

struct ProbeOutcome {
    int portNo = 0;
    ProbeResult result = ProbeResult::Stopped;
    std::string reply;     // the bytes received, as they came
    bool overlong = false; // the reply grew past four bytes
    std::string reason;    // NotOpened: why, and what to do
    std::string address;   // a network line's, as the user names it; empty for COMn
};

// The outcome in words: "テレビが応答しました (電源 入)", "応答がありません", ... The reply is
// always shown escaped; forTerminal escapes the reason too (EscapeControls), for a terminal.
QString OutcomeText(const ProbeOutcome& outcome, bool forTerminal = false);
// "COMn: " (or the network address and ": ") and the outcome in words.
QString OutcomeLine(const ProbeOutcome& outcome, bool forTerminal = false);

// The one judge of a search's question, whichever line asked it: how its exchange ended and the
// reply collected (ReplyCollector) until then.
ProbeResult JudgeProbe(Ending ending, const QByteArray& reply);

// The line shown when no television answered, with what to check for what was asked: the
// cable, the set's RS-232C settings and the port's rights for ports; the address, its port and
// the set's network control setting for a network address.
QString NoneAnsweredText(const std::vector<ProbeOutcome>& asked);

// Asks COMn once: opens it as the serial component does (for this program alone, and not when
// another program has it open or locked), sets 9600 8N1, no handshake, DTR and RTS on, sends the
// frame of "POWR ?", and waits for the reply. A readable `stopFd` (an eventfd) ends the wait, or
// the scan for other programs that have the port open, at once with Stopped; -1 for none. `report`
// gets the outcome before the port is closed; the port then gets its own line settings back
// (nothing waits for bytes still queued) and is closed. The panel's own port is not opened:
// PanelsPort.
void ProbePort(SysIo& io, int portNo, std::chrono::milliseconds timeout, int stopFd,
               const std::function<void(const ProbeOutcome&)>& report);
// The same, returning the outcome once the port is closed.
ProbeOutcome ProbePort(SysIo& io, int portNo, std::chrono::milliseconds timeout, int stopFd);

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
    void StartAddress(const LineMaker& address, std::chrono::milliseconds timeout);
    void Done(std::size_t index, const ProbeOutcome& outcome, unsigned search);

    SysIo& Io;
    // Taken by a worker while it makes its outcome's event and by event() before reading it: the
    // hand-over through Qt's queue is out of the thread sanitizer's sight.
    std::mutex lock_;
    int stopFd_ = -1;
    unsigned search_ = 0; // counts the searches, so that a late outcome of an earlier one is known
    int left_ = 0;
    std::vector<ProbeOutcome> outcomes_;
    std::vector<std::thread> workers_;
    // The address's: its own event loop for its line.
    std::unique_ptr<QThread> addressWorker_;
    // The address's question while it runs, under lock_: Stop reaches it from here.
    LineQuestion* question_ = nullptr;
    bool stopAsked_ = false; // under lock_: Stop came for this search
};

// The whole search, waited for in a local event loop: for the command line.
std::vector<ProbeOutcome> FindTelevision(const std::vector<int>& ports,
                                         std::chrono::milliseconds timeout, SysIo* io = nullptr);

} // namespace exchange
