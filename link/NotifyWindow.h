#pragma once
// The channel by which the serial component's workers reach the component's thread (the main
// thread, or a search question's): a notification is posted to the component's hidden window,
// which lives on that thread, and the sender waits until its handler has run there, or until the
// component releases it (PortClose) or the sender's own give-up flag is raised.

#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace commmsg {
// Notification numbers (WM_USER + 0x100 and up).
constexpr int kReceive = 0x500;
constexpr int kBreak = 0x501;
constexpr int kError = 0x502;
constexpr int kLineLost = 0x503;
// Port event mask bits, the break notification's parameter.
constexpr unsigned kEvRxChar = 0x01;
constexpr unsigned kEvBreak = 0x40;
constexpr unsigned kEvErr = 0x80;
} // namespace commmsg

// The hidden window of the component: delivers the workers' notifications on its thread,
// one at a time and in the order sent, to the component's window procedure.
class TNotifyWindow : public QObject {
    Q_OBJECT
public:
    using Proc = std::function<void(int message, unsigned param)>;
    explicit TNotifyWindow(Proc proc);
    ~TNotifyWindow() override;

    // Any thread: posts the notification and waits until it has been handled, or dropped, or
    // the sender's generation has been released, or *giveUp reads true.
    void Send(std::uint64_t generation, int message, unsigned param,
              const std::atomic<bool>* giveUp = nullptr);
    // Main thread: from now on notifications of this generation are delivered.
    void SetLive(std::uint64_t generation);
    // Main thread: nothing sent by this generation or an older one waits any longer, and
    // notifications still queued for it are dropped.
    void Release(std::uint64_t generation);
    // Any thread: waiting senders test their giveUp flag again.
    void Kick();
    // Any thread: how many senders now wait for their notification to be handled.
    int Waiting() const;

protected:
    bool event(QEvent* e) override;

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::uint64_t released = 0;
        int waiting = 0;
    };
    class NotifyEvent;

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Proc proc_;
    std::uint64_t live_ = 0; // its thread only
};
