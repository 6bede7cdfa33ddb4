#pragma once
// The answers to the remote's calls, each told to orbel.bus with its call and caller.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include "CallQueue.h"

namespace busreply {

// A call's arguments as orbel.bus shows them: an over-long text shortened, as it is refused
// anyway.
QVariantList Shown(const QList<QVariant>& arguments);
// Sends `reply` to `call`.
void Send(const QDBusConnection& connection, const QDBusMessage& call, const QDBusMessage& reply);
// The error a call gets when the program closes before its turn has ended.
void Closing(const QueuedCall& call);
// Answers the call with an error before it is taken in.
void Refuse(const QueuedCall& call, QDBusError::ErrorType type, const QString& why);

} // namespace busreply
