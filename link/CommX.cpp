#include "CommX.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <system_error>

#include "PortOpen.h"
#include "SysIo.h"

namespace {
constexpr const char* kAlreadyOpen = kLineAlreadyOpen;
constexpr const char* kBufferFailed = "通信用ポートのバッファを準備できませんでした";
constexpr const char* kBitRateFailed = "通信速度の設定でエラーが発生しました";
constexpr const char* kCharSizeFailed = "通信ビット数の設定でエラーが発生しました";
constexpr const char* kParityFailed = "通信パリティチェックの設定でエラーが発生しました";
constexpr const char* kStopBitFailed = "通信ストップビット数の設定でエラーが発生しました";
constexpr const char* kFlowCtrlFailed = "通信フロー制御の設定で失敗しました";
constexpr const char* kTimeOutFailed = "通信タイムアウト時間の設定で失敗しました";
constexpr const char* kXonFailed = "Ｘｏｎ文字の設定でエラーが発生しました";
constexpr const char* kXoffFailed = "Ｘｏｆｆ文字の設定でエラーが発生しました";
constexpr const char* kTransThreadFailed = "送信用スレッドを生成できませんでした";
constexpr const char* kReceiveThreadFailed = "受信用スレッドを生成できませんでした";

constexpr int kMaxQueuedBlocks = 32;
constexpr int kLowestBitRate = 10;
// The step of the main thread's two waits that run the event loop (room in the transmit queue,
// bytes for ReceiveBlock) and of ClearTransBuf's purges. Nothing announces a block the worker
// has finished, so TransBlock looks again each step; between looks the event loop runs, so that
// notifications, timers and a further key press are handled during the wait and a handler that
// closes the port ends it within a step.
constexpr std::chrono::milliseconds kPollStep{1};
// The workers' time to reach their waits before the open returns. Nothing here depends on it
// (the queue takes blocks before the worker runs, the port is watched from the receive worker's
// construction); it keeps an open as long as callers have always seen it.
constexpr std::chrono::milliseconds kAfterThreadStart{100};
// After the purges and before the stop: the workers' time to finish the write and the
// notification the purges cut short. The joins below are what make the stop safe.
constexpr std::chrono::milliseconds kBeforeWorkerStop{100};
// The port stays closed at least this long, DTR low since the start of the close, so that the
// far end sees the line drop even when SetPortNo opens it again at once.
constexpr std::chrono::milliseconds kAfterClose{200};
// Longer than one character at every standard rate (200 ms at 50 bit/s): the far end sees a
// break, not a framing error.
constexpr std::chrono::milliseconds kBreakLength{300};

// The errno behind a worker that could not be made: its descriptors' or the thread's own.
int errnoOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().value();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return ENOMEM;
    }
    return 0;
}

void flushQueue(SysIo& io, int fd, int queue) {
    int r;
    do {
        r = io.tcflush(fd, queue);
    } while (r == -1 && errno == EINTR);
}
} // namespace

std::function<void(const std::exception* error)> TCustomCommX::UnhandledException;

TCustomCommX::TCustomCommX(QObject* owner, SysIo* io)
    : QObject(owner), Io(io ? *io : SysIo::posix()) {
    NotifyWindow = std::make_unique<TNotifyWindow>([this](int message, unsigned param) {
        // A handler's exception must not cross the event loop.
        try {
            WndProc(message, param);
        } catch (const std::exception& error) {
            if (UnhandledException) {
                UnhandledException(&error);
            }
        } catch (...) {
            if (UnhandledException) {
                UnhandledException(nullptr);
            }
        }
    });
}

TCustomCommX::~TCustomCommX() {
    PortClose();
    if (FStopFd >= 0) {
        Io.close(FStopFd.exchange(-1));
    }
}

void TCustomCommX::SetProbing(bool on) {
    if (IsOpen()) {
        throw ECommError(kAlreadyOpen, TCommErrorCause::Caller);
    }
    if (on && FStopFd < 0) {
        const int fd = Io.eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) {
            throw ECommError(kLineCannotOpen, TCommErrorCause::System, errno);
        }
        FStopFd = fd;
    } else if (!on && FStopFd >= 0) {
        Io.close(FStopFd.exchange(-1));
    }
}

void TCustomCommX::CancelOpen() {
    if (const int fd = FStopFd; fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = Io.write(fd, &one, sizeof one);
    }
}

// ---- Opening and closing ----------------------------------------------------------------------

