/*
 * Holds each call back until the bus daemon has named the Unix user behind its sender, then passes
 * it to admit_ or refuses it. Check decides from users_ when the sender is known there; otherwise
 * it parks the call in unchecked_, and Ask sends one query whose answer Answered applies to all
 * that sender has parked by then. Forget has to run when a name leaves the bus, so that neither
 * the user nor the parked calls outlive it.
 */
#include "CallerIdentity.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>
#include <utility>

#include <unistd.h>

#include "BusReply.h"
#include "ErrorDisplay.h"

namespace {

const QString kBusDaemon = QStringLiteral("org.freedesktop.DBus");
const QString kOnlyThisUser = QStringLiteral("only the user who runs the program may use it");

} // namespace

CallerIdentity::CallerIdentity(std::function<void(const QueuedCall&)> admit, QObject* parent)
    : QObject(parent), admit_(std::move(admit)) {}

void CallerIdentity::Check(QueuedCall call) {
    const auto user = users_.constFind(call.Sender());
    if (user != users_.constEnd()) {
        if (*user == ::getuid()) {
            admit_(call);
        } else {
            // The bus normally admits only its own user; a bus that admits others must not let
            // them drive this user's television.
            busreply::Refuse(call, QDBusError::AccessDenied, kOnlyThisUser);
        }
        return;
    }
    if (unchecked_.size() >= CallQueue::kMaxWaiting) {
        busreply::Refuse(call, QDBusError::LimitsExceeded,
                         QStringLiteral("%1 calls wait already").arg(CallQueue::kMaxWaiting));
        return;
    }
    // Looked up before the call is added, as the call would otherwise find itself and no query
    // would go out. A sender's second call shares the query its first one started.
    const bool asking =
        std::any_of(unchecked_.begin(), unchecked_.end(),
                    [&](const QueuedCall& waiting) { return waiting.Sender() == call.Sender(); });
    unchecked_.push_back(call);
    if (!asking) {
        Ask(call);
    }
}

void CallerIdentity::Ask(const QueuedCall& call) {
    QDBusMessage ask =
        QDBusMessage::createMethodCall(kBusDaemon, QStringLiteral("/org/freedesktop/DBus"),
                                       kBusDaemon, QStringLiteral("GetConnectionUnixUser"));
    ask << call.Sender();
    // The watcher is this object's child and `this` is the context of the connection, so an answer
    // that comes after destruction calls nothing.
    auto* watcher = new QDBusPendingCallWatcher(call.connection.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender = call.Sender()](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<uint> uid = *answered;
                RunGuarded([&] {
                    Answered(sender,
                             uid.isValid() ? std::optional<uint>(uid.value()) : std::nullopt);
                });
            });
}

void CallerIdentity::Answered(const QString& sender, std::optional<uint> uid) {
    // The sender's calls are moved out before any is admitted, so whatever admit_ sets off may
    // change unchecked_ without upsetting a loop over it.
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
    // A failed query is not remembered: the sender's next call asks again.
    if (uid) {
        users_.insert(sender, *uid);
    }
    for (const QueuedCall& call : calls) {
        // An empty optional equals no uid, so a failed query ends in a refusal too.
        if (uid == ::getuid()) {
            admit_(call);
        } else {
            busreply::Refuse(call, QDBusError::AccessDenied,
                             uid ? kOnlyThisUser
                                 : QStringLiteral("the bus cannot tell who the caller is"));
        }
    }
}

std::size_t CallerIdentity::Forget(const QString& sender) {
    users_.remove(sender);
    return std::erase_if(unchecked_,
                         [&](const QueuedCall& call) { return call.Sender() == sender; });
}

std::deque<QueuedCall> CallerIdentity::TakeAll() {
    return std::exchange(unchecked_, {});
}
