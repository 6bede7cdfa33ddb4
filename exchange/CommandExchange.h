#pragma once
// The command exchange: one frame out, one reply of at most four bytes back, one exchange at a
// time. It knows the line it is given (link/Line.h) and no widget.
//
// A small state machine on the main thread. SendCommand queues its request and waits in the
// event loop for that request's own done flag. Whatever ends the running exchange
// (RxStartTmrTimer, RxEndTmrTimer, an overflow in CommReceive, or FailRunning for a lost line)
// announces its outcome, marks the request done and starts the next queued one. A request made
// inside a running exchange's wait (a timer or a tray item) is thereby run after it, in request
// order, and the single set of reply state is never entered twice.
//
// QueueCommand is the same request without the wait: its callback runs where the waiting caller
// would have woken. Callers that must not hold up one another (the session bus) use it, since
// a caller waiting inside another's wait keeps that one from returning until it returns itself.
//
// The exchange takes the line's OnReceive and its own timers' timeout itself. What escapes them
// goes to ReportError, the host's error display. A host's slot of ExchangeEnded runs its body
// through Guarded: what the body throws is held until the exchange has gone on to the next
// request, then reported, so that no caller waits for ever behind it. Other slots must not throw.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>

#include <exception>

#include "Reply.h"
#include "Traffic.h"

class QTimer;
class TLine;

namespace exchange {

// Milliseconds allowed for the first reply byte until the host sets its own: the shortest choice
// of the settings.
constexpr int kDefaultReplyTimeout = 3000;
// The bounds of the reply time-out, whatever a settings file holds: below the first, a television
// that answers at all may be cut off; beyond the second, a silent one holds every key and script
// for as long as the file says.
constexpr int kMinReplyTimeout = 500;
constexpr int kMaxReplyTimeout = 60000;

// Milliseconds allowed for the first reply byte: 3000 + 500 × the stored choice, kept within
// kMinReplyTimeout .. kMaxReplyTimeout. The choices the dialog writes (-1 .. 4) keep their times.
int ReplyTimeoutFor(int choice);

class CommandExchange : public QObject {
    Q_OBJECT
public:
    // The outcome's text; nothing when the exchange never ran (the program closes).
    using CommandDone = std::function<void(const std::optional<QString>& outcome)>;
    // The same with the whole outcome, for a caller that is told its kind too.
    using OutcomeDone = std::function<void(const std::optional<Outcome>& outcome)>;

    // `line` stays the caller's and must outlive the exchange, which takes its OnReceive until
    // it is destroyed.
    explicit CommandExchange(TLine* line, QObject* parent = nullptr);
    ~CommandExchange() override;

    // Where an error that escapes the exchange's own handlers, or a Guarded body, is reported:
    // the host's error display. Unset, it is dropped.
    std::function<void(std::exception_ptr error)> ReportError;
    // Runs the body of a host's slot of ExchangeEnded: what it throws is reported once the
    // exchange's handler that ended it has gone on to the next request, or at once outside one.
    void Guarded(const std::function<void()>& body);

    // Returns when the exchange has ended and its outcome has been announced; at once while
    // closing.
    void SendCommand(const QString& code, const QString& parameter);
    // As SendCommand, but the last outcome stays that of the command before: the query that
    // follows a key's own command, whose outcome is what the key's caller is told.
    void SendFollowUp(const QString& code, const QString& parameter);
    // Queues one exchange exactly as SendCommand does and returns at once; `whenDone` (which
    // must not throw) runs when the exchange has ended and its outcome has been announced.
    void QueueCommand(const QString& code, const QString& parameter, CommandDone whenDone);
    void QueueCommand(const QString& code, const QString& parameter, OutcomeDone whenDone);
    // The outcome's text of the exchange of the last SendCommand that returned; cleared by the
    // call, as by TakeLastResult.
    std::optional<QString> TakeLastOutcome();
    // The same outcome, whole.
    std::optional<Outcome> TakeLastResult();
    // The same, left in place.
    const std::optional<Outcome>& LastResult() const { return LastOutcome; }

    // The line's receive event and the timers' timeout; connected by the exchange itself.
    void CommReceive(TLine* Sender, int ReceiveSize);
    void RxStartTmrTimer();
    void RxEndTmrTimer();

    // The line is gone: the running exchange ends at once as failed, with `text` as its outcome.
    void FailRunning(const QString& text);
    // Asked as each exchange starts, before its frame goes out: a text ends the exchange at once
    // as failed with that text (a line that is lost and could not be opened again). Unset, or
    // nothing, lets it run.
    std::function<std::optional<QString>()> LineCheck;

    // The close was confirmed: no exchange starts again, and every request still waiting or
    // running ends at once without an outcome.
    void AbandonExchanges();

    // The reply collected for the running exchange, or for the last one until the next starts:
    // the bytes as they came, for a caller that must show them as such (the search).
    const ReplyCollector& Collected() const { return Reply; }

    // An exchange runs: its frame went out, or is about to.
    bool Running() const { return RunningCommand != nullptr; }

    // Milliseconds allowed for the first reply byte; each exchange takes it as it starts.
    int ReplyTimeout() const { return replyTimeout_; }
    void SetReplyTimeout(int milliseconds) { replyTimeout_ = milliseconds; }

    // The first-byte timer and the end-of-reply timer. Precise: they measure the line, and a
    // coarse timer may fire up to 5 % early, cutting the silence short.
    QTimer* const RxStartTmr;
    QTimer* const RxEndTmr;

Q_SIGNALS:
    // An exchange starts; its frame goes out after this.
    void ExchangeStarted(const QString& code, const QString& parameter);
    // An exchange has ended; its waiting caller or callback learns of it after this.
    void ExchangeEnded(const exchange::Outcome& outcome);
    // The same end, told to those who watch the line: after ExchangeEnded.
    void Exchanged(const exchange::ExchangeRecord& record);
    // No exchange runs and none waits.
    void Idle();

private:
    // Requests wait here while another exchange runs; each one's caller waits for its own done
    // flag, so callers nested in a running exchange's wait never re-enter its state.
    struct PendingCommand {
        QString code;
        QString parameter;
        bool done = false;
        std::optional<Outcome> outcome{};
        OutcomeDone whenDone{}; // empty for SendCommand, whose caller waits for `done`
    };

    // Runs one of the handlers above: what it throws, or else what a Guarded body threw meanwhile,
    // goes to ReportError.
    void InHandler(const std::function<void()>& step);
    void Report(std::exception_ptr error) const;
    void Send(const QString& code, const QString& parameter, bool keepOutcome);
    void StartNextCommand();
    void EndExchange(Ending ending);
    static void FinishRequest(PendingCommand& request, const std::optional<Outcome>& outcome);

    TLine* const Line;
    QPointer<TLine> LineAlive;
    std::deque<std::shared_ptr<PendingCommand>> CommandQueue;
    std::shared_ptr<PendingCommand> RunningCommand;
    std::optional<Outcome> LastOutcome;
    // The reply of the running exchange, or of the last one until the next starts; receive
    // events while none runs add to it too, and end nothing.
    ReplyCollector Reply;
    // The exchange ended without a usable reply: a time-out or an overflow.
    bool ReplyFailed = false;
    // Since the running exchange's frame went out.
    QElapsedTimer SinceFrame;
    // Set when the exchange ended for a lost line: its outcome's text.
    std::optional<QString> LineFailure;
    int replyTimeout_ = kDefaultReplyTimeout;
    // While a handler runs: where a Guarded body's error waits for the handler's end.
    std::exception_ptr* HeldError = nullptr;
    bool Closing = false;
};

} // namespace exchange
