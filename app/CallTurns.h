#pragma once
// The remote's calls take their turns one at a time in the order they came, so that a
// SetVolume or a Show acts after the calls before it and before those after it; none has its
// turn before the panel's start-up has ended (its settings dialog of a first run, its two
// queries). A Send's turn hands it to the exchange's queue, where the panel's own commands wait
// too; a press runs from the event loop, never inside the bus dispatch, and only while the
// panel takes keys (no exchange running), so one caller's wait never runs inside another's.
// Each call is answered when its turn has ended. Every call runs on the main thread.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <optional>

#include "CallQueue.h"

class PanelRemote;
namespace exchange {
class CommandExchange;
}

class CallTurns : public QObject {
    Q_OBJECT
public:
    // Presses keys and moves the slider through `panel`; sends through `exchange`, the panel's.
    CallTurns(PanelRemote* panel, exchange::CommandExchange* exchange, QObject* parent = nullptr);
    // Answers the calls still waiting with an error, so that no caller waits for ever.
    ~CallTurns() override;

    // Checks the call's arguments and queues it; answers InvalidArgs for arguments that could
    // not be taken as they are, and LimitsExceeded when there is no room.
    void Admit(const QueuedCall& call);
    // The caller left the bus: its waiting calls are dropped; how many.
    std::size_t DropSender(const QString& sender) { return queue_.DropSender(sender); }

private:
    void ScheduleCalls();
    void RunCalls();
    void RunSend(const QueuedCall& send);
    void RunPress(const QueuedCall& press);
    void RunSetVolume(const QueuedCall& setVolume);
    void RunShow(const QueuedCall& show);
    void EndTurn();

    QPointer<PanelRemote> panel_;
    QPointer<exchange::CommandExchange> exchange_;
    CallQueue queue_;
    // A call has its turn and has not ended yet.
    bool busy_ = false;
    // The SetVolume whose turn waits for the slider's command.
    std::optional<QueuedCall> volumeCall_;
    bool pressing_ = false;
    bool runScheduled_ = false;
    // Set while a press runs: the last text the key put in Result, exchanges aside, and whether
    // it filled the manual panel.
    bool resultShownInPress_ = false;
    QString resultInPress_;
    bool filledInPress_ = false;
};
