/*
 * Turns calls from the session bus into queued work that is answered by hand later. A slot fills a
 * QueuedCall and gives it to Arrive, which adds the bus message and connection and bounds the
 * texts; Take then checks for room and passes the call to callers_, whose callback admits it to
 * turns_. The media player's calls enter at Take. Property reads skip this path and go straight to
 * properties_.
 */
#include "ScriptingService.h"

#include <utility>

#include "BusReply.h"
#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "PanelRemote.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "Traffic.h"

// turns_ is declared before callers_, so it exists before the callback that uses it can run and is
// destroyed after it.
ScriptingService::ScriptingService(PanelRemote* panel, exchange::CommandExchange* exchange,
                                   QObject* parent)
    : QObject(parent), panel_(panel), turns_(panel, exchange),
      callers_([this](const QueuedCall& call) { turns_.Admit(call); }), properties_(panel) {
    if (exchange) {
        connect(exchange, &exchange::CommandExchange::Exchanged, this,
                [this](const exchange::ExchangeRecord& record) {
                    Q_EMIT Exchanged(record.code, record.parameter, record.reply, record.outcome,
                                     static_cast<uint>(record.duration.count()));
                });
    }
}

namespace {

const QString kBusDaemon = QStringLiteral("org.freedesktop.DBus");

} // namespace

// The body runs before the members are destroyed, so callers_ can still hand over the calls it
// keeps, each with the connection its answer needs.
ScriptingService::~ScriptingService() {
    for (const QueuedCall& waiting : callers_.TakeAll()) {
        busreply::Closing(waiting);
    }
}

// The steps run in the order watch, object, name, and the first failure ends them. error is
// written without a test, so it must point to a string.
bool ScriptingService::Publish(const QDBusConnection& connection, QString* error) {
    connection_ = connection;
    properties_.AnnounceOn(connection);
    // Before the name is ours, so that no caller can leave unseen.
    if (!connection_.connect(kBusDaemon, QStringLiteral("/org/freedesktop/DBus"), kBusDaemon,
                             QStringLiteral("NameOwnerChanged"), this,
                             SLOT(NameOwnerChanged(QString, QString, QString)))) {
        *error =
            QStringLiteral("呼び出し元を見張れません: %1").arg(connection_.lastError().message());
        return false;
    }
    // The object first, so that whoever sees the name finds it.
    if (!connection_.registerObject(QString::fromLatin1(bus::kPath), this,
                                    QDBusConnection::ExportScriptableSlots |
                                        QDBusConnection::ExportScriptableSignals |
                                        QDBusConnection::ExportScriptableProperties)) {
        *error = QStringLiteral("バスにオブジェクトを登録できません: %1")
                     .arg(connection_.lastError().message());
        return false;
    }
    // This fails when another process already owns the name, for example a second running copy.
    if (!connection_.registerService(QString::fromLatin1(bus::kService))) {
        *error = QStringLiteral("バス名 %1 を取得できません: %2")
                     .arg(QString::fromLatin1(bus::kService), connection_.lastError().message());
        // Without the name the object is withdrawn too, so a failed start does not leave it
        // reachable on the connection.
        connection_.unregisterObject(QString::fromLatin1(bus::kPath));
        return false;
    }
    return true;
}

int ScriptingService::powerState() const {
    return properties_.PowerState();
}

int ScriptingService::volume() const {
    return properties_.Volume();
}

QString ScriptingService::band() const {
    return properties_.Band();
}

QString ScriptingService::result() const {
    return properties_.Result();
}

QString ScriptingService::resultKind() const {
    return properties_.ResultKind();
}

QString ScriptingService::lineName() const {
    return properties_.LineName();
}

QString ScriptingService::line() const {
    return properties_.Line();
}

QString ScriptingService::lineReason() const {
    return properties_.LineReason();
}

// The empty string returned here is not the caller's answer: Arrive has marked the reply as
// delayed, so QtDBus sends nothing when the slot returns.
QString ScriptingService::Send(const QString& code, const QString& parameter) {
    QueueSend(code, parameter, false);
    return QString();
}

QString ScriptingService::Press(const QString& key) {
    QueuePress(key, false);
    return QString();
}

// QtDBus makes the non-const reference a second output, so the bus signature returns kind and
// text. Neither is filled here; both belong to the later reply.
QString ScriptingService::SendWithKind(const QString& code, const QString& parameter,
                                       QString& /*text*/) {
    QueueSend(code, parameter, true);
    return QString();
}

QString ScriptingService::PressWithKind(const QString& key, QString& /*text*/) {
    QueuePress(key, true);
    return QString();
}

void ScriptingService::QueueSend(const QString& code, const QString& parameter, bool withKind) {
    // Arrive needs the message and connection of a current bus call; a direct call from within the
    // program has neither and sends nothing.
    if (!calledFromDBus()) {
        return;
    }
    QueuedCall send;
    send.kind = QueuedCall::Kind::Send;
    send.code = code;
    send.parameter = parameter;
    send.withKind = withKind;
    Arrive(std::move(send));
}

void ScriptingService::QueuePress(const QString& key, bool withKind) {
    if (!calledFromDBus()) {
        return;
    }
    QueuedCall press;
    press.kind = QueuedCall::Kind::Press;
    press.key = key;
    press.withKind = withKind;
    Arrive(std::move(press));
}

// A direct call moves the slider at once, without a turn; one from the bus is queued like the
// others.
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
    // Copied now, because the bus context is valid only while the slot runs and the answer goes
    // out after it has returned.
    call.call = message();
    call.connection = connection();
    // Every answer is sent by hand, now or later.
    setDelayedReply(true);
    // Only strings are measured; a volume passes through. A text of 16 characters is accepted and
    // one of 17 refused, before the call takes any place in the queue.
    for (const QVariant& argument : call.call.arguments()) {
        if (argument.typeId() == QMetaType::QString &&
            argument.toString().size() > kMaxScriptedText) {
            busreply::Refuse(call, QDBusError::InvalidArgs,
                             QStringLiteral("文字列は %1 文字までです").arg(kMaxScriptedText));
            return;
        }
    }
    Take(std::move(call));
}

// The call must already carry its bus message and connection, as Arrive sets them, since a refusal
// is answered from here.
void ScriptingService::Take(QueuedCall call) {
    // A call whose caller is still being asked holds its place as a waiting one does.
    call.caller = callers_.CallerOf(call.Sender());
    // Room is judged twice, for all callers together and for this one alone. With 3 calls in
    // turns_ and 2 still in callers_, the total is 5; counting turns_ alone would let a burst pass
    // the limit while identities are being checked.
    if (const CallQueue::Admission room =
            CallQueue::Room(turns_.Waiting() + callers_.Kept(),
                            turns_.Waiting(call.caller) + callers_.Kept(call.caller));
        room != CallQueue::Admission::Admitted) {
        busreply::RefuseNoRoom(call, room);
        return;
    }
    callers_.Check(std::move(call));
}

void ScriptingService::NameOwnerChanged(const QString& name, const QString&,
                                        const QString& newOwner) {
    // A unique name that loses its owner is a caller that left; it never comes back.
    if (!newOwner.isEmpty() || !name.startsWith(u':')) {
        return;
    }
    // Nobody waits for their replies, and nobody would learn what they did.
    const std::size_t dropped = turns_.DropSender(name) + callers_.Forget(name);
    if (dropped > 0) {
        qCDebug(lcBus).noquote() << dropped << "calls dropped:" << name << "left the bus";
    }
}
