#pragma once
// The serial port component: owns one serial port, its transmit and receive workers, and turns
// the workers' notifications into OnReceive, OnBreak, OnError and OnLineLost on its own thread.
//
// Thread safety: every public member but CancelOpen is called on the thread that created the
// component, and every event handler is called there: the main thread, or for the search's probe
// line its question's own thread, which waits in its event loop as the main thread does. The
// workers (CommThreads.h) share with it:
//   - TransLength, TransBlocks: under CountLock (TransBlock adds, the transmit worker subtracts);
//   - the port's writes and output purges: serialised by TransLock;
//   - FlowCtrl and TimeOutTrans: atomics, read by the transmit worker at each use;
//   - the line counters: under their own lock.
// Both workers are joined before the port is closed, so no worker touches a closed descriptor.
// A worker that ends on its own (a failed wait, an unexpected failure) is not restarted: from
// then on TransBlock returns false and ReceiveBlock -1, as with no worker, until the next open.
//
// What the platform cannot give:
//   - Line errors and breaks come from the driver's counters, which offer no wait of their own:
//     one with no byte after it is reported at the receive worker's next wake-up (the next byte
//     received), not at once. Drivers without counters (pseudo-terminals, many USB adapters)
//     report none.
//   - GetReceiveLength only reads the input queue's length; it does not clear the error counts.
//   - Half-duplex turns RTS around once the driver's queue and the UART are empty. On a USB
//     adapter the adapter's own buffer is out of sight: RTS may drop under the last characters.
//   - A setter refused on an open port puts back the driver's previous settings, as read before
//     the change; the property and GetDcb() keep the new value.

#include <QByteArray>
#include <QObject>

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CommThreads.h"
#include "CommTypes.h"
#include "Dcb.h"
#include "LineCounters.h"
#include "NotifyWindow.h"

class SysIo;

class TCustomCommX;
using TCommReceiveEvent = std::function<void(TCustomCommX* Sender, int ReceiveSize)>;
using TCommBreakEvent = std::function<void(TCustomCommX* Sender)>;
using TCommErrEvent = std::function<void(TCustomCommX* Sender, int ErrorState)>;
using TCommLineLostEvent = std::function<void(TCustomCommX* Sender)>;

class TCustomCommX : public QObject {
    Q_OBJECT
public:
    // io: the operating-system calls; null means POSIX. Tests pass a fault-injecting one.
    explicit TCustomCommX(QObject* owner = nullptr, SysIo* io = nullptr);
    ~TCustomCommX() override;

    void PortOpen();
    void PortClose();

    // A port asked once and let go, as the television search asks one the user has not chosen:
    // PortOpen also refuses a device that another program merely has open (the scan of every
    // process's descriptors, which CancelOpen ends), neither the open nor the close waits for
    // the line to settle (nothing opens it again at once), and PortClose gives the line back the
    // settings it had before the open. Set while closed.
    void SetProbing(bool on);
    bool Probing() const { return FStopFd >= 0; }
    // Any thread, while probing: an open's scan for other openers, running or to come, ends at
    // once, and that open fails with ECANCELED. For good: a cancelled component opens no more.
    void CancelOpen();

    void SetPortNo(int value);
    void SetBitRate(int value);
    void SetCharSize(int value);
    void SetParityBit(TCommParityBits value);
    void SetStopBit(TCommStopBits value);
    void SetFlowCtrl(TCommFlowCtrls value);
    void SetTimeOutTrans(int value);
    void SetTimeOutReceive(int value);
    void SetXonChar(char value);
    void SetXoffChar(char value);
    void SetBufLenTrans(int value);
    void SetBufLenReceive(int value);

    int PortNo() const { return FPortNo; }
    int BitRate() const { return FBitRate; }
    int CharSize() const { return FCharSize; }
    TCommParityBits ParityBit() const { return FParityBit; }
    TCommStopBits StopBit() const { return FStopBit; }
    TCommFlowCtrls FlowCtrl() const { return FFlowCtrl.load(); }
    int TimeOutTrans() const { return FTimeOutTrans.load(); }
    int TimeOutReceive() const { return FTimeOutReceive; }
    char XonChar() const { return FXonChar; }
    char XoffChar() const { return FXoffChar; }
    int BufLenTrans() const { return FBufLenTrans; }
    int BufLenReceive() const { return FBufLenReceive; }
    // The open port's descriptor; all bits set while closed.
    unsigned Handle() const { return FHandle < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(FHandle); }
    // Whether the port is open; what the rest of the program asks rather than the handle's value.
    bool IsOpen() const { return FHandle >= 0; }
    // The component's copy of the line settings.
    const Dcb& GetDcb() const { return FDcb; }
    // Why the last PortOpen failed, in words with what to do (the reason under the error's text,
    // or the text itself); empty once an open has worked.
    const std::string& OpenFailure() const { return FOpenFailure; }
    // Its kind; None once an open has worked.
    TLineFailure OpenFailureKind() const { return FOpenFailureKind; }
    // Workers now waiting for the component's thread to handle their notification (diagnostics,
    // tests).
    int WaitingNotifications() const { return NotifyWindow->Waiting(); }

