#pragma once
// The serial component's two workers and the channel by which they reach the main thread.
//
// Threads: the transmit worker (TCommTransThread) writes the queued blocks; the receive worker
// (TCommReceiveThread) waits for received characters and turns them, with the line errors and
// breaks counted by the driver, into notifications. A notification is posted to NotifyWindow,
// which lives on the main thread, and the worker waits until its handler has run there, or until
// the component releases it (PortClose) or, for the transmit worker, until ClearTransBuf aborts.
//
// Shared with the component, under its locks: TransLength and TransBlocks (CountLock); every
// write and every output purge (TransLock); the line counters (their own lock). Aborting,
// CharTime and each worker's stop request are atomics written by the main thread.

#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SysIo;
class TCustomCommX;

namespace commmsg {
// Notification numbers (WM_USER + 0x100 and up).
constexpr int kReceive = 0x500;
constexpr int kBreak = 0x501;
constexpr int kError = 0x502;
// Port event mask bits.
constexpr unsigned kEvRxChar = 0x01;
constexpr unsigned kEvBreak = 0x40;
constexpr unsigned kEvErr = 0x80;
// Line error bits.
constexpr unsigned kCeOverrun = 0x02;
constexpr unsigned kCeRxParity = 0x04;
constexpr unsigned kCeFrame = 0x08;
} // namespace commmsg

// The hidden window of the component: delivers the workers' notifications on the main thread,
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
    std::uint64_t live_ = 0; // main thread only
};

// The driver's counters of line errors and breaks (TIOCGICOUNT), turned into "since the last
// look". Drivers without counters (pseudo-terminals, many USB adapters) report nothing.
class TLineCounters {
public:
    // The baseline at open.
    void Reset(SysIo& io, int fd);
    // Overrun, parity and framing error bits since the last call.
    unsigned TakeErrors(SysIo& io, int fd);
    // Whether a break was seen since the last call.
    bool TakeBreak(SysIo& io, int fd);

private:
    struct Counts {
        int frame = 0, parity = 0, overrun = 0, brk = 0;
    };
    bool Read(SysIo& io, int fd, Counts& counts);

    std::mutex lock_;
    bool supported_ = false;
    Counts last_;
};

// One block of outgoing bytes. Owned by the transmit worker from the hand-over; destroying it
// is its release. Live counts the blocks not yet released, process-wide.
struct TTransBlockData {
    explicit TTransBlockData(const char* data, std::size_t size);
    ~TTransBlockData();
    TTransBlockData(const TTransBlockData&) = delete;
    TTransBlockData& operator=(const TTransBlockData&) = delete;

    std::vector<char> Bytes;
    static std::atomic<int> Live;
};
using TTransBlock = std::unique_ptr<TTransBlockData>;

class TCommTransThread {
public:
    // Creates the worker suspended, with its wake-up descriptor. Throws when that fails.
    TCommTransThread(TCustomCommX& owner, int portHandle, TNotifyWindow* notifyWindow,
                     std::uint64_t generation);
    // Stops the worker if it runs and waits for it.
    ~TCommTransThread();
    TCommTransThread(const TCommTransThread&) = delete;
    TCommTransThread& operator=(const TCommTransThread&) = delete;

    // Main thread.
    void Resume();
    void Post(TTransBlock block);
    void Terminate();
    void Wake();
    void WaitFor();

    // Any thread: false once the worker has ended, on request or on its own.
    bool Running() const { return !Finished.load(); }

    // Set by ClearTransBuf: write nothing more and release every block.
    std::atomic<bool> Aborting{false};
    // One character's time on the line, milliseconds.
    std::atomic<int> CharTime{0};

private:
    void Execute();
    void HalfCtrlStart();
    void HalfCtrlEnd();
    bool TakeBlock(TTransBlock& block);
    void WriteBlock(const char* data, std::size_t size);
    void WaitDrained();
    void DrainWakeUp();
    void SetRts(bool on);
    void ReportLineErrors();
    bool Stopping() const { return Aborting.load() || Terminated.load(); }

    TCustomCommX& Owner;
    SysIo& Io;
    const int PortHandle;
    TNotifyWindow* const NotifyWindow;
    const std::uint64_t Generation;
    int WakeFd = -1;
    bool LsrSupported = true; // worker thread only

    std::mutex QueueLock;
    std::condition_variable QueueReady;
    std::deque<TTransBlock> Queue; // under QueueLock
    bool Ended = false;            // under QueueLock: the worker takes no more blocks
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Finished{false};
    std::thread Thread;
};

class TCommReceiveThread {
public:
    // Creates the worker suspended, with its wake-up descriptor (CommEvent) and its event set.
    // Throws when either cannot be made.
    TCommReceiveThread(TCustomCommX& owner, int portHandle, TNotifyWindow* notifyWindow,
                       std::uint64_t generation);
    ~TCommReceiveThread();
    TCommReceiveThread(const TCommReceiveThread&) = delete;
    TCommReceiveThread& operator=(const TCommReceiveThread&) = delete;

    // Main thread.
    void Resume();
    void Terminate();
    void Wake();
    void WaitFor();
    // Any thread: false once the worker has ended, on request or on its own.
    bool Running() const { return !Finished.load(); }

private:
    void Execute();
    void Notify(int message, unsigned param);

    TCustomCommX& Owner;
    SysIo& Io;
    const int PortHandle;
    TNotifyWindow* const NotifyWindow;
    const std::uint64_t Generation;
    int CommEvent = -1;
    int EventSet = -1;
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Finished{false};
    std::thread Thread;
};
