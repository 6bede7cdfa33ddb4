#pragma once
// The calls from the session bus that wait for their turn, in the order they came. A script in
// a loop must neither fill the program's memory nor leave behind it a queue that keeps the
// television busy long after the script was stopped: at most kMaxWaiting calls wait. Nor may it
// lock out another caller, such as a scheduled job: one caller holds at most half the places. A
// caller is a program: a script that opens a connection for each call is still one caller.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <cstddef>
#include <deque>

struct QueuedCall {
    enum class Kind { Send, Press, SetVolume, Show };
    Kind kind = Kind::Send;
    QString code;      // Send
    QString parameter; // Send
    QString key;       // Press
    int volume = 0;    // SetVolume
    // Send and Press: the reply is the kind and the text (SendWithKind, PressWithKind), not the
    // text alone.
    bool withKind = false;
    // Send and Press: the reply carries nothing when the command went through, and is an error
    // with the outcome's text when it did not (the media player's calls).
    bool statusOnly = false;
    QDBusMessage call;
    QDBusConnection connection{QString()};
    // Whose share of the places the call takes: its program's once the bus has told it, its
    // connection's until then.
    QString caller;

    // The caller's unique name on the bus.
    QString Sender() const { return call.service(); }
};

class CallQueue {
public:
    static constexpr std::size_t kMaxWaiting = 32;
    static constexpr std::size_t kMaxWaitingPerSender = kMaxWaiting / 2;

    enum class Admission { Admitted, Full, SenderFull };
    // Whether one more call of `caller` may wait, when `waiting` calls wait in all and `own` of
    // them are the caller's.
    static Admission Room(std::size_t waiting, std::size_t own);
    // Puts the call at the end, unless kMaxWaiting calls wait already or kMaxWaitingPerSender
    // of its caller's; then it takes nothing.
    Admission Admit(const QueuedCall& call);
    // The first waiting call; null when none waits.
    const QueuedCall* Front() const { return calls_.empty() ? nullptr : &calls_.front(); }
    // Takes out the first waiting call; one must wait.
    QueuedCall Pop();
    // Takes out every waiting call.
    std::deque<QueuedCall> TakeAll();
    // Takes out the calls of this sender; how many there were.
    std::size_t DropSender(const QString& sender);

    bool Empty() const { return calls_.empty(); }
    std::size_t Size() const { return calls_.size(); }
    // How many of the waiting calls take this caller's places.
    std::size_t Count(const QString& caller) const;

private:
    std::deque<QueuedCall> calls_;
};