void TCustomCommX::PortOpen() {
    if (IsOpen()) {
        throw ECommError(kAlreadyOpen, TCommErrorCause::Caller);
    }
    int fd;
    try {
        fd = Probing() ? portopen::OpenExclusive(Io, FPortNo, portopen::Openers::Refuse,
                                                 portopen::OpenerScan{.stopFd = FStopFd})
                       : portopen::OpenExclusive(Io, FPortNo);
    } catch (const ECommError& error) {
        FOpenFailure = error.Reason();
        FOpenFailureKind = error.Kind();
        throw;
    }
    FHandle = fd;
    ++Generation;
    NotifyWindow->SetLive(Generation);
    LineLost = false;
    {
        std::lock_guard lock(CountLock);
        TransLength = 0;
        TransBlocks = 0;
    }

    try {
        SetBufferLength();
        flushQueue(Io, FHandle, TCOFLUSH);
        flushQueue(Io, FHandle, TCIFLUSH);
        // Nothing of an earlier port's settings may survive into this one.
        FDcb = Dcb{};
        termios t{};
        FLineSaved = Io.tcgetattr(FHandle, &t) == 0;
        if (FLineSaved) {
            termiosToDcb(t, FDcb);
            FLineBefore = t;
        }
        SetBitRate(FBitRate);
        SetCharSize(FCharSize);
        SetParityBit(FParityBit);
        SetStopBit(FStopBit);
        SetFlowCtrl(FFlowCtrl.load());
        SetTimeOut();
        SetXonChar(FXonChar);
        SetXoffChar(FXoffChar);
        LineCounters.Reset(Io, FHandle);
        ThreadCreate();
    } catch (const ECommError& error) {
        FOpenFailure = error.Message();
        FOpenFailureKind = error.Kind();
        PortClose();
        throw;
    } catch (...) {
        PortClose();
        throw;
    }
    FOpenFailure.clear();
    FOpenFailureKind = TLineFailure::None;
}

void TCustomCommX::ThreadCreate() {
    TransThread.reset();
    ReceiveThread.reset();
    try {
        TransThread =
            std::make_unique<TCommTransThread>(*this, FHandle, NotifyWindow.get(), Generation);
        TransThread->CharTime = charTime(FBitRate);
        TransThread->Resume();
    } catch (const std::exception& error) {
        TransThread.reset();
        throw ECommError(kTransThreadFailed, TCommErrorCause::System, errnoOf(error));
    }
    try {
        ReceiveThread =
            std::make_unique<TCommReceiveThread>(*this, FHandle, NotifyWindow.get(), Generation);
        ReceiveThread->Resume();
    } catch (const std::exception& error) {
        ReceiveThread.reset();
        throw ECommError(kReceiveThreadFailed, TCommErrorCause::System, errnoOf(error));
    }
    if (!Probing()) {
        Io.sleepFor(kAfterThreadStart);
    }
}

void TCustomCommX::PortClose() {
    if (!IsOpen()) {
        return;
    }
    SetDtrSignal(false);
    SetRtsSignal(false);
    ClearTransBuf();
    ClearReceiveBuf();
    if (!Probing()) {
        Io.sleepFor(kBeforeWorkerStop);
    }
    if (TransThread) {
        TransThread->Terminate();
    }
    if (ReceiveThread) {
        ReceiveThread->Terminate();
    }
    // A worker may wait for a notification that this thread cannot handle now; let it go, then
    // wait for both to finish with the port before it is closed.
    NotifyWindow->Release(Generation);
    if (TransThread) {
        TransThread->WaitFor();
    }
    if (ReceiveThread) {
        ReceiveThread->WaitFor();
    }
    TransThread.reset();
    ReceiveThread.reset();
    if (Probing()) {
        // Nothing queued may hold up the settings given back, or the close.
        flushQueue(Io, FHandle, TCIOFLUSH);
        if (FLineSaved) {
            Io.tcsetattr(FHandle, TCSANOW, &FLineBefore);
        }
        ReleasePort();
        return;
    }
    ReleasePort();
    Io.sleepFor(kAfterClose);
}

void TCustomCommX::ReleasePort() {
    portopen::CloseExclusive(Io, FHandle);
    FHandle = -1;
}

// ---- Setters ----------------------------------------------------------------------------------

