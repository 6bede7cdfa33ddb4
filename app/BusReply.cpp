/*
 * Sends the answers to the remote's calls and logs each with the call's name, arguments and
 * caller. Send takes a finished reply, Closing builds the error for a program that is shutting
 * down and passes it to Send, and Refuse logs and sends a standard bus error by itself.
 * RefuseNoRoom turns a full queue into such a refusal.
 */
#include "BusReply.h"

#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "Traffic.h"

namespace busreply {

// Works on a copy for the log; the call keeps its full arguments. Order and count stay the same,
// values that are not strings pass unchanged, and a text of exactly kMaxScriptedText characters is
// still shown whole.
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

// The reply must have been made from `call`, with createReply or createErrorReply, since that is
// what addresses it to the caller. Sending does not wait for the caller to read it.
void Send(const QDBusConnection& connection, const QDBusMessage& call, const QDBusMessage& reply) {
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

void Closing(const QueuedCall& call) {
    Send(call.connection, call.call,
         call.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                    QString::fromUtf8(bus::kClosingText)));
}

// The error's name comes from `type`, and the client goes by that name: LimitsExceeded makes it
// exit with kBusy, while InvalidArgs makes it print `why`.
void Refuse(const QueuedCall& call, QDBusError::ErrorType type, const QString& why) {
    qCDebug(lcBus).noquote() << call.call.member() << Shown(call.call.arguments()) << "from"
                             << call.Sender() << "refused:" << QDBusError::errorString(type) << why;
    call.connection.send(call.call.createErrorReply(type, why));
}

// `room` must not be Admitted, which would read as a full queue here. The number named is the
// limit that was hit: 16 for one caller, 32 for all together.
void RefuseNoRoom(const QueuedCall& call, CallQueue::Admission room) {
    Refuse(
        call, QDBusError::LimitsExceeded,
        room == CallQueue::Admission::SenderFull
            ? QStringLiteral("この呼び出し元の呼び出しが %1 件、順番を待っています")
                  .arg(CallQueue::kMaxWaitingPerSender)
            : QStringLiteral("呼び出しが %1 件、順番を待っています").arg(CallQueue::kMaxWaiting));
}

} // namespace busreply
