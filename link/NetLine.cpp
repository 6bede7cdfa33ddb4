/*
 * Carries frames over TCP, as raw bytes or through telnet with the COM-PORT option. Open starts
 * the connection and runs the event loop while socket signals and timers move Stage on:
 * connecting, negotiating for telnet, then either waiting for a greeting to fall silent or going
 * through name, password and judging. Fail records why a stage ended, and Open throws it. Once
 * Ready, Arrived gathers data in Input for Read, and a loss is told through OnLineLost. A line
 * lost that way must be closed before it can open again.
 */
#include "NetLine.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "CommTypes.h"

namespace {

constexpr const char* kCannotOpen = kLineCannotOpen;
constexpr const char* kAlreadyOpen = kLineAlreadyOpen;

// Precise, since Qt's default timers may be off by 5 percent. The parent owns the timer.
QTimer* OneShot(QObject* parent, std::chrono::milliseconds interval) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    return timer;
}

// The set's last line, as a prompt ends it: "login: " -> "login:".
bool EndsWithPrompt(const QByteArray& text, const char* prompt) {
    return text.trimmed().toLower().endsWith(prompt);
}

// The prompt must stand at the very end: "Last login: Mon" in a welcome does not ask for a name.
bool AsksForName(const QByteArray& text) {
    return EndsWithPrompt(text, "login:") || EndsWithPrompt(text, "username:");
}

// A telnet command that opens a negotiation: IAC, then WILL, WONT, DO, DONT or SB.
bool HasNegotiation(char before, const QByteArray& bytes) {
    char previous = before;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // SB, WILL, WONT, DO and DONT have consecutive codes in telnet, 250 to 254, so a range
        // covers the last four. `before` is the last byte of the previous read, which catches an
        // IAC and its command that arrive apart.
        if (static_cast<std::uint8_t>(previous) == telnet::kIac &&
            (b == telnet::kSb || (b >= telnet::kWill && b <= telnet::kDont))) {
            return true;
        }
        // A doubled IAC is a data byte, and starts nothing.
        previous = static_cast<std::uint8_t>(previous) == telnet::kIac ? '\0' : c;
    }
    return false;
}

// Being asked for the name again counts as a refusal too, for sets that give no reason. This holds
// only if the caller has cleared the first prompt from the text.
bool SaysRefused(const QByteArray& text) {
    const QByteArray lower = text.toLower();
    for (const char* word : {"incorrect", "denied", "fail", "invalid", "wrong", "error"}) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return AsksForName(text);
}

QString LoginRefusedText(const QString& name) {
    return QStringLiteral("%1 がログインを拒みました: 「通信設定」タブのユーザー名とパスワードを"
                          "確かめてください.")
        .arg(name);
}

} // namespace

TNetLine::TNetLine(QObject* parent)
    : TLine(parent), StepTmr(OneShot(this, ConnectTimeout)), SettleTmr(OneShot(this, kLoginSettle)),
      SilenceTmr(OneShot(this, kLineSilence)) {
    connect(StepTmr, &QTimer::timeout, this, [this] { StepTimedOut(); });
    connect(SettleTmr, &QTimer::timeout, this, [this] {
        // Silence after the password means the login was accepted. What was said meanwhile becomes
        // the greeting, and the Greeting stage is skipped.
        if (Stage == Stages::Judging && Silent(SettleTmr)) {
            Refused = false;
            GreetingEnded();
        }
    });
    connect(SilenceTmr, &QTimer::timeout, this, [this] {
        if (Stage == Stages::Greeting && Silent(SilenceTmr)) {
            GreetingEnded();
        }
    });
}

// Cuts the socket's signals off while the members their handlers use still exist.
TNetLine::~TNetLine() {
    DropSocket();
}

void TNetLine::SetAddress(const lineaddress::LineAddress& address) {
    Address = address;
    AddressText.clear();
    AddressError.clear();
}