    bool TransChar(char c);
    bool TransString(const QByteArray& s);
    virtual bool TransBlock(const void* data, int size);
    // TransBlock that gives up, returning false, when stillWanted() reads false after the
    // handlers that ran in its wait for room: one of them may have made the bytes stale.
    bool TransBlockWhile(const void* data, int size, const std::function<bool()>& stillWanted);
    int ReceiveChar();
    virtual int ReceiveBlock(char* buffer, int size);

    void ClearTransBuf();
    void ClearReceiveBuf();
    int GetTransLength();
    int GetReceiveLength();

    void SetRtsSignal(bool on);
    void SetDtrSignal(bool on);
    bool IsCtsSignal();
    bool IsDsrSignal();
    bool IsRingSignal();
    bool IsRlsdSignal();
    void SendBreak();

    // Handlers: unset means no handler.
    TCommReceiveEvent OnReceive;
    TCommBreakEvent OnBreak;
    TCommErrEvent OnError;
    // The line is gone (a read of 0, a hang-up from a wait, EIO/ENXIO/ENODEV): called once per
    // open. The port stays open; closing it is the owner's decision.
    TCommLineLostEvent OnLineLost;

    // Whatever an event handler throws ends here instead of crossing the event loop (the
    // application points it at its error display); unset, it is dropped.
    static std::function<void(const std::exception* error)> UnhandledException;

private:
    friend class TCommTransThread;
    friend class TCommReceiveThread;

    void ThreadCreate();
    void SetTimeOut();
    void SetBufferLength();
    void ApplyDcb(const char* failureText);
    bool IsSignal(unsigned mask);
    void WndProc(int message, unsigned param);
    void ReceiveEvent();
    void BreakEvent();
    void ErrEvent(unsigned errorState);
    void LineLostEvent();
    // Any thread: true for the first caller after a loss of this open's line only.
    bool MarkLineLost() { return !LineLost.exchange(true); }
    void ReportLineErrors();
    void FinishBlock(std::size_t size);
    void PurgeOutput();
    void ReleasePort();

    SysIo& Io;
    std::unique_ptr<TNotifyWindow> NotifyWindow;
    std::unique_ptr<TCommTransThread> TransThread;
    std::unique_ptr<TCommReceiveThread> ReceiveThread;
    std::mutex TransLock;
    std::mutex CountLock;
    std::condition_variable CountChanged; // with CountLock
    TLineCounters LineCounters;
    std::atomic<bool> LineLost{false}; // this open's loss has been reported

    int FHandle = -1;
    // Probing: readable once the open is cancelled; -1 when not probing.
    std::atomic<int> FStopFd{-1};
    // Probing: the line's settings as the open found them, given back at the close.
    termios FLineBefore{};
    bool FLineSaved = false;
    std::string FOpenFailure;
    TLineFailure FOpenFailureKind = TLineFailure::None;
    std::uint64_t Generation = 0; // counts the opens, so that late notifications are known
    Dcb FDcb;
    int TransLength = 0; // under CountLock
    int TransBlocks = 0; // under CountLock

    int FPortNo = 1;
    int FBitRate = 9600;
    int FCharSize = 8;
    TCommParityBits FParityBit = cpbNone;
    TCommStopBits FStopBit = csb1;
    std::atomic<TCommFlowCtrls> FFlowCtrl{cfcRtsCts};
    std::atomic<int> FTimeOutTrans{3000};
    int FTimeOutReceive = 3000;
    char FXonChar = 0x11;
    char FXoffChar = 0x13;
    int FBufLenTrans = 2048;
    int FBufLenReceive = 2048;
};

// Publishes the properties; no operations of its own.
class TCommX : public TCustomCommX {
    Q_OBJECT
public:
    using TCustomCommX::TCustomCommX;
};
