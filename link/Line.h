#pragma once
// The line to the television, whatever carries it: the serial component (SerialLine.h) or a
// network connection (NetLine.h). The exchange, the line watch and the search use a line only
// through this seam.
//
// Thread safety: the thread that made the line only (the main thread, or a search's question's
// own), as are its events; CancelOpen from any thread. OnReceive is raised with the number of
// bytes waiting; bytes a handler leaves unread stay and are counted again by the next event.
// OnLineLost is raised once per open, when the far end or the device went away; the line stays
// "open" for its owner until Close, which is the owner's decision.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

#include "LineFailure.h"

// The silence that ends a television's reply, and a greeting before the first frame.
constexpr std::chrono::milliseconds kLineSilence{100};

class TLine;
using TLineGreetingEvent = std::function<void(TLine* Sender, const QByteArray& Greeting)>;
using TLineReceiveEvent = std::function<void(TLine* Sender, int ReceiveSize)>;
using TLineLostEvent = std::function<void(TLine* Sender)>;

class TLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws ECommError "ポートをオープンできませんでした" with the reason as its detail and its
    // kind (Kind()); both stay in OpenFailure() and OpenFailureKind() until an open works.
    virtual void Open() = 0;
    // Any thread: an open that waits where the line's own thread cannot end it (a serial port's
    // scan for other programs that have it open) gives up at once, as does every later open of
    // this line. A wait in the event loop (a network line's connect) ends with Close instead.
    virtual void CancelOpen() {}
    // Nothing on a closed line.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Hands the bytes over and returns without waiting for them to go out; false, sending
    // nothing, when the line is not open, or when stillWanted() reads false after the handlers
    // that ran while it waited for room.
    virtual bool Write(const char* data, int size, const std::function<bool()>& stillWanted) = 0;
    // Copies up to `size` waiting bytes; the number copied, or -1 on failure.
    virtual int Read(char* buffer, int size) = 0;
    // Drops every byte waiting to be read.
    virtual void ClearReceived() = 0;
    // Why the last open failed, in words with what to do; empty once an open has worked.
    virtual std::string OpenFailure() const = 0;
    // The kind of that failure; None once an open has worked.
    virtual TLineFailure OpenFailureKind() const { return TLineFailure::None; }
    // Why the far end was given up after the line had opened (it sent more than any answer
    // holds, say); empty for a far end that simply went, and once the line opens again.
    virtual std::string LossReason() const { return {}; }
    // The line as the user names it: "COM3", "192.168.1.20:3001".
    virtual QString Name() const = 0;
    // Cheap, and opens nothing: whether an open could work now (a serial port's device is
    // there). A network line cannot tell without connecting.
    virtual bool MayOpen() const { return true; }
    // A line whose far end may close it when idle (a television's LAN port): a loss while no
    // exchange runs is then no loss, and the line opens again, quietly, at the next frame.
    virtual bool ClosesWhenIdle() const { return false; }
    // The far end has gone since the last open, and the owner has not closed the line yet.
    virtual bool Dropped() const { return false; }

    // Handlers: unset means no handler.
    TLineReceiveEvent OnReceive;
    TLineLostEvent OnLineLost;
    // What the far end sent on its own before the first frame (a welcome line), dropped from the
    // data; raised once per open, with at most the last few hundred bytes.
    TLineGreetingEvent OnGreeting;
};
