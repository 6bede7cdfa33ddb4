#include "ScriptingService.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include <unistd.h>

#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "LineWatch.h"
#include "ManualCommand.h"
#include "PanelRemote.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "Traffic.h"

ScriptingService::ScriptingService(PanelRemote* panel, exchange::CommandExchange* exchange,
                                   QObject* parent)
    : QObject(parent), panel_(panel), exchange_(exchange) {
    connect(panel, &PanelRemote::ResultShown, this, [this](const QString& text) {
        if (pressing_) {
            resultShownInPress_ = true;
            resultInPress_ = text;
        }
        ScheduleCheck();
    });
    connect(panel, &PanelRemote::ManualPanelFilled, this, [this] {
        if (pressing_) {
            filledInPress_ = true;
        }
    });
    connect(panel, &PanelRemote::Changed, this, &ScriptingService::ScheduleCheck);
    // A waiting press may run now; any call may once the start-up has ended.
    connect(panel, &PanelRemote::KeysFree, this, &ScriptingService::ScheduleCalls);
    connect(panel, &PanelRemote::StartupEnded, this, &ScriptingService::ScheduleCalls);
    published_ = Properties();
    if (exchange) {
        connect(exchange, &exchange::CommandExchange::Exchanged, this,
                [this](const exchange::ExchangeRecord& record) {
                    Q_EMIT Exchanged(record.code, record.parameter, record.reply, record.outcome,
                                     static_cast<uint>(record.duration.count()));
                });
    }
}

namespace {

// A call's arguments for orbel.bus: an over-long text shortened, as it is refused anyway.
QVariantList Shown(const QList<QVariant>& arguments) {
    QVariantList shown;
    for (const QVariant& argument : arguments) {
        if (argument.typeId() == QMetaType::QString &&
            argument.toString().size() > kMaxScriptedText) {
            const QString text = argument.toString();
            shown.append(QStringLiteral("%1... (%2 characters)")
                             .arg(text.left(kMaxScriptedText))
                             .arg(text.size()));
        } else {
            shown.append(argument);
        }
    }
    return shown;
}

// The reply to a call, told to orbel.bus with the call and its caller.
void SendReply(const QDBusConnection& connection, const QDBusMessage& call,
               const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCDebug(lcBus).noquote() << call.member() << Shown(call.arguments()) << "from"
                                 << call.service() << "failed:" << reply.errorName()
                                 << reply.errorMessage();
    } else {
        qCDebug(lcBus).noquote() << call.member() << Shown(call.arguments()) << "from"
                                 << call.service() << "answered" << reply.arguments();
    }
    connection.send(reply);
}

void ReplyClosing(const QueuedCall& call) {
    SendReply(call.connection, call.call,
              call.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                         QStringLiteral("the program is closing")));
}

QString FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    } catch (...) {
    }
    return QStringLiteral("the key failed");
}

// Empty when the call's arguments may be taken as they are; otherwise why not.
QString ArgumentsProblem(const QueuedCall& call, const PanelRemote& panel) {
    switch (call.kind) {
    case QueuedCall::Kind::Send:
        return ScriptedCommandProblem(call.code, call.parameter);
    case QueuedCall::Kind::Press:
        if (!panel.ScriptableKey(call.key)) {
            return QStringLiteral("unknown key \"%1\"").arg(call.key);
        }
        return QString();
    case QueuedCall::Kind::SetVolume:
        return ScriptedVolumeProblem(call.volume);
    case QueuedCall::Kind::Show:
        break;
    }
    return QString();
}

const QString kBusDaemon = QStringLiteral("org.freedesktop.DBus");

} // namespace

ScriptingService::~ScriptingService() {
    for (const QueuedCall& waiting : queue_.TakeAll()) {
        ReplyClosing(waiting);
    }
    for (const QueuedCall& waiting : std::exchange(unchecked_, {})) {
        ReplyClosing(waiting);
    }
    if (volumeCall_) {
        ReplyClosing(*volumeCall_);
    }
}