void TCustomCommX::ApplyDcb(const char* failureText) {
    LineState before;
    const bool saved = saveLineState(Io, FHandle, before);
    int error = 0;
    if (!applyDcb(Io, FHandle, FDcb, &error)) {
        // The driver may have taken part of the block: it keeps what it had instead.
        if (saved) {
            restoreLineState(Io, FHandle, before);
        }
        // A driver refuses a setting it does not have with EINVAL or ENOTTY.
        const auto cause = error == 0 || notSupported(error) ? TCommErrorCause::Unsupported
                                                             : TCommErrorCause::System;
        throw ECommError(failureText, cause, error);
    }
}

void TCustomCommX::SetPortNo(int value) {
    FPortNo = value;
    if (IsOpen()) {
        PortClose();
        PortOpen();
    }
}

void TCustomCommX::SetBitRate(int value) {
    // Below 10 bit/s a character would take longer than the time base allows (CharTime
    // divides by BitRate / 10): refused, the previous rate stays.
    if (value < kLowestBitRate) {
        throw ECommError(kBitRateFailed, TCommErrorCause::Caller);
    }
    FBitRate = value;
    if (!IsOpen()) {
        return;
    }
    FDcb.BaudRate = static_cast<std::uint32_t>(value);
    ApplyDcb(kBitRateFailed);
    if (TransThread) {
        TransThread->CharTime = charTime(value);
    }
}

void TCustomCommX::SetCharSize(int value) {
    FCharSize = value;
    if (!IsOpen()) {
        return;
    }
    FDcb.ByteSize = static_cast<std::uint8_t>(value & 0xFF);
    ApplyDcb(kCharSizeFailed);
}

void TCustomCommX::SetParityBit(TCommParityBits value) {
    FParityBit = value;
    if (!IsOpen() || value > cpbEven) {
        return;
    }
    FDcb.Parity = static_cast<std::uint8_t>(value);
    ApplyDcb(kParityFailed);
}

void TCustomCommX::SetStopBit(TCommStopBits value) {
    FStopBit = value;
    if (!IsOpen() || value > csb2) {
        return;
    }
    FDcb.StopBits = static_cast<std::uint8_t>(value);
    ApplyDcb(kStopBitFailed);
}

void TCustomCommX::SetFlowCtrl(TCommFlowCtrls value) {
    FFlowCtrl = value;
    if (!IsOpen()) {
        return;
    }
    FDcb.Flags = flowCtrlFlags(value);
    FDcb.XonLim = xonXoffLimit(FBufLenReceive);
    FDcb.XoffLim = xonXoffLimit(FBufLenReceive);
    ApplyDcb(kFlowCtrlFailed);
}

void TCustomCommX::SetTimeOutTrans(int value) {
    FTimeOutTrans = value;
    SetTimeOut();
}

void TCustomCommX::SetTimeOutReceive(int value) {
    FTimeOutReceive = value;
    SetTimeOut();
}

// The time-outs are those of our own waits (the transmit worker's poll and ReceiveBlock's),
// which read the properties at each use: there is nothing to hand to the driver.
void TCustomCommX::SetTimeOut() {
    if (!IsOpen()) {
        return;
    }
    termios t{};
    if (Io.tcgetattr(FHandle, &t) != 0) {
        throw ECommError(kTimeOutFailed, TCommErrorCause::System, errno);
    }
}

void TCustomCommX::SetXonChar(char value) {
    FXonChar = value;
    if (!IsOpen()) {
        return;
    }
    FDcb.XonChar = value;
    ApplyDcb(kXonFailed);
}

void TCustomCommX::SetXoffChar(char value) {
    FXoffChar = value;
    if (!IsOpen()) {
        return;
    }
    FDcb.XoffChar = value;
    ApplyDcb(kXoffFailed);
}

void TCustomCommX::SetBufLenTrans(int value) {
    FBufLenTrans = value;
    SetBufferLength();
}

void TCustomCommX::SetBufLenReceive(int value) {
    FBufLenReceive = value;
    SetBufferLength();
    SetFlowCtrl(FFlowCtrl.load());
}

// The kernel's queues have sizes of their own; what can go wrong is a size that could hold
// nothing (a block of BufLenTrans bytes must hold at least one).
void TCustomCommX::SetBufferLength() {
    if (!IsOpen()) {
        return;
    }
    if (FBufLenTrans < 1 || FBufLenReceive < 1) {
        throw ECommError(kBufferFailed, TCommErrorCause::Caller);
    }
}

// ---- Sending ----------------------------------------------------------------------------------