// Text that does not parse is kept with its reason: Name shows what was typed, and Open fails with
// BadAddress before it makes a socket.
void TNetLine::SetAddress(const QString& text) {
    const lineaddress::Parsed parsed = lineaddress::ParseLineAddress(text);
    if (parsed.address) {
        SetAddress(*parsed.address);
    } else {
        Address = {};
        AddressText = text.trimmed();
        AddressError = parsed.error;
    }
}

QString TNetLine::Name() const {
    return AddressError.isEmpty() ? Address.Text() : AddressText;
}

void TNetLine::Open() {
    // A dropped line still counts as open here, so its owner must call Close first.
    if (Stage != Stages::Closed && Stage != Stages::Failed) {
        throw ECommError(kAlreadyOpen, TCommErrorCause::Caller);
    }
    if (!AddressError.isEmpty()) {
        FOpenFailure = AddressError.toStdString();
        FOpenFailureKind = TLineFailure::BadAddress;
        throw ECommError(kCannotOpen, TCommErrorCause::Caller, 0, FOpenFailure, FOpenFailureKind);
    }
    Input.clear();
    Greeting.clear();
    Heard = false;
    LastByte = 0;
    SettingsSent = false;
    Telnet = Address.protocol == lineaddress::Protocol::Rfc2217
                 ? std::make_unique<telnet::Decoder>()
                 : nullptr;
    FOpenFailure.clear();
    FOpenFailureKind = TLineFailure::None;
    FLossReason.clear();
    Socket = new QTcpSocket(this);
    connect(Socket, &QTcpSocket::connected, this, [this] { Connected(); });
    connect(Socket, &QTcpSocket::readyRead, this, [this] { Arrived(); });
    connect(Socket, &QTcpSocket::disconnected, this,
            [this] { Gone(QStringLiteral("接続が閉じられました")); });
    connect(Socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (Socket != nullptr) {
            Gone(Socket->errorString());
        }
    });
    // The stage is set before connecting, so that an error raised at once is judged by Gone as a
    // failed connection.
    Become(Stages::Connecting);
    Socket->connectToHost(Address.host, Address.port);
    // Sleeps until an event comes; the socket's signals and the step timer move the stage on.
    while (Stage != Stages::Ready && Stage != Stages::Failed && Stage != Stages::Closed) {
        // Other events of this thread run here as well, so a handler may call Close in the middle
        // of an open; the loop then sees Closed and ends.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (Stage != Stages::Ready) {
        // Fail always leaves a reason, so none means that Close ended the wait.
        if (FOpenFailure.empty()) {
            FOpenFailure = QStringLiteral("%1 への接続は, できる前に閉じられました.")
                               .arg(Name())
                               .toStdString();
            FOpenFailureKind = TLineFailure::Lost;
        }
        // Fail leaves the socket in place; it is dropped here, and Closed lets the next Open start
        // afresh.
        DropSocket();
        Stage = Stages::Closed;
        throw ECommError(kCannotOpen, TCommErrorCause::System, 0, FOpenFailure,
                         FOpenFailureKind == TLineFailure::None ? TLineFailure::System
                                                                : FOpenFailureKind);
    }
}

void TNetLine::Close() {
    StepTmr->stop();
    SettleTmr->stop();
    SilenceTmr->stop();
    DropSocket();
    Input.clear();
    Greeting.clear();
    // An open still waiting ends with its reason, or with this close.
    Stage = Stage == Stages::Failed ? Stages::Failed : Stages::Closed;
}

bool TNetLine::Write(const char* data, int size, const std::function<bool()>& /*stillWanted*/) {
    if (Stage != Stages::Ready || Socket == nullptr || size < 0) {
        return false;
    }
    // Send may find too much unsent and give the line up, so OnLineLost can be raised inside this
    // call, which still returns true.
    Send(QByteArray(data, size));
    return true;
}

