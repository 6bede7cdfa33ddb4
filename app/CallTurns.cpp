#include "CallTurns.h"

#include <QTimer>

#include <exception>
#include <utility>

#include "BusReply.h"
#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "ManualCommand.h"
#include "PanelKeys.h"
#include "PanelRemote.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "Traffic.h"

namespace {

QString FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    } catch (...) {
    }
    return QStringLiteral("キーの処理が失敗しました");
}

// One line, as scripts print it: the name given, then every name taken.
QString UnknownKeyText(const QString& key, const PanelRemote& panel) {
    QStringList aliases;
    for (const panelkeys::KeyAlias& a : panelkeys::kKeyAliases) {
        aliases.append(QString::fromLatin1(a.alias));
    }
    return QStringLiteral("キー \"%1\" はありません. 押せるキー: %2; 別名: %3 (大文字小文字を"
                          "問いません)")
        .arg(key, panel.ScriptableKeyNames().join(QStringLiteral(", ")),
             aliases.join(QStringLiteral(", ")));
}

// Empty when the call's arguments may be taken as they are; otherwise why not.
QString ArgumentsProblem(const QueuedCall& call, const PanelRemote& panel) {
    switch (call.kind) {
    case QueuedCall::Kind::Send:
        return ScriptedCommandProblem(call.code, call.parameter);
    case QueuedCall::Kind::Press:
        if (!panel.ScriptableKey(call.key)) {
            return UnknownKeyText(call.key, panel);
        }
        return QString();
    case QueuedCall::Kind::SetVolume:
        return ScriptedVolumeProblem(call.volume);
    case QueuedCall::Kind::Show:
        break;
    }
    return QString();
}

// The answer to a Send or a Press: the text, the kind and the text, or only whether it went
// through.
QDBusMessage Answer(const QueuedCall& call, exchange::ResultKind kind, const QString& text) {
    if (call.statusOnly) {
        return kind == exchange::ResultKind::Error || kind == exchange::ResultKind::Refused
                   ? call.call.createErrorReply(QDBusError::Failed, text)
                   : call.call.createReply();
    }
    if (call.withKind) {
        return call.call.createReply({exchange::ResultKindName(kind), text});
    }
    return call.call.createReply(text);
}

} // namespace

CallTurns::CallTurns(PanelRemote* panel, exchange::CommandExchange* exchange, QObject* parent)
    : QObject(parent), panel_(panel), exchange_(exchange) {
    connect(panel, &PanelRemote::ResultShown, this, [this](const QString& text) {
        if (pressing_) {
            resultShownInPress_ = true;
            resultInPress_ = text;
        }
    });
    connect(panel, &PanelRemote::ManualPanelFilled, this, [this] {
        if (pressing_) {
            filledInPress_ = true;
        }
    });
    // A waiting press may run now; any call may once the start-up has ended.
    connect(panel, &PanelRemote::KeysFree, this, &CallTurns::ScheduleCalls);
    connect(panel, &PanelRemote::StartupEnded, this, &CallTurns::ScheduleCalls);
}

CallTurns::~CallTurns() {
    for (const QueuedCall& waiting : queue_.TakeAll()) {
        busreply::Closing(waiting);
    }
    if (volumeCall_) {
        busreply::Closing(*volumeCall_);
    }
}

void CallTurns::Admit(const QueuedCall& call) {
    qCDebug(lcBus).noquote() << "call" << call.call.member() << call.call.arguments() << "from"
                             << call.Sender();
    if (!panel_ || !exchange_) {
        busreply::Closing(call);
        return;
    }
    if (const QString problem = ArgumentsProblem(call, *panel_); !problem.isEmpty()) {
        busreply::Refuse(call, QDBusError::InvalidArgs, problem);
        return;
    }
    // A send whose turn is now goes to the exchange at once: it waits for nothing there that
    // could run inside this dispatch.
    if (!busy_ && queue_.Empty() && call.kind == QueuedCall::Kind::Send &&
        panel_->StartupHasEnded()) {
        RunSend(call);
        return;
    }
    if (const CallQueue::Admission room = queue_.Admit(call);
        room == CallQueue::Admission::Admitted) {
        ScheduleCalls();
    } else {
        busreply::RefuseNoRoom(call, room);
    }
}

void CallTurns::ScheduleCalls() {
    if (busy_ || runScheduled_ || queue_.Empty()) {
        return;
    }
    // From the event loop, not from inside the bus dispatch or the exchange's handlers.
    runScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        runScheduled_ = false;
        RunGuarded([this] { RunCalls(); });
    });
}

