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

QString CallerIdentity::CallerOf(const QString& sender) const {
    const auto known = known_.constFind(sender);
    return known != known_.constEnd() ? known->caller : sender;
}

std::size_t CallerIdentity::Kept(const QString& caller) const {
    return static_cast<std::size_t>(
        std::count_if(unchecked_.begin(), unchecked_.end(),
                      [&](const QueuedCall& call) { return call.caller == caller; }));
}

void CallerIdentity::Check(QueuedCall call) {
    const auto known = known_.constFind(call.Sender());
    if (known != known_.constEnd()) {
        call.caller = known->caller;
        if (known->uid == ::getuid()) {
            admit_(call);
        } else {
            // The bus normally admits only its own user; a bus that admits others must not let
            // them drive this user's television.
            busreply::Refuse(call, QDBusError::AccessDenied, kOnlyThisUser);
        }
        return;
    }
    call.caller = call.Sender();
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
                                       kBusDaemon, QStringLiteral("GetConnectionCredentials"));
    ask << call.Sender();
    auto* watcher = new QDBusPendingCallWatcher(call.connection.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender = call.Sender()](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<QVariantMap> credentials = *answered;
                std::optional<Known> known;
                if (credentials.isValid() &&
                    credentials.value().contains(QStringLiteral("UnixUserID"))) {
                    const QVariantMap values = credentials.value();
                    known = Known{values.value(QStringLiteral("UnixUserID")).toUInt(), sender};
                    // Without a process (a bus across a container's edge) the connection is
                    // the caller.
                    if (const QVariant pid = values.value(QStringLiteral("ProcessID"));
                        pid.isValid()) {
                        known->caller = QStringLiteral("process %1").arg(pid.toUInt());
                    }
                }
                RunGuarded([&] { Answered(sender, known); });
            });
}

void CallerIdentity::Answered(const QString& sender, std::optional<Known> known) {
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
    if (known) {
        known_.insert(sender, *known);
    }
    for (QueuedCall& call : calls) {
        if (known && known->uid == ::getuid()) {
            call.caller = known->caller;
            admit_(call);
        } else {
            busreply::Refuse(call, QDBusError::AccessDenied,
                             known ? kOnlyThisUser
                                   : QStringLiteral("the bus cannot tell who the caller is"));
        }
    }
}

std::size_t CallerIdentity::Forget(const QString& sender) {
    known_.remove(sender);
    return std::erase_if(unchecked_,
                         [&](const QueuedCall& call) { return call.Sender() == sender; });
}

std::deque<QueuedCall> CallerIdentity::TakeAll() {
    return std::exchange(unchecked_, {});
}
