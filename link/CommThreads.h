#pragma once
// The serial component's two workers.
//
// Threads: the transmit worker (TCommTransThread) writes the queued blocks; the receive worker
// (TCommReceiveThread) waits for received characters and turns them, with the line errors and
// breaks counted by the driver (LineCounters.h), into notifications. A notification is posted to
// NotifyWindow (NotifyWindow.h), which lives on the component's thread, and the worker waits until
// its handler has run there, or until the component releases it (PortClose) or, for the transmit
// worker, until ClearTransBuf aborts.
//
// Shared with the component, under its locks: TransLength and TransBlocks (CountLock); every
// write and every output purge (TransLock); the line counters (their own lock). Aborting,
// CharTime and each worker's stop request are atomics written by the component's thread.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LineCounters.h"
#include "NotifyWindow.h"

class SysIo;
class TCustomCommX;

namespace commx {
// The errors by which a read or write says the device itself is gone (an adapter pulled out).
inline bool isLineGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}
} // namespace commx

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
    void ReportLineLost();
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