bool TCustomCommX::TransChar(char c) {
    return TransBlock(&c, 1);
}

bool TCustomCommX::TransString(const QByteArray& s) {
    if (s.isEmpty()) {
        return true;
    }
    if (s.size() > INT_MAX) {
        return false;
    }
    return TransBlock(s.constData(), static_cast<int>(s.size()));
}

bool TCustomCommX::TransBlock(const void* data, int size) {
    return TransBlockWhile(data, size, {});
}

bool TCustomCommX::TransBlockWhile(const void* data, int size,
                                   const std::function<bool()>& stillWanted) {
    if (size == 0) {
        return true;
    }
    if (size < 0 || data == nullptr) {
        return false;
    }
    const char* next = static_cast<const char*>(data);
    int remaining = size;
    const std::uint64_t generation = Generation;
    while (remaining > 0) {
        // Handlers run inside the wait below; one of them may have closed (or reopened) the
        // port, and the rest of this transfer then has nowhere to go.
        if (!IsOpen() || !TransThread || !TransThread->Running() || Generation != generation) {
            return false;
        }
        int queued;
        {
            std::lock_guard lock(CountLock);
            queued = TransBlocks;
        }
        if (queued >= kMaxQueuedBlocks) {
            QCoreApplication::processEvents();
            if (stillWanted && !stillWanted()) {
                return false;
            }
            Io.sleepFor(kPollStep);
            continue;
        }
        if (FBufLenTrans < 1) {
            return false;
        }
        const int chunk = std::min(remaining, FBufLenTrans);
        TTransBlock block;
        try {
            block = std::make_unique<TTransBlockData>(next, static_cast<std::size_t>(chunk));
        } catch (const std::bad_alloc&) {
            // Passing over the chunk would leave a hole in the data: report the failure.
            return false;
        }
        {
            std::lock_guard lock(CountLock);
            TransLength += chunk;
            TransBlocks += 1;
        }
        TransThread->Post(std::move(block));
        next += chunk;
        remaining -= chunk;
    }
    return true;
}

void TCustomCommX::FinishBlock(std::size_t size) {
    std::lock_guard lock(CountLock);
    TransLength -= static_cast<int>(size);
    if (TransLength < 0) {
        TransLength = 0;
    }
    if (TransBlocks > 0) {
        --TransBlocks;
    }
    CountChanged.notify_all();
}

// ---- Receiving --------------------------------------------------------------------------------

int TCustomCommX::ReceiveChar() {
    char c = 0;
    if (ReceiveBlock(&c, 1) != 1) {
        return -1;
    }
    return static_cast<unsigned char>(c);
}

int TCustomCommX::ReceiveBlock(char* buffer, int size) {
    if (!IsOpen() || !ReceiveThread || !ReceiveThread->Running() || buffer == nullptr || size < 0) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    const std::uint64_t generation = Generation;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeOutReceive);
    bool waited = false;
    for (;;) {
        ssize_t n;
        do {
            n = Io.read(FHandle, buffer, static_cast<std::size_t>(size));
        } while (n == -1 && errno == EINTR);
        if (n > 0) {
            return static_cast<int>(n);
        }
        // A read of 0 from a tty in raw mode with VMIN 1 means a hang-up.
        if (n == 0 || errno != EAGAIN) {
            const bool lost = n == 0 || commx::isLineGone(errno);
            ReportLineErrors();
            if (lost && MarkLineLost()) {
                LineLostEvent();
            }
            return -1;
        }
        // Nothing has come yet: wait at most TimeOutReceive, handling events every 1 ms.
        if (waited && std::chrono::steady_clock::now() >= deadline) {
            return 0;
        }
        if (!waited && FTimeOutReceive <= 0) {
            return 0;
        }
        waited = true;
        QCoreApplication::processEvents();
        if (!IsOpen() || !ReceiveThread || !ReceiveThread->Running() || Generation != generation) {
            return -1;
        }
        pollfd fds{FHandle, POLLIN, 0};
        if (Io.poll(&fds, 1, static_cast<int>(kPollStep.count())) == -1 && errno != EINTR) {
            ReportLineErrors();
            return -1;
        }
    }
}

void TCustomCommX::ReportLineErrors() {
    // On the main thread the notification is a direct call, as a message sent to a window of
    // the calling thread is.
    const unsigned bits = LineCounters.TakeErrors(Io, FHandle);
    if (bits != 0) {
        ErrEvent(bits);
    }
}

