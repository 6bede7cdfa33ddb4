#pragma once
// The watch over a line that was open and went away (an adapter pulled out, a machine that
// suspended): the port is closed, and opened again, quietly, as soon as its device is back.
//
// Main thread only. The owner hands it the component's OnLineLost (queued, never from inside a
// receive call), connects RetryTmr's timeout to TryNow through its own error display, and decides
// what a loss and a reconnection show. The watch resolves COMn afresh on every try, so that a link
// that now leads to a re-plugged adapter or a new pseudo-terminal is followed.

#include <QObject>
#include <QString>

#include <chrono>

class QTimer;
class TCustomCommX;

namespace exchange {

enum class LineState { Closed, Open, Lost };

// "open", "lost" or "closed".
QString LineStateName(LineState state);

class LineWatch : public QObject {
    Q_OBJECT
public:
    // Often enough that a line back is in use within a second; a try costs a stat() while the
    // device is missing.
    static constexpr std::chrono::milliseconds kRetryInterval{500};

    // `comm` stays the caller's and must outlive the watch.
    explicit LineWatch(TCustomCommX* comm, QObject* parent = nullptr);

    LineState State() const;
    // "COM%d との接続が切れました." for the component's port.
    QString LostText() const;
    // "COM%d に接続しました." for the component's port.
    QString ReconnectedText() const;

    // The line is gone: closes the port (both workers joined, the device's lock released) and
    // starts the tries. Nothing while no loss is pending.
    void LineLost();
    // While lost: one try to open the port again; true when the line is open. A failed try
    // shows nothing.
    bool TryNow();
    // The owner's own open and close of the port, so that their change of state is told too. A
    // close ends the tries: the port closed on purpose, or the owner moves to another one. Open
    // throws as PortOpen does.
    void Open();
    void Close();
    // After the owner's open failed because nothing is behind the port (an adapter not plugged
    // in yet, a network link not up yet): tried as a lost line is, until it opens or the owner
    // closes or opens the port itself.
    void AwaitDevice();
    // Counts the opens of the port, the owner's and the tries'; a loss reported before the
    // count moved on belongs to a port since replaced.
    unsigned Opens() const { return OpenCount; }

    QTimer* const RetryTmr;

Q_SIGNALS:
    // Whatever changed it: a loss, a try that worked, or the owner's open or close.
    void StateChanged(exchange::LineState state);
    // The port is open again; the owner's start-up queries follow this.
    void Reconnected();
    // The owner's open failed (the component's OpenFailure() says why); told before the state.
    void OpenFailed();

private:
    void SetLost(bool lost);
    void Announce();

    TCustomCommX* const Comm;
    bool Lost = false;
    unsigned OpenCount = 0;
    LineState Announced = LineState::Closed;
};

} // namespace exchange