bool ScriptingService::Publish(const QDBusConnection& connection, QString* error) {
    connection_ = connection;
    // Before the name is ours, so that no caller can leave unseen.
    if (!connection_.connect(kBusDaemon, QStringLiteral("/org/freedesktop/DBus"), kBusDaemon,
                             QStringLiteral("NameOwnerChanged"), this,
                             SLOT(NameOwnerChanged(QString, QString, QString)))) {
        *error =
            QStringLiteral("cannot watch the callers: %1").arg(connection_.lastError().message());
        return false;
    }
    // The object first, so that whoever sees the name finds it.
    if (!connection_.registerObject(QString::fromLatin1(bus::kPath), this,
                                    QDBusConnection::ExportScriptableSlots |
                                        QDBusConnection::ExportScriptableSignals |
                                        QDBusConnection::ExportScriptableProperties)) {
        *error =
            QStringLiteral("cannot register the object: %1").arg(connection_.lastError().message());
        return false;
    }
    if (!connection_.registerService(QString::fromLatin1(bus::kService))) {
        *error = QStringLiteral("cannot own the name %1: %2")
                     .arg(QString::fromLatin1(bus::kService), connection_.lastError().message());
        connection_.unregisterObject(QString::fromLatin1(bus::kPath));
        return false;
    }
    return true;
}

int ScriptingService::powerState() const {
    return panel_ ? panel_->PowerState() : 255;
}

int ScriptingService::volume() const {
    return panel_ ? panel_->Volume() : 0;
}

QString ScriptingService::band() const {
    return panel_ ? panel_->Band() : QString();
}

QString ScriptingService::result() const {
    return panel_ ? panel_->Result() : QString();
}

QString ScriptingService::lineReason() const {
    return panel_ ? panel_->LineReason() : QString();
}

QString ScriptingService::lineName() const {
    return panel_ ? panel_->LineName() : QString();
}

QString ScriptingService::line() const {
    return exchange::LineStateName(panel_ ? panel_->Line() : exchange::LineState::Closed);
}

void ScriptingService::Refuse(const QueuedCall& call, QDBusError::ErrorType type,
                              const QString& why) {
    qCDebug(lcBus).noquote() << call.call.member() << Shown(call.call.arguments()) << "from"
                             << call.Sender() << "refused:" << QDBusError::errorString(type) << why;
    call.connection.send(call.call.createErrorReply(type, why));
}

QString ScriptingService::Send(const QString& code, const QString& parameter) {
    if (!calledFromDBus()) {
        return QString();
    }
    QueuedCall send;
    send.kind = QueuedCall::Kind::Send;
    send.code = code;
    send.parameter = parameter;
    Arrive(std::move(send));
    return QString();
}

QString ScriptingService::Press(const QString& key) {
    if (!calledFromDBus()) {
        return QString();
    }
    QueuedCall press;
    press.kind = QueuedCall::Kind::Press;
    press.key = key;
    Arrive(std::move(press));
    return QString();
}

void ScriptingService::SetVolume(int volume) {
    if (!calledFromDBus()) {
        if (panel_) {
            panel_->MoveVolume(volume, {});
        }
        return;
    }
    QueuedCall setVolume;
    setVolume.kind = QueuedCall::Kind::SetVolume;
    setVolume.volume = volume;
    Arrive(std::move(setVolume));
}

void ScriptingService::Show() {
    if (!calledFromDBus()) {
        if (panel_) {
            RunGuarded([panel = panel_.data()] { panel->BringToFront(); });
        }
        return;
    }
    QueuedCall show;
    show.kind = QueuedCall::Kind::Show;
    Arrive(std::move(show));
}

