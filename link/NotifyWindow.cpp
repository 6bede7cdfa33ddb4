#include "NotifyWindow.h"

#include <QCoreApplication>

namespace {
const QEvent::Type kNotifyEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

// Marks its sender's wait as over when it is destroyed: after its handler ran, or unhandled when
// the window goes away with notifications still queued.
class TNotifyWindow::NotifyEvent : public QEvent {
public:
    NotifyEvent(std::shared_ptr<Shared> shared, std::shared_ptr<bool> done,
                std::uint64_t generation, int message, unsigned param)
        : QEvent(kNotifyEvent), Generation(generation), Message(message), Param(param),
          shared_(std::move(shared)), done_(std::move(done)) {}
    ~NotifyEvent() override {
        std::lock_guard lock(shared_->lock);
        *done_ = true;
        shared_->changed.notify_all();
    }

    const std::uint64_t Generation;
    const int Message;
    const unsigned Param;

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<bool> done_;
};

TNotifyWindow::TNotifyWindow(Proc proc) : proc_(std::move(proc)) {}

TNotifyWindow::~TNotifyWindow() = default;

void TNotifyWindow::Send(std::uint64_t generation, int message, unsigned param,
                         const std::atomic<bool>* giveUp) {
    auto done = std::make_shared<bool>(false);
    NotifyEvent* notification;
    {
        // Made under the lock that event() takes before reading it: Qt's queue hands it over
        // with a synchronisation that the thread sanitizer cannot see.
        std::lock_guard lock(shared_->lock);
        if (shared_->released >= generation) {
            return;
        }
        notification = new NotifyEvent(shared_, done, generation, message, param);
    }
    QCoreApplication::postEvent(this, notification);
    std::unique_lock lock(shared_->lock);
    ++shared_->waiting;
    shared_->changed.wait(lock, [&] {
        return *done || shared_->released >= generation || (giveUp && giveUp->load());
    });
    --shared_->waiting;
}

int TNotifyWindow::Waiting() const {
    std::lock_guard lock(shared_->lock);
    return shared_->waiting;
}

void TNotifyWindow::SetLive(std::uint64_t generation) {
    live_ = generation;
}

void TNotifyWindow::Release(std::uint64_t generation) {
    live_ = 0;
    std::lock_guard lock(shared_->lock);
    if (shared_->released < generation) {
        shared_->released = generation;
    }
    shared_->changed.notify_all();
}

void TNotifyWindow::Kick() {
    std::lock_guard lock(shared_->lock);
    shared_->changed.notify_all();
}

bool TNotifyWindow::event(QEvent* e) {
    {
        std::lock_guard lock(shared_->lock); // see Send
    }
    if (e->type() != kNotifyEvent) {
        return QObject::event(e);
    }
    const auto* notify = static_cast<NotifyEvent*>(e);
    if (notify->Generation == live_ && proc_) {
        proc_(notify->Message, notify->Param);
    }
    return true;
}
