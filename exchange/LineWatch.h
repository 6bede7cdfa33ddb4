#pragma once
// The watch over a line that was open and went away (an adapter pulled out, a machine that
// suspended, a television's LAN port that cannot be reached): the line is closed, and opened
// again, quietly, as soon as it is back.
//
// Main thread only. The watch wires itself: it takes the line's OnLineLost (handled from the
// event loop, never from inside a receive call) and its own RetryTmr. The owner hands it what to
// do with the running exchange (EndRunning) and whether one runs (ExchangeRunning), and decides
// what a loss and a reconnection show (Lost, Reconnected). A serial line resolves COMn afresh on
// every try, so that a link that now leads to a re-plugged adapter or a new pseudo-terminal is
// followed.
//
// A line whose far end closes it when idle (a television's LAN port) is no loss while no exchange
// runs: it is opened again, quietly, at the next frame (Check); only a connection that cannot be
// made again is a lost line.
//
// Only a transient failure (IsTransient: nothing there yet, a time-out) is tried again by the
// watch. A refusal (a login or an option the far end refused, an address that names no line) is
// held: the line stays closed, with the open's reason, until the user acts: the next exchange
// (a key) tries once, or the owner opens the line anew (the settings changed). Servers lock an
// account after a few refused logins.
//
// Such a line may also stay connected to nothing that answers (a bridge whose old connection
// still holds the serial side): after kSilentExchanges exchanges in a row without a reply byte
// the connection is made anew, once until a byte comes, and Reconnected follows when the set
// answers there.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "LineFailure.h"
#include "Traffic.h"

class QTimer;
class TLine;

namespace exchange {

enum class LineState { Closed, Open, Lost };

// "open", "lost" or "closed".
QString LineStateName(LineState state);

class LineWatch : public QObject {
    Q_OBJECT
public:
    // Often enough that a line back is in use within a second; a try costs a stat() while a
    // serial device is missing.
    static constexpr std::chrono::milliseconds kRetryInterval{500};
    static constexpr int kSilentExchanges = 2;

    // `line` stays the caller's and must outlive the watch, which takes its OnLineLost until it
    // is destroyed.
    explicit LineWatch(TLine* line, QObject* parent = nullptr);
    ~LineWatch() override;

    // Where an error of the watch's own handlers goes: the owner's error display. Unset, dropped.
    std::function<void(std::exception_ptr error)> ReportError;
    // Ends the running exchange at once as failed, with the loss's text as its outcome.
    std::function<void(const QString& text)> EndRunning;
    // Whether an exchange runs now; unset reads as none.
    std::function<bool()> ExchangeRunning;

    LineState State() const;
    // "COM%d との接続が切れました." (or the network address) for the line.
    QString LostText() const;
    // "COM%d に接続しました." (or the network address) for the line.
    QString ReconnectedText() const;
    // What the user is told of the line while it is not open: the open's own reason (design's
    // text first) for a line held refused or never opened yet, LostText() for one that was open;
    // empty while the line is open or closed on purpose.
    QString ProblemText() const;
    // The open's reason alone while a refusal holds the line or it was never opened: for those
    // who show the state (--status, the bus). Empty otherwise.
    QString HeldReason() const;
    // A refusal holds the line: no tries until the user acts.
    bool Held() const { return Held_; }

    // The line is gone: closes it (a serial port's workers joined, the device's lock released)
    // and starts the tries. Nothing while no loss is pending.
    void LineLost();
    // While lost: one try to open the line again; true when it is open. A failed try shows
    // nothing.
    bool TryNow();
    // Asked as each exchange starts, before its frame goes out: a text when the line is lost and
    // could not be opened again; an idle line the far end closed is opened again first.
    std::optional<QString> Check();
    // The owner's own open and close of the line, so that their change of state is told too. A
    // close ends the tries: the line closed on purpose, or the owner moves to another one. Open
    // throws as the line's Open does.
    void Open();
    void Close();
    // After the owner's open failed because nothing is behind the line (an adapter not plugged
    // in yet): tried as a lost line is, until it opens or the owner closes or opens the line
    // itself.
    void AwaitDevice();
    // Each exchange as it ended: one without a reply byte counts toward a new connection.
    void ExchangeEnded(Ending ending);
    // Counts the opens of the line, the owner's and the watch's own; a loss reported before the
    // count moved on belongs to a line since replaced.
    unsigned Opens() const { return OpenCount; }

    QTimer* const RetryTmr;

Q_SIGNALS:
    // Whatever changed it: a loss, a try that worked, or the owner's open or close.
    void StateChanged(exchange::LineState state);
    // The line is lost (after EndRunning): `text` to show; `first` for a loss not told before.
    void Lost(const QString& text, bool first);
    // The line is open again after a loss; the owner's start-up queries follow this.
    void Reconnected();
    // The owner's open failed (the line's OpenFailure() says why); told before the state.
    void OpenFailed();
    // An open failed with a refusal, which now holds the line (Held): `text` to show, with what
    // to do. Told for the owner's open as for the watch's own tries and a key's.
    void Refused(const QString& text);

private:
    void LossReported(unsigned opens);
    void Guarded(const std::function<void()>& body);
    void BecomeLost();
    void SetLost(bool lost);
    void Announce();
    // After a failed open: holds the line when the failure is no transient one. True when held.
    bool HoldIfRefused(TLineFailure kind);
    bool TryHeld();
    // "ポートをオープンできませんでした: " and the open's reason.
    QString OpenFailureText() const;

    TLine* const Line;
    // A line that went first (a sibling of the same parent) took its handler with it.
    QPointer<TLine> LineAlive;
    bool Lost_ = false;
    // A refusal: no tries until the user acts.
    bool Held_ = false;
    // Awaited since the owner's open failed: no open of it has worked yet.
    bool NeverOpened = false;
    // The far end closed the idle line, which was closed here too: opened at the next frame.
    bool Dormant = false;
    int SilentInARow = 0;
    bool Renewed = false;    // made anew for its silence; not again until a byte comes
    bool TellReopen = false; // the next reply is told as a reconnection
    unsigned OpenCount = 0;
    LineState Announced = LineState::Closed;
};

} // namespace exchange