void ScriptingService::Arrive(QueuedCall call) {
    call.call = message();
    call.connection = connection();
    // Every answer is sent by hand, now or later.
    setDelayedReply(true);
    for (const QVariant& argument : call.call.arguments()) {
        if (argument.typeId() == QMetaType::QString &&
            argument.toString().size() > kMaxScriptedText) {
            Refuse(call, QDBusError::InvalidArgs,
                   QStringLiteral("a text may be at most %1 characters").arg(kMaxScriptedText));
            return;
        }
    }
    const auto user = users_.constFind(call.Sender());
    if (user != users_.constEnd()) {
        if (*user == ::getuid()) {
            Admit(call);
        } else {
            // The bus normally admits only its own user; a bus that admits others must not let
            // them drive this user's television.
            Refuse(call, QDBusError::AccessDenied,
                   QStringLiteral("only the user who runs the program may use it"));
        }
        return;
    }
    if (unchecked_.size() >= CallQueue::kMaxWaiting) {
        Refuse(call, QDBusError::LimitsExceeded,
               QStringLiteral("%1 calls wait already").arg(CallQueue::kMaxWaiting));
        return;
    }
    const bool asking =
        std::any_of(unchecked_.begin(), unchecked_.end(),
                    [&](const QueuedCall& waiting) { return waiting.Sender() == call.Sender(); });
    unchecked_.push_back(call);
    if (!asking) {
        LearnUser(call);
    }
}

void ScriptingService::LearnUser(const QueuedCall& call) {
    QDBusMessage ask =
        QDBusMessage::createMethodCall(kBusDaemon, QStringLiteral("/org/freedesktop/DBus"),
                                       kBusDaemon, QStringLiteral("GetConnectionUnixUser"));
    ask << call.Sender();
    auto* watcher = new QDBusPendingCallWatcher(call.connection.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender = call.Sender()](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<uint> uid = *answered;
                RunGuarded([&] {
                    UserLearnt(sender,
                               uid.isValid() ? std::optional<uint>(uid.value()) : std::nullopt);
                });
            });
}

void ScriptingService::UserLearnt(const QString& sender, std::optional<uint> uid) {
    std::deque<QueuedCall> calls;
    for (auto it = unchecked_.begin(); it != unchecked_.end();) {
        if (it->Sender() == sender) {
            calls.push_back(std::move(*it));
            it = unchecked_.erase(it);
        } else {
            ++it;
        }
    }
    // None left: the caller has left the bus meanwhile, and its name is never used again.
    if (calls.empty()) {
        return;
    }
    if (uid) {
        users_.insert(sender, *uid);
    }
    for (const QueuedCall& call : calls) {
        if (uid == ::getuid()) {
            Admit(call);
        } else {
            Refuse(call, QDBusError::AccessDenied,
                   uid ? QStringLiteral("only the user who runs the program may use it")
                       : QStringLiteral("the bus cannot tell who the caller is"));
        }
    }
}

void ScriptingService::NameOwnerChanged(const QString& name, const QString&,
                                        const QString& newOwner) {
    // A unique name that loses its owner is a caller that left; it never comes back.
    if (!newOwner.isEmpty() || !name.startsWith(u':')) {
        return;
    }
    users_.remove(name);
    // Nobody waits for their replies, and nobody would learn what they did.
    const std::size_t dropped =
        queue_.DropSender(name) +
        std::erase_if(unchecked_, [&](const QueuedCall& call) { return call.Sender() == name; });
    if (dropped > 0) {
        qCDebug(lcBus).noquote() << dropped << "calls dropped:" << name << "left the bus";
    }
}

void ScriptingService::Admit(const QueuedCall& call) {
    qCDebug(lcBus).noquote() << "call" << call.call.member() << call.call.arguments() << "from"
                             << call.Sender();
    if (!panel_ || !exchange_) {
        ReplyClosing(call);
        return;
    }
    if (const QString problem = ArgumentsProblem(call, *panel_); !problem.isEmpty()) {
        Refuse(call, QDBusError::InvalidArgs, problem);
        return;
    }
    // A send whose turn is now goes to the exchange at once: it waits for nothing there that
    // could run inside this dispatch.
    if (!busy_ && queue_.Empty() && call.kind == QueuedCall::Kind::Send &&
        panel_->StartupHasEnded()) {
        RunSend(call);
        return;
    }
    switch (queue_.Admit(call)) {
    case CallQueue::Admission::Admitted:
        ScheduleCalls();
        break;
    case CallQueue::Admission::Full:
        Refuse(call, QDBusError::LimitsExceeded,
               QStringLiteral("%1 calls wait already").arg(CallQueue::kMaxWaiting));
        break;
    case CallQueue::Admission::SenderFull:
        Refuse(call, QDBusError::LimitsExceeded,
               QStringLiteral("%1 calls of this caller wait already")
                   .arg(CallQueue::kMaxWaitingPerSender));
        break;
    }
}

