#pragma once
// Who calls the remote: only the user who runs the program may. Each connection's user and
// program are asked of the bus once, without waiting for the answer in the dispatch, and kept
// while the connection stays on the bus; the service tells when it leaves (the bus's
// NameOwnerChanged). The program is the caller whose share of the waiting places a call takes.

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

    // Whose places a call of this connection takes: its program's when known, else its own.
    QString CallerOf(const QString& sender) const;
    // Admits the call now when its caller is known to be this user, refuses it when it is
    // another's, and otherwise keeps it until the bus has said who the caller is.
    void Check(QueuedCall call);
    // The calls kept, in all and of one caller (CallerOf).
    std::size_t Kept() const { return unchecked_.size(); }
    std::size_t Kept(const QString& caller) const;
    // The caller left the bus: its user is forgotten and its calls still kept are dropped; how
    // many.
    std::size_t Forget(const QString& sender);
    // Takes out every call still kept.
    std::deque<QueuedCall> TakeAll();

private:
    struct Known {
        uint uid = 0;
        QString caller;
    };
    void Ask(const QueuedCall& call);
    void Answered(const QString& sender, std::optional<Known> known);

    std::function<void(const QueuedCall&)> admit_;
    // Each connection's user and caller, by its unique name, while it stays on the bus.
    QHash<QString, Known> known_;
    // Calls whose caller's user is being asked, in the order they came.
    std::deque<QueuedCall> unchecked_;
};
