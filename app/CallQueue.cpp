#include "CallQueue.h"

#include <utility>

bool CallQueue::Admit(const QueuedCall& call) {
    if (calls_.size() >= kMaxWaiting) {
        return false;
    }
    calls_.push_back(call);
    return true;
}

QueuedCall CallQueue::Pop() {
    QueuedCall first = std::move(calls_.front());
    calls_.pop_front();
    return first;
}

std::deque<QueuedCall> CallQueue::TakeAll() {
    return std::exchange(calls_, {});
}