void ScriptingService::ScheduleCalls() {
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

void ScriptingService::RunCalls() {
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

void ScriptingService::EndTurn() {
    busy_ = false;
    ScheduleCalls();
}

void ScriptingService::RunSend(const QueuedCall& send) {
    if (!exchange_) {
        ReplyClosing(send);
        return;
    }
    busy_ = true;
    QPointer<ScriptingService> self(this);
    auto reply = [self, send](const std::optional<QString>& outcome) {
        if (outcome) {
            SendReply(send.connection, send.call, send.call.createReply(*outcome));
        } else {
            ReplyClosing(send);
        }
        if (self) {
            self->EndTurn();
        }
    };
    const ManualCommand command = PrepareManualCommand(send.code, send.parameter);
    exchange_->QueueCommand(command.code, command.parameter, std::move(reply));
}

void ScriptingService::RunPress(const QueuedCall& press) {
    if (!panel_) {
        ReplyClosing(press);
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
    } else if (!known) {
        reply = press.call.createErrorReply(QDBusError::InvalidArgs,
                                            QStringLiteral("unknown key \"%1\"").arg(press.key));
    } else if (!panel || !exchange) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                            QStringLiteral("the program is closing"));
    } else if (filledInPress_) {
        // Whatever the power key's query answered, nothing the key stands for was sent.
        exchange->TakeLastOutcome();
        reply = press.call.createReply(QString::fromUtf8(bus::kManualPanelFilled));
    } else if (const std::optional<QString> outcome = exchange->TakeLastOutcome()) {
        reply = press.call.createReply(*outcome);
    } else {
        reply = press.call.createReply(resultShownInPress_ ? resultInPress_ : QString());
    }
    SendReply(press.connection, press.call, reply);
    if (failure) {
        // The box waits for someone at the screen; the caller has had its answer.
        QTimer::singleShot(0, [failure] { RunGuarded([&] { std::rethrow_exception(failure); }); });
    }
    EndTurn();
}

void ScriptingService::RunSetVolume(const QueuedCall& setVolume) {
    if (!panel_) {
        ReplyClosing(setVolume);
        return;
    }
    busy_ = true;
    volumeCall_ = setVolume;
    QPointer<ScriptingService> self(this);
    // At once when the move makes no command (the same value, or the first change of a run,
    // which only arms the slider); otherwise when the command has ended.
    panel_->MoveVolume(setVolume.volume, [self] {
        if (!self || !self->volumeCall_) {
            return;
        }
        const QueuedCall done = *std::exchange(self->volumeCall_, std::nullopt);
        SendReply(done.connection, done.call, done.call.createReply());
        self->EndTurn();
    });
}

void ScriptingService::RunShow(const QueuedCall& show) {
    if (panel_) {
        RunGuarded([panel = panel_.data()] { panel->BringToFront(); });
    }
    SendReply(show.connection, show.call, show.call.createReply());
}

QVariantMap ScriptingService::Properties() const {
    return {{QStringLiteral("PowerState"), powerState()},
            {QStringLiteral("Volume"), volume()},
            {QStringLiteral("Band"), band()},
            {QStringLiteral("Result"), result()},
            {QStringLiteral("Line"), line()},
            {QStringLiteral("LineReason"), lineReason()},
            {QStringLiteral("LineName"), lineName()}};
}

void ScriptingService::ScheduleCheck() {
    if (checkScheduled_) {
        return;
    }
    // Later, so that what the same handler changes next (the power state after its reply is
    // shown) goes out in the same signal.
    checkScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        checkScheduled_ = false;
        CheckProperties();
    });
}

void ScriptingService::CheckProperties() {
    const QVariantMap now = Properties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        if (published_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    published_ = now;
    if (changed.isEmpty() || !connection_.isConnected()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(bus::kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(bus::kInterface) << changed << QStringList();
    connection_.send(signal);
}