// ---- Discarding and lengths -------------------------------------------------------------------

void TCustomCommX::PurgeOutput() {
    std::lock_guard lock(TransLock);
    flushQueue(Io, FHandle, TCOFLUSH);
}

void TCustomCommX::ClearTransBuf() {
    if (!IsOpen()) {
        return;
    }
    if (!TransThread) {
        PurgeOutput();
        return;
    }
    TransThread->Aborting = true;
    // Release the worker from a pending notification and from its wait for room on the line.
    NotifyWindow->Kick();
    TransThread->Wake();
    // Purged again each step: a write the worker began before it saw Aborting may still put
    // bytes into the driver after a purge. The event loop does not run here; Aborting is what
    // releases a worker that waits for its error notification.
    for (;;) {
        PurgeOutput();
        std::unique_lock lock(CountLock);
        if (CountChanged.wait_for(lock, kPollStep, [this] { return TransLength == 0; })) {
            break;
        }
    }
    // What the worker wrote while it was being stopped.
    PurgeOutput();
    TransThread->Aborting = false;
}

void TCustomCommX::ClearReceiveBuf() {
    if (IsOpen()) {
        flushQueue(Io, FHandle, TCIFLUSH);
    }
}

int TCustomCommX::GetTransLength() {
    if (!IsOpen()) {
        return 0;
    }
    std::lock_guard lock(CountLock);
    return TransLength;
}

int TCustomCommX::GetReceiveLength() {
    if (!IsOpen()) {
        return 0;
    }
    int waiting = 0;
    if (retryIoctl(Io, FHandle, FIONREAD, &waiting) != 0) {
        return 0;
    }
    return waiting;
}

// ---- Modem lines and break --------------------------------------------------------------------

void TCustomCommX::SetRtsSignal(bool on) {
    if (IsOpen()) {
        int bits = TIOCM_RTS;
        retryIoctl(Io, FHandle, on ? TIOCMBIS : TIOCMBIC, &bits);
    }
}

void TCustomCommX::SetDtrSignal(bool on) {
    if (IsOpen()) {
        int bits = TIOCM_DTR;
        retryIoctl(Io, FHandle, on ? TIOCMBIS : TIOCMBIC, &bits);
    }
}

bool TCustomCommX::IsSignal(unsigned mask) {
    if (!IsOpen()) {
        return false;
    }
    int bits = 0;
    if (retryIoctl(Io, FHandle, TIOCMGET, &bits) != 0) {
        return false;
    }
    return (modemStatus(bits) & mask) != 0;
}

bool TCustomCommX::IsCtsSignal() {
    return IsSignal(dcb::kCtsOn);
}
bool TCustomCommX::IsDsrSignal() {
    return IsSignal(dcb::kDsrOn);
}
bool TCustomCommX::IsRingSignal() {
    return IsSignal(dcb::kRingOn);
}
bool TCustomCommX::IsRlsdSignal() {
    return IsSignal(dcb::kRlsdOn);
}

void TCustomCommX::SendBreak() {
    if (!IsOpen()) {
        return;
    }
    if (retryIoctl(Io, FHandle, TIOCSBRK, nullptr) != 0) {
        return;
    }
    Io.sleepFor(kBreakLength);
    retryIoctl(Io, FHandle, TIOCCBRK, nullptr);
}

// ---- Notifications ----------------------------------------------------------------------------

void TCustomCommX::WndProc(int message, unsigned param) {
    switch (message) {
    case commmsg::kReceive:
        ReceiveEvent();
        break;
    case commmsg::kBreak:
        BreakEvent();
        break;
    case commmsg::kError:
        ErrEvent(param);
        break;
    case commmsg::kLineLost:
        LineLostEvent();
        break;
    default:
        break;
    }
}

void TCustomCommX::ReceiveEvent() {
    if (!IsOpen() || !OnReceive) {
        return;
    }
    const int waiting = GetReceiveLength();
    if (waiting != 0) {
        OnReceive(this, waiting);
    }
}

void TCustomCommX::BreakEvent() {
    if (IsOpen() && OnBreak) {
        OnBreak(this);
    }
}

void TCustomCommX::ErrEvent(unsigned errorState) {
    if (IsOpen() && OnError) {
        OnError(this, static_cast<int>(errorState));
    }
}

void TCustomCommX::LineLostEvent() {
    if (IsOpen() && OnLineLost) {
        OnLineLost(this);
    }
}