int TNetLine::Read(char* buffer, int size) {
    if (size < 0) {
        return -1;
    }
    // Input is emptied when the line closes or is lost, so a read then gives 0, not -1. What does
    // not fit the buffer stays for the next read.
    const int count = std::min(size, static_cast<int>(Input.size()));
    std::memcpy(buffer, Input.constData(), static_cast<std::size_t>(count));
    Input.remove(0, count);
    return count;
}

void TNetLine::Send(const QByteArray& bytes) {
    Socket->write(Telnet ? telnet::Escape(bytes) : bytes);
    // Onto the wire now, as the serial line's worker writes at once, not when the event loop
    // next comes round; what the socket cannot take yet goes then.
    Socket->flush();
    Overrun();
}

int TNetLine::HeldBytes() const {
    return static_cast<int>(Greeting.size()) + (Telnet ? Telnet->Pending() : 0);
}

void TNetLine::KeepText(const QByteArray& bytes) {
    Greeting.append(bytes);
    // The oldest bytes go first, since prompts are looked for at the end.
    if (Greeting.size() > kMaxText) {
        Greeting.remove(0, Greeting.size() - kMaxText);
    }
}

// A far end that sends without end, or reads nothing of what it is sent: given up with its
// reason rather than held in memory.
bool TNetLine::Overrun() {
    QString why;
    if (Telnet && Telnet->Overrun()) {
        why = QStringLiteral("%1 が telnet のサブネゴシエーションを %2 バイトを超えて送り続けま"
                             "した: RFC 2217 のシリアルサーバーではないか, 壊れています.")
                  .arg(Name())
                  .arg(telnet::kMaxSubnegotiation);
    } else if (Socket != nullptr && Socket->bytesToWrite() > kMaxUnsent) {
        why = QStringLiteral("%1 が送ったものを受け取りません (%2 バイトを超えて残りました): "
                             "テレビ (またはシリアルサーバー) を確かめてください.")
                  .arg(Name())
                  .arg(kMaxUnsent);
    } else {
        return false;
    }
    // An open line is lost, one still opening fails its open, and a dropped one has been reported
    // already. On true the caller must stop, as the socket may be gone.
    if (Stage == Stages::Ready) {
        GiveUp(why);
    } else if (Stage != Stages::Dropped) {
        Fail(why, TLineFailure::Overrun);
    }
    return true;
}

void TNetLine::GiveUp(const QString& reason) {
    // Stored before the event, so that the handler can read it from LossReason. The socket is
    // dropped first too, and its signals cannot report the loss a second time.
    FLossReason = reason.toStdString();
    Input.clear();
    DropSocket();
    Stage = Stages::Dropped;
    if (OnLineLost) {
        OnLineLost(this);
    }
}

