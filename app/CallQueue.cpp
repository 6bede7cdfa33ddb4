/*
 * Keeps the waiting calls in arrival order and decides whether another may join. Places are
 * counted by `caller`, but DropSender goes by the bus name, Sender(), since it is a connection
 * that leaves the bus.
 */
#include "CallQueue.h"

#include <algorithm>
#include <utility>

CallQueue::Admission CallQueue::Room(std::size_t waiting, std::size_t own) {
    // The total is tested first: 32 waiting with 16 of one's own gives Full, 20 with 16 gives
    // SenderFull.
    if (waiting >= kMaxWaiting) {
        return Admission::Full;
    }
    return own >= kMaxWaitingPerSender ? Admission::SenderFull : Admission::Admitted;
}

CallQueue::Admission CallQueue::Admit(const QueuedCall& call) {
    const Admission room = Room(calls_.size(), Count(call.caller));
    if (room == Admission::Admitted) {
        calls_.push_back(call);
    }
    return room;
}

std::size_t CallQueue::Count(const QString& caller) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const QueuedCall& c) { return c.caller == caller; }));
}

QueuedCall CallQueue::Pop() {
    QueuedCall first = std::move(calls_.front());
    calls_.pop_front();
    return first;
}

std::deque<QueuedCall> CallQueue::TakeAll() {
    return std::exchange(calls_, {});
}

std::size_t CallQueue::DropSender(const QString& sender) {
    return std::erase_if(calls_, [&](const QueuedCall& c) { return c.Sender() == sender; });
}
