#pragma once
// The serial port component: owns one serial port, its transmit and receive workers, and turns
// the workers' notifications into OnReceive, OnBreak and OnError on the main thread.
//
// Thread safety: every public member is called on the main thread only; every event handler is
// called on the main thread. (The worker threads and the shared state are described with the
// private members.)

#include <QObject>

#include <cstdint>
#include <functional>

#include "Exception.h"

class ECommError : public Exception {
public:
    using Exception::Exception;
};

enum TCommParityBits : std::uint8_t { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits : std::uint8_t { csb1, csb1p5, csb2 };
enum TCommFlowCtrls : std::uint8_t { cfcRtsCts, cfcDtrDsr, cfcXonXoff, cfcHalfHigh, cfcHalfLow, cfcNone };

class TCustomCommX;
using TCommReceiveEvent = std::function<void(TCustomCommX* Sender, int ReceiveSize)>;
using TCommBreakEvent = std::function<void(TCustomCommX* Sender)>;
using TCommErrEvent = std::function<void(TCustomCommX* Sender, int ErrorState)>;

class TCustomCommX : public QObject {
    Q_OBJECT
public:
    explicit TCustomCommX(QObject* owner = nullptr);
    ~TCustomCommX() override;

    void PortOpen();
    void PortClose();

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

    bool TransChar(char c);
    bool TransString(const QByteArray& s);
    virtual bool TransBlock(const void* data, int size);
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
};

// Publishes the properties; no operations of its own.
class TCommX : public TCustomCommX {
    Q_OBJECT
public:
    using TCustomCommX::TCustomCommX;
};