bool TNetLine::Silent(QTimer* again) {
    // On a busy machine a timer's turn may come before the socket's, with the bytes that break
    // the silence already here: the timer waits again for them to be read.
    char byte = 0;
    // bytesAvailable counts what Qt has already read, and recv looks for what the system still
    // holds. MSG_PEEK leaves the byte in place for Arrived, and MSG_DONTWAIT keeps the call from
    // blocking. A closed connection gives 0 and counts as silent.
    const bool waiting = Socket != nullptr && (Socket->bytesAvailable() > 0 ||
                                               ::recv(static_cast<int>(Socket->socketDescriptor()),
                                                      &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
    if (waiting) {
        again->start();
    }
    return !waiting;
}

void TNetLine::BeginGreeting() {
    // Two timers run from here: the line is ready when SilenceTmr ends, and the open fails when
    // StepTmr does. Each arrival restarts only the first, so with 100 ms of silence and a 3000 ms
    // time-out, a far end that sends every 50 ms fails after 3000 ms.
    Become(Stages::Greeting);
    SilenceTmr->start();
}

void TNetLine::GreetingEnded() {
    SilenceTmr->stop();
    const QByteArray greeting = std::exchange(Greeting, QByteArray());
    // Ready comes before the event, so a handler may write at once; Write would refuse in an
    // earlier stage.
    Become(Stages::Ready);
    if (!greeting.isEmpty() && OnGreeting) {
        OnGreeting(this, greeting);
    }
}

// Each stage that waits for the far end gets the whole time-out anew, and entering the same stage
// again restarts it. Ready and the stages that end an open run without one.
void TNetLine::Become(Stages next) {
    Stage = next;
    StepTmr->stop();
    if (next != Stages::Ready && next != Stages::Dropped && next != Stages::Failed &&
        next != Stages::Closed) {
        StepTmr->setInterval(ConnectTimeout);
        StepTmr->start();
    }
}

void TNetLine::Connected() {
    if (Stage != Stages::Connecting) {
        return;
    }
    // Frames are nine bytes: each must leave at once, not wait for more to fill a segment.
    Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A set switched off at the mains drops no connection; keep-alive finds it out at last.
    Socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (Telnet) {
        Become(Stages::Negotiating);
        Socket->write(telnet::Offer());
        return;
    }
    AfterNegotiation();
}

void TNetLine::AfterNegotiation() {
    if (User.isEmpty()) {
        BeginGreeting();
    } else {
        Become(Stages::LoginPrompt);
        // The greeting may have come with the telnet answers.
        if (!Greeting.isEmpty()) {
            // Without new bytes no further event would come, so a prompt already held is looked at
            // now.
            Login(QByteArray());
        }
    }
}

void TNetLine::Arrived() {
    if (Socket == nullptr) {
        return;
    }
    QByteArray bytes = Socket->readAll();
    // Lets StepTimedOut tell a server that never spoke from one that answered too little.
    Heard = Heard || !bytes.isEmpty();
    if (Telnet) {
        const telnet::Decoder::Result result = Telnet->Feed(bytes);
        if (!result.reply.isEmpty()) {
            Socket->write(result.reply);
        }
        if (Overrun()) {
            return;
        }
        bytes = result.data;
    } else if (Stage != Stages::Ready && !bytes.isEmpty()) {
        // Checked only before Ready: after that, 0xFF bytes are the television's data and must
        // pass untouched.
        if (HasNegotiation(LastByte, bytes)) {
            Fail(
                QStringLiteral("%1 は telnet サーバーです (telnet のネゴシエーションが届きました): "
                               "シリアルサーバーのポートなら, アドレスを rfc2217:// で始めるか, "
                               "ser2net の raw の受け口のポートにしてください.")
                    .arg(Name()),
                TLineFailure::NotATelevision);
            return;
        }
        LastByte = bytes.back();
    }
    switch (Stage) {
    case Stages::Ready:
        if (!bytes.isEmpty()) {
            Input.append(bytes);
            if (OnReceive) {
                // The count is all that waits in Input, not just this arrival. The handler may
                // close the line, so nothing is touched after it.
                OnReceive(this, static_cast<int>(Input.size()));
            }
        }
        return;
    case Stages::Negotiating:
        // Plain text can arrive among the telnet answers; it is kept, as it may be the greeting or
        // the login prompt.
        KeepText(bytes);
        Negotiate();
        return;
    case Stages::Greeting:
        if (!bytes.isEmpty()) {
            KeepText(bytes);
            SilenceTmr->start();
        }
        return;
    case Stages::LoginPrompt:
    case Stages::PasswordPrompt:
    case Stages::Judging:
        Login(bytes);
        return;
    default:
        return;
    }
}

void TNetLine::Negotiate() {
    if (Telnet->ComPortRefused()) {
        Fail(QStringLiteral("%1 はポートの設定 (RFC 2217) を断りました: シリアルサーバーの接続を "
                            "telnet (RFC 2217) にするか, アドレスを socket:// で始めてください.")
                 .arg(Name()),
             TLineFailure::RefusedOption);
        return;
    }
    if (!Telnet->ComPortAccepted()) {
        return;
    }
    if (!SettingsSent) {
        SettingsSent = true;
        Socket->write(telnet::LineSettings());
        // The same stage again, to give the answers to the settings a time-out of their own.
        Become(Stages::Negotiating);
        return;
    }
    // The settings are answered in order: the last answer means the far port has them all.
    if (Telnet->ComPortAnswers().contains(telnet::kSetControl + telnet::kServerOffset)) {
        AfterNegotiation();
    }
}

void TNetLine::Login(const QByteArray& text) {
    // Judged on all the text since the last step, so a prompt or a refusal split over two reads is
    // still found.
    KeepText(text);
    switch (Stage) {
    case Stages::LoginPrompt:
        if (AsksForName(Greeting)) {
            Greeting.clear();
            // The stage moves on before the name is sent: Send may fail the open, and a later
            // Become would hide that. Clearing the prompt first keeps SaysRefused from taking it
            // for a second request.
            Become(Stages::PasswordPrompt);
            Send(User.toUtf8() + '\r');
        }
        return;
    case Stages::PasswordPrompt:
        // Looked at before the prompt, so a text that holds both a refusal and "password:" counts
        // as refused.
        if (SaysRefused(Greeting)) {
            Fail(QStringLiteral(
                     "%1 がユーザー名を受け付けませんでした: 「通信設定」タブのユーザー名を"
                     "確かめてください.")
                     .arg(Name()),
                 TLineFailure::RefusedLogin);
        } else if (EndsWithPrompt(Greeting, "password:")) {
            Greeting.clear();
            QString why;
            // The user may be asked: no time-out meanwhile.
            StepTmr->stop();
            const std::optional<QString> password = Password ? Password(why) : std::nullopt;
            // Asking may have run the event loop, and anything in it.
            if (Stage != Stages::PasswordPrompt || Socket == nullptr) {
                return;
            }
            if (!password) {
                Fail(QStringLiteral("%1 がパスワードを求めていますが, パスワードがありません: %2")
                         .arg(Name(), why.isEmpty()
                                          ? QStringLiteral("設定の「通信設定」で入力してください.")
                                          : why),
                     TLineFailure::RefusedLogin);
                return;
            }
            Become(Stages::Judging);
            SettleTmr->start();
            Send(password->toUtf8() + '\r');
        }
        return;
    case Stages::Judging:
        if (SaysRefused(Greeting)) {
            Refused = true;
            Fail(LoginRefusedText(Name()), TLineFailure::RefusedLogin);
        } else if (!text.isEmpty()) {
            // A welcome: the frames go once it has been said.
            SettleTmr->start();
        }
        return;
    default:
        return;
    }
}

void TNetLine::StepTimedOut() {
    const int ms = static_cast<int>(ConnectTimeout.count());
    switch (Stage) {
    case Stages::Connecting:
        Fail(QStringLiteral("%1 に %2 ms のうちに接続できませんでした: テレビ (またはシリアル"
                            "サーバー) の電源とネットワーク, アドレスを確かめてください.")
                 .arg(Name())
                 .arg(ms),
             TLineFailure::TimedOut);
        return;
    case Stages::Negotiating:
        if (!Heard) {
            // A one-client server holds a second connection in its queue, and says nothing.
            Fail(QStringLiteral("%1 は接続を受けましたが, %2 ms のあいだ何も送ってきません: "
                                "一度に一つの接続だけを受けるシリアルサーバーが使用中です "
                                "(このプログラムのパネルが使っているかもしれません). パネルを"
                                "終了してから試してください. RFC 2217 に対応しないサーバーなら, "
                                "アドレスを socket:// で始めてください.")
                     .arg(Name())
                     .arg(ms),
                 TLineFailure::Busy);
            return;
        }
        Fail(QStringLiteral("%1 がポートの設定 (RFC 2217) に %2 ms のうちに答えませんでした: "
                            "RFC 2217 に対応しないサーバーなら, アドレスを socket:// で始めて"
                            "ください.")
                 .arg(Name())
                 .arg(ms),
             TLineFailure::TimedOut);
        return;
    case Stages::Greeting:
        Fail(QStringLiteral("%1 が %2 ms のあいだ送り続け, 最初のフレームを送れませんでした: "
                            "テレビ (またはシリアルサーバー) のアドレスか確かめてください.")
                 .arg(Name())
                 .arg(ms),
             TLineFailure::Overrun);
        return;
    case Stages::LoginPrompt:
        Fail(QStringLiteral("%1 が %2 ms のうちにログイン名を求めませんでした (login:): テレビが"
                            "ログインを求めないなら, ユーザー名を空にしてください.")
                 .arg(Name())
                 .arg(ms),
             TLineFailure::TimedOut);
        return;
    case Stages::PasswordPrompt:
    case Stages::Judging:
        Fail(QStringLiteral("%1 が %2 ms のうちにパスワードを求めませんでした (Password:): "
                            "ユーザー名を確かめてください.")
                 .arg(Name())
                 .arg(ms),
             TLineFailure::TimedOut);
        return;
    default:
        return;
    }
}

// A lost connection can raise both errorOccurred and disconnected. The first call changes the
// stage, and the second then finds Dropped or Failed and does nothing.
void TNetLine::Gone(const QString& why) {
    switch (Stage) {
    case Stages::Ready:
        // Told once; the owner closes the line.
        Input.clear();
        Stage = Stages::Dropped;
        if (OnLineLost) {
            OnLineLost(this);
        }
        return;
    case Stages::Connecting:
        if (Socket != nullptr && Socket->error() == QAbstractSocket::HostNotFoundError) {
            // Also a name server not reachable yet, as at a login: tried again.
            Fail(QStringLiteral("%1 が見つかりません: ホスト名を確かめてください.").arg(Name()),
                 TLineFailure::NotThere);
        } else if (Socket != nullptr &&
                   Socket->error() == QAbstractSocket::ConnectionRefusedError) {
            Fail(QStringLiteral("%1 が接続を拒みました: テレビの LAN 制御 (またはシリアル"
                                "サーバー) が動いているか, ポート番号を確かめてください.")
                     .arg(Name()),
                 TLineFailure::NotThere);
        } else {
            Fail(QStringLiteral("%1 に接続できませんでした (%2).").arg(Name(), why),
                 TLineFailure::NotThere);
        }
        return;
    case Stages::Judging:
    case Stages::PasswordPrompt:
        // A set that hangs up during the login has refused it as far as this line can tell.
        // RefusedLogin is no transient kind, so it is not tried again without the user.
        Refused = Stage == Stages::Judging;
        Fail(LoginRefusedText(Name()), TLineFailure::RefusedLogin);
        return;
    case Stages::Negotiating:
    case Stages::LoginPrompt:
    case Stages::Greeting:
        Fail(QStringLiteral("%1 が接続を閉じました (%2).").arg(Name(), why), TLineFailure::Lost);
        return;
    default:
        return;
    }
}

// Only records the failure and ends the wait: nothing is thrown inside a signal handler, and Open
// throws once its loop has seen Failed.
void TNetLine::Fail(const QString& reason, TLineFailure kind) {
    FOpenFailure = reason.toStdString();
    FOpenFailureKind = kind;
    SettleTmr->stop();
    SilenceTmr->stop();
    Become(Stages::Failed);
}

void TNetLine::DropSocket() {
    if (Socket == nullptr) {
        return;
    }
    QTcpSocket* socket = std::exchange(Socket, nullptr);
    // Disconnected before the abort, whose signals would otherwise come back through Gone as a
    // loss. Socket is already null by then, so a handler that runs late finds none.
    socket->disconnect(this);
    socket->abort();
    // Possibly inside one of its own signals.
    socket->deleteLater();
}
