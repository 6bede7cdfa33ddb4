#pragma once
// Who calls the remote: only the user who runs the program may. Each caller's user is asked of
// the bus once, without waiting for the answer in the dispatch, and kept while the caller stays
// on the bus; the service tells when it leaves (the bus's NameOwnerChanged).

#include <QHash>
#include <QObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "CallQueue.h"

class CallerIdentity : public QObject {
    Q_OBJECT
public:
    // `admit` takes each call whose caller is the user who runs the program.
    explicit CallerIdentity(std::function<void(const QueuedCall&)> admit,
                            QObject* parent = nullptr);

    // Admits the call now when its caller is known to be this user, refuses it when it is
    // another's, and otherwise keeps it until the bus has said who the caller is. At most
    // CallQueue::kMaxWaiting calls are kept; the others get LimitsExceeded.
    void Check(QueuedCall call);
    // The caller left the bus: its user is forgotten and its calls still kept are dropped; how
    // many.
    std::size_t Forget(const QString& sender);
    // Takes out every call still kept.
    std::deque<QueuedCall> TakeAll();

private:
    void Ask(const QueuedCall& call);
    void Answered(const QString& sender, std::optional<uint> uid);

    std::function<void(const QueuedCall&)> admit_;
    // Each caller's user, by its unique name, while it stays on the bus.
    QHash<QString, uint> users_;
    // Calls whose caller's user is being asked, in the order they came.
    std::deque<QueuedCall> unchecked_;
};