void CallTurns::RunCalls() {
    // Until the start-up has ended, a send would go out between its queries (or, during the
    // settings dialog of a first run, on a port not open yet), and a volume would be taken for
    // the television's own.
    if (panel_ && !panel_->StartupHasEnded()) {
        return;
    }
    while (!busy_ && !queue_.Empty()) {
        // A panel that takes no keys runs an exchange; its KeysFree brings us back.
        if (queue_.Front()->kind == QueuedCall::Kind::Press && panel_ && !panel_->TakesKeys()) {
            return;
        }
        const QueuedCall next = queue_.Pop();
        switch (next.kind) {
        case QueuedCall::Kind::Send:
            RunSend(next);
            break;
        case QueuedCall::Kind::Press:
            RunPress(next);
            break;
        case QueuedCall::Kind::SetVolume:
            RunSetVolume(next);
            break;
        case QueuedCall::Kind::Show:
            RunShow(next);
            break;
        }
    }
}

void CallTurns::EndTurn() {
    busy_ = false;
    ScheduleCalls();
}

void CallTurns::RunSend(const QueuedCall& send) {
    if (!exchange_) {
        busreply::Closing(send);
        return;
    }
    busy_ = true;
    QPointer<CallTurns> self(this);
    auto reply = [self, send](const std::optional<exchange::Outcome>& outcome) {
        if (outcome) {
            busreply::Send(send.connection, send.call,
                           Answer(send, exchange::KindOf(*outcome), outcome->text));
        } else {
            busreply::Closing(send);
        }
        if (self) {
            self->EndTurn();
        }
    };
    const ManualCommand command = PrepareManualCommand(send.code, send.parameter);
    exchange_->QueueCommand(command.code, command.parameter,
                            exchange::CommandExchange::OutcomeDone(std::move(reply)));
}

void CallTurns::RunPress(const QueuedCall& press) {
    if (!panel_) {
        busreply::Closing(press);
        return;
    }
    busy_ = true;
    pressing_ = true;
    resultShownInPress_ = false;
    resultInPress_.clear();
    filledInPress_ = false;
    if (exchange_) {
        exchange_->TakeLastOutcome();
    }
    QPointer<PanelRemote> panel = panel_;
    QPointer<exchange::CommandExchange> exchange = exchange_;
    std::exception_ptr failure;
    const bool known = panel->PressKey(press.key, &failure);
    pressing_ = false;

    QDBusMessage reply;
    if (failure) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorKeyFailed),
                                            FailureText(failure));
    } else if (!known && panel) {
        reply =
            press.call.createErrorReply(QDBusError::InvalidArgs, UnknownKeyText(press.key, *panel));
    } else if (!panel || !exchange) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                            QString::fromUtf8(bus::kClosingText));
    } else if (filledInPress_) {
        // Whatever the power key's query answered, nothing the key stands for was sent.
        exchange->TakeLastOutcome();
        reply =
            Answer(press, exchange::ResultKind::Error, QString::fromUtf8(bus::kManualPanelFilled));
    } else if (const std::optional<exchange::Outcome> outcome = exchange->TakeLastResult()) {
        reply = Answer(press, exchange::KindOf(*outcome), outcome->text);
    } else if (resultShownInPress_ && !resultInPress_.isEmpty()) {
        // The key's own message, with no exchange: an undefined channel number, say.
        reply = Answer(press, exchange::ResultKind::Error, resultInPress_);
    } else {
        reply = Answer(press, exchange::ResultKind::None, QString());
    }
    busreply::Send(press.connection, press.call, reply);
    if (failure) {
        // The box waits for someone at the screen; the caller has had its answer.
        QTimer::singleShot(0, [failure] { RunGuarded([&] { std::rethrow_exception(failure); }); });
    }
    EndTurn();
}

void CallTurns::RunSetVolume(const QueuedCall& setVolume) {
    if (!panel_) {
        busreply::Closing(setVolume);
        return;
    }
    busy_ = true;
    volumeCall_ = setVolume;
    QPointer<CallTurns> self(this);
    // At once when the move makes no command (the same value, or the first change of a run,
    // which only arms the slider); otherwise when the command has ended.
    panel_->MoveVolume(setVolume.volume, [self] {
        if (!self || !self->volumeCall_) {
            return;
        }
        const QueuedCall done = *std::exchange(self->volumeCall_, std::nullopt);
        busreply::Send(done.connection, done.call, done.call.createReply());
        self->EndTurn();
    });
}

void CallTurns::RunShow(const QueuedCall& show) {
    if (panel_) {
        RunGuarded([panel = panel_.data()] { panel->BringToFront(); });
    }
    busreply::Send(show.connection, show.call, show.call.createReply());
}
