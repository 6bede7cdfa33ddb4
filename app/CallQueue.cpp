#include "CallQueue.h"

#include <algorithm>
#include <utility>

CallQueue::Admission CallQueue::Admit(const QueuedCall& call) {
    if (calls_.size() >= kMaxWaiting) {
        return Admission::Full;
    }
    const QString sender = call.Sender();
    const auto own = std::count_if(calls_.begin(), calls_.end(),
                                   [&](const QueuedCall& c) { return c.Sender() == sender; });
    if (static_cast<std::size_t>(own) >= kMaxWaitingPerSender) {
        return Admission::SenderFull;
    }
    calls_.push_back(call);
    return Admission::Admitted;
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
