#pragma once
// A network line: raw TCP (a television's own LAN control port, a serial server's raw port) or
// telnet with RFC 2217's COM-PORT option (a serial server that sets its port's line), with the
// login a set may ask for before the first frame.
//
// Main thread only, on the event loop: the name is resolved and the connection made by Qt's
// socket without blocking. Open waits for the connection and the login in the event loop, as an
// exchange waits for its reply, bounded by the connect time-out at each step; the panel stays
// live meanwhile. An Open started inside that wait fails at once.
//
// The password is asked (Password) only when the set asks for it, and is written to the socket
// alone: never logged, never kept. The step's time-out does not run while it is asked: the user
// may take longer than the connection may.

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Line.h"
#include "LineAddress.h"
#include "Telnet.h"

class QTcpSocket;
class QTimer;

class TNetLine : public TLine {
    Q_OBJECT
public:
    // After the password, this long without a refusal lets the frames through: a set that
    // accepts a login often says nothing.
    static constexpr std::chrono::milliseconds kLoginSettle{250};
    // The set's text kept while the login and the greeting are read: the last of it, where the
    // prompt is, whatever a server sends.
    static constexpr int kMaxText = 512;
    // Bytes the far end has not taken yet: frames are nine bytes, telnet's answers three; past
    // this the far end reads nothing, and the connection is given up.
    static constexpr qint64 kMaxUnsent = 4096;

    explicit TNetLine(QObject* parent = nullptr);
    ~TNetLine() override;

    void SetAddress(const lineaddress::LineAddress& address);
    // The address as the settings hold it: one that does not parse makes every open fail, with
    // the parser's reason.
    void SetAddress(const QString& text);
    const lineaddress::LineAddress& GetAddress() const { return Address; }
    // The login name; empty for a set that asks for none.
    void SetUser(const QString& user) { User = user; }
    // For the connection and for each step of the login.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { ConnectTimeout = timeout; }
    // Asked when the set asks for the password; nothing when there is none to give, with
    // `reason` set to why when it is known (the user cancelled the question, say).
    std::function<std::optional<QString>(QString& reason)> Password;

    void Open() override;
    void Close() override;
    // Also after the far end has gone, until Close: the owner decides.
    bool IsOpen() const override { return Stage == Stages::Ready || Stage == Stages::Dropped; }
    bool Write(const char* data, int size, const std::function<bool()>& stillWanted) override;
    int Read(char* buffer, int size) override;
    void ClearReceived() override { Input.clear(); }
    std::string OpenFailure() const override { return FOpenFailure; }
    TLineFailure OpenFailureKind() const override { return FOpenFailureKind; }
    std::string LossReason() const override { return FLossReason; }
    QString Name() const override;
    bool ClosesWhenIdle() const override { return true; }
    // The far end has closed the connection (or it broke) since the last open.
    bool Dropped() const override { return Stage == Stages::Dropped; }
    // The last login was refused (until a login goes through): a password kept for the run is
    // then wrong.
    bool LoginRefused() const { return Refused; }
    // The settings' text is an address; one that is not makes every open fail alike.
    bool HasAddress() const { return AddressError.isEmpty(); }
    // Bytes held of the set's text and of a telnet subnegotiation: bounded by kMaxText and
    // telnet::kMaxSubnegotiation whatever the far end sends.
    int HeldBytes() const;

private:
    enum class Stages {
        Closed,
        Connecting,
        Negotiating,
        LoginPrompt,
        PasswordPrompt,
        Judging,
        Greeting, // the connection is made: what the set says of itself goes by first
        Ready,
        Dropped,
        Failed
    };

    void Connected();
    void Arrived();
    void Gone(const QString& why);
    void StepTimedOut();
    void Login(const QByteArray& text);
    void AfterNegotiation();
    void Negotiate();
    bool Silent(QTimer* again);
    void BeginGreeting();
    void GreetingEnded();
    void KeepText(const QByteArray& bytes);
    void Fail(const QString& reason, TLineFailure kind = TLineFailure::System);
    // After the open: the far end is given up, and the line is lost with `reason`.
    void GiveUp(const QString& reason);
    bool Overrun();
    void Become(Stages next);
    void Send(const QByteArray& bytes);
    void DropSocket();

    lineaddress::LineAddress Address;
    QString AddressText;  // as given, while it does not parse
    QString AddressError; // why it does not parse; empty when it does
    QString User;
    std::chrono::milliseconds ConnectTimeout{3000};
    QTcpSocket* Socket = nullptr;
    QTimer* const StepTmr;    // bounds each step of the open
    QTimer* const SettleTmr;  // the silence after the password
    QTimer* const SilenceTmr; // the silence that ends a greeting
    Stages Stage = Stages::Closed;
    std::unique_ptr<telnet::Decoder> Telnet;
    bool SettingsSent = false; // the far port's line settings went out
    QByteArray Greeting;       // the set's text during the login and the greeting: its tail
    bool Heard = false;        // a byte came on this connection
    char LastByte = 0;         // the last byte before the present piece, on a raw connection
    QByteArray Input;          // received data not yet read
    std::string FOpenFailure;
    TLineFailure FOpenFailureKind = TLineFailure::None;
    std::string FLossReason;
    bool Refused = false;
};
