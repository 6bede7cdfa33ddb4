// The network line against a small scripted server on the loopback: the bytes both ways, the
// login a set may ask for (and each way it fails), a far end that goes, and telnet's escaping.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommTypes.h"
#include "LineWatch.h"
#include "NetLine.h"
#include "Pump.h"
#include "Telnet.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

// One connection at a time; each step waits for the bytes received so far to end with `expect`,
// then sends `reply` and closes when told.
struct Step {
    QByteArray expect;
    QByteArray reply;
    bool close = false;
    std::chrono::milliseconds after{0}; // the reply waits this long
};

// Bytes a set sends on its own, this long after the connection.
struct Piece {
    std::chrono::milliseconds at;
    QByteArray bytes;
};

class ScriptedSet {
public:
    explicit ScriptedSet(QByteArray greeting = {}, std::vector<Step> steps = {},
                         std::vector<Piece> later = {})
        : greeting_(std::move(greeting)), steps_(std::move(steps)), later_(std::move(later)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            peer_ = server_.nextPendingConnection();
            ++connections;
            QObject::connect(peer_, &QTcpSocket::readyRead, [this] {
                received += peer_->readAll();
                Advance();
            });
            if (!greeting_.isEmpty()) {
                peer_->write(greeting_);
            }
            if (onConnection) {
                onConnection();
            }
            for (const Piece& piece : later_) {
                QTimer::singleShot(piece.at, peer_,
                                   [this, bytes = piece.bytes] { peer_->write(bytes); });
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    void send(const QByteArray& bytes) { peer_->write(bytes); }
    void hangUp() {
        if (peer_) {
            peer_->disconnectFromHost();
        }
    }
    bool connected() const { return peer_ && peer_->state() == QAbstractSocket::ConnectedState; }
    // Sends `head`, then `chunk` again and again for as long as the connection lasts, as fast as
    // the connection takes it.
    void flood(const QByteArray& head, const QByteArray& chunk) {
        peer_->write(head);
        auto* timer = new QTimer(peer_);
        QObject::connect(timer, &QTimer::timeout, peer_, [this, chunk] {
            while (connected() && peer_->bytesToWrite() < 4 * chunk.size()) {
                peer_->write(chunk);
                flooded += chunk.size();
            }
        });
        timer->start(1ms);
    }
    // Reads nothing more: what the line sends stays in its socket.
    void stopReading() {
        QObject::disconnect(peer_, &QTcpSocket::readyRead, nullptr, nullptr);
        peer_->setReadBufferSize(1);
    }

    QByteArray received;
    int connections = 0;
    qint64 flooded = 0;
    std::function<void()> onConnection;

private:
    void Advance() {
        while (next_ < steps_.size() && received.endsWith(steps_[next_].expect)) {
            const Step& step = steps_[next_++];
            if (step.after.count() > 0) {
                QTimer::singleShot(step.after, peer_, [this, step] {
                    peer_->write(step.reply);
                    if (step.close) {
                        peer_->disconnectFromHost();
                    }
                });
                return;
            }
            peer_->write(step.reply);
            if (step.close) {
                peer_->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer server_;
    QPointer<QTcpSocket> peer_;
    QByteArray greeting_;
    std::vector<Step> steps_;
    std::vector<Piece> later_;
    std::size_t next_ = 0;
};

// A line to `set`, with every byte it raises kept.
struct LineUnderTest {
    explicit LineUnderTest(const QString& address, const QString& user = {},
                           std::optional<QString> password = QStringLiteral("secret")) {
        line.SetAddress(address);
        line.SetUser(user);
        line.SetConnectTimeout(600ms);
        line.Password = [password](QString&) { return password; };
        line.OnReceive = [this](TLine* sender, int size) {
            QByteArray piece(size, '\0');
            EXPECT_EQ(sender->Read(piece.data(), size), size);
            received += piece;
        };
        line.OnLineLost = [this](TLine*) { ++losses; };
        line.OnGreeting = [this](TLine*, const QByteArray& text) { greetings.push_back(text); };
    }
    // The reason of a failed open; nothing when it opened.
    std::optional<std::string> open() {
        try {
            line.Open();
            return std::nullopt;
        } catch (const ECommError& error) {
            EXPECT_EQ(error.Detail(), line.OpenFailure());
            EXPECT_EQ(error.Kind(), line.OpenFailureKind());
            return error.Detail();
        }
    }
    bool write(const QByteArray& bytes) {
        return line.Write(bytes.constData(), static_cast<int>(bytes.size()), [] { return true; });
    }

    TNetLine line;
    QByteArray received;
    int losses = 0;
    std::vector<QByteArray> greetings;
};

const QByteArray kFrame = QByteArrayLiteral("POWR?   \r");

TEST(NetLine, CarriesTheSameBytesBothWays) {
    ScriptedSet set({}, {{kFrame, "1\r"}});
    LineUnderTest t(set.address());
    ASSERT_EQ(t.open(), std::nullopt);
    EXPECT_TRUE(t.line.IsOpen());
    ASSERT_TRUE(t.write(kFrame));
    ASSERT_TRUE(pumpUntil([&] { return t.received == "1\r"; }, kWait)) << t.received.toStdString();
    EXPECT_EQ(set.received, kFrame);
    // Bytes left unread stay and are counted again.
    std::vector<int> sizes;
    t.line.OnReceive = [&](TLine*, int size) { sizes.push_back(size); };
    set.send("OK\r");
    ASSERT_TRUE(pumpUntil([&] { return !sizes.empty(); }, kWait));
    set.send("E");
    ASSERT_TRUE(pumpUntil([&] { return sizes.back() == 4; }, kWait));
    QByteArray rest(8, '\0');
    EXPECT_EQ(t.line.Read(rest.data(), 8), 4);
    EXPECT_EQ(rest.left(4), "OK\rE");
}

struct LoginRow {
    const char* name;
    QByteArray greeting;
    std::vector<Step> steps;
    const char* user;
    std::optional<QString> password;
    const char* failure; // part of the reason; null when the login goes through
    TLineFailure kind = TLineFailure::None;
};

class NetLineLogin : public ::testing::TestWithParam<LoginRow> {};

TEST_P(NetLineLogin, AnswersThePromptsOrFailsWithItsReason) {
    const LoginRow& row = GetParam();
    ScriptedSet set(row.greeting, row.steps);
    LineUnderTest t(set.address(), QString::fromUtf8(row.user), row.password);
    // Whatever the program logs, the password is not in it.
    QByteArray logged;
    static QByteArray* sink = nullptr;
    sink = &logged;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { *sink += text.toUtf8(); });
    const std::optional<std::string> failure = t.open();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    if (row.failure == nullptr) {
        ASSERT_EQ(failure, std::nullopt);
        EXPECT_EQ(t.line.OpenFailureKind(), TLineFailure::None);
        ASSERT_TRUE(t.write(kFrame));
        ASSERT_TRUE(pumpUntil([&] { return set.received.endsWith(kFrame); }, kWait));
        // The login's answers, then the frame, and nothing else.
        const QByteArray login = QString::fromUtf8(row.user).isEmpty()
                                     ? QByteArray()
                                     : QByteArray(row.user) + "\r" + row.password->toUtf8() + "\r";
        EXPECT_EQ(set.received, login + kFrame);
    } else {
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(row.failure), std::string::npos) << *failure;
        EXPECT_EQ(t.line.OpenFailureKind(), row.kind);
        EXPECT_FALSE(t.line.IsOpen());
        EXPECT_FALSE(t.write(kFrame));
    }
    EXPECT_FALSE(logged.contains("secret")) << logged.toStdString();
}

const std::vector<Step> kAccepting = {{"tv\r", "Password: "}, {"secret\r", ""}};

INSTANTIATE_TEST_SUITE_P(
    Sets, NetLineLogin,
    ::testing::Values(
        LoginRow{"NoLoginAsked", {}, {}, "", std::nullopt, nullptr},
        LoginRow{"Accepted", "login: ", kAccepting, "tv", QStringLiteral("secret"), nullptr},
        LoginRow{"PromptsInCapitals",
                 "LOGIN:",
                 {{"tv\r", "PASSWORD:\r\n"}, {"secret\r", ""}},
                 "tv",
                 QStringLiteral("secret"),
                 nullptr},
        LoginRow{"WelcomeAfterThePassword",
                 "\r\nTV login: ",
                 {{"tv\r", "Password: "}, {"secret\r", "Welcome\r\n"}},
                 "tv",
                 QStringLiteral("secret"),
                 nullptr},
        LoginRow{"Refused",
                 "login: ",
                 {{"tv\r", "Password: "}, {"wrong\r", "Login incorrect\r\n", true}},
                 "tv",
                 QStringLiteral("wrong"),
                 "ログインを拒みました",
                 TLineFailure::RefusedLogin},
        LoginRow{"RefusedByClosing",
                 "login: ",
                 {{"tv\r", "Password: "}, {"wrong\r", "", true}},
                 "tv",
                 QStringLiteral("wrong"),
                 "ログインを拒みました",
                 TLineFailure::RefusedLogin},
        LoginRow{"AskedAgain",
                 "login: ",
                 {{"tv\r", "Password: "}, {"wrong\r", "login: "}},
                 "tv",
                 QStringLiteral("wrong"),
                 "ログインを拒みました",
                 TLineFailure::RefusedLogin},
        LoginRow{"UserRefused",
                 "login: ",
                 {{"tv\r", "Login incorrect\r\nlogin: "}},
                 "tv",
                 QStringLiteral("secret"),
                 "ユーザー名を受け付けませんでした",
                 TLineFailure::RefusedLogin},
        LoginRow{
            "NoPrompt", {}, {}, "tv", QStringLiteral("secret"), "login:", TLineFailure::TimedOut},
        LoginRow{"NoPasswordPrompt",
                 "login: ",
                 {},
                 "tv",
                 QStringLiteral("secret"),
                 "Password:",
                 TLineFailure::TimedOut},
        LoginRow{"NoPasswordToGive", "login: ", kAccepting, "tv", std::nullopt,
                 "パスワードがありません", TLineFailure::RefusedLogin}),
    [](const auto& info) { return std::string(info.param.name); });

QByteArray Iac(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes) {
        out.append(static_cast<char>(b));
    }
    return out;
}

// The server's answers to the five line settings, in order.
const QByteArray kSettingsAnswered =
    Iac({255, 250, 44, 101, 0, 0, 37, 128, 255, 240}) + Iac({255, 250, 44, 102, 8, 255, 240}) +
    Iac({255, 250, 44, 103, 1, 255, 240}) + Iac({255, 250, 44, 104, 1, 255, 240}) +
    Iac({255, 250, 44, 105, 1, 255, 240});

// What a server sends first, and what the user is then told: the frame goes after the greeting
// and its reply comes alone, or the open fails with its reason and kind.
struct FirstRow {
    const char* name;
    const char* scheme;
    QByteArray greeting;
    std::vector<Piece> later;
    std::vector<Step> steps; // before the frame, which is answered with "1\r"
    const char* user;
    const char* failure; // part of the reason; null when the open goes through
    TLineFailure kind;
    QByteArray greeted; // what the line raised as the greeting
};

class NetLineFirstBytes : public ::testing::TestWithParam<FirstRow> {};

TEST_P(NetLineFirstBytes, TheFirstFrameGoesAfterThemOrTheUserIsToldWhy) {
    const FirstRow& row = GetParam();
    std::vector<Step> steps = row.steps;
    steps.push_back({kFrame, "1\r"});
    ScriptedSet set(row.greeting, steps, row.later);
    LineUnderTest t(QString::fromLatin1(row.scheme) + set.address(), QString::fromLatin1(row.user));
    const std::optional<std::string> failure = t.open();
    if (row.failure != nullptr) {
        ASSERT_TRUE(failure) << "opened";
        EXPECT_NE(failure->find(row.failure), std::string::npos) << *failure;
        EXPECT_EQ(t.line.OpenFailureKind(), row.kind);
        return;
    }
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_EQ(t.line.OpenFailureKind(), TLineFailure::None);
    ASSERT_TRUE(t.write(kFrame));
    ASSERT_TRUE(pumpUntil([&] { return t.received == "1\r"; }, kWait))
        << "the reply alone: " << t.received.toStdString();
    EXPECT_TRUE(set.received.endsWith(kFrame));
    const std::vector<QByteArray> greeted =
        row.greeted.isEmpty() ? std::vector<QByteArray>{} : std::vector<QByteArray>{row.greeted};
    EXPECT_EQ(t.greetings, greeted);
}

const QByteArray kTelnetDaemon = Iac({255, 253, 24, 255, 253, 32, 255, 251, 1, 255, 251, 3});

INSTANTIATE_TEST_SUITE_P(
    Servers, NetLineFirstBytes,
    ::testing::Values(
        FirstRow{"Nothing", "", {}, {}, {}, "", nullptr, TLineFailure::None, {}},
        FirstRow{"AWelcomeLine",
                 "",
                 "Welcome\r\n",
                 {},
                 {},
                 "",
                 nullptr,
                 TLineFailure::None,
                 "Welcome\r\n"},
        // The second piece comes after the silence has begun, within it.
        FirstRow{"AWelcomeInPieces",
                 "",
                 "Wel",
                 {{60ms, "come\r\n"}},
                 {},
                 "",
                 nullptr,
                 TLineFailure::None,
                 "Welcome\r\n"},
        FirstRow{"AWelcomeAfterTheLogin",
                 "",
                 "login: ",
                 {},
                 {{"tv\r", "Password: "}, {"secret\r", "Welcome to the set\r\n", false, 50ms}},
                 "tv",
                 nullptr,
                 TLineFailure::None,
                 "Welcome to the set\r\n"},
        FirstRow{"AWelcomeOverTelnet",
                 "rfc2217://",
                 Iac({255, 253, 44}) + "Welcome\r\n",
                 {},
                 {{telnet::LineSettings(), kSettingsAnswered}},
                 "",
                 nullptr,
                 TLineFailure::None,
                 "Welcome\r\n"},
        FirstRow{"OptionsFirstOverTelnet",
                 "rfc2217://",
                 kTelnetDaemon + Iac({255, 253, 44}),
                 {},
                 {{telnet::LineSettings(), kSettingsAnswered}},
                 "",
                 nullptr,
                 TLineFailure::None,
                 {}},
        FirstRow{"ALoginPromptInPieces",
                 "",
                 "\r\nTV log",
                 {{150ms, "in: "}},
                 {{"tv\r", "Password: "}, {"secret\r", ""}},
                 "tv",
                 nullptr,
                 TLineFailure::None,
                 {}},
        FirstRow{"UsernameAsked",
                 "",
                 "Username:",
                 {},
                 {{"tv\r", "Password:"}, {"secret\r", ""}},
                 "tv",
                 nullptr,
                 TLineFailure::None,
                 {}},
        FirstRow{"TelnetOnARawAddress",
                 "",
                 kTelnetDaemon,
                 {},
                 {},
                 "",
                 "telnet サーバー",
                 TLineFailure::NotATelevision,
                 {}},
        FirstRow{"TelnetBeforeALogin",
                 "",
                 kTelnetDaemon + "login: ",
                 {},
                 {},
                 "tv",
                 "rfc2217://",
                 TLineFailure::NotATelevision,
                 {}},
        FirstRow{"ALateRefusal",
                 "",
                 "login: ",
                 {},
                 {{"tv\r", "Password: "}, {"secret\r", "Login incorrect\r\n", false, 100ms}},
                 "tv",
                 "ログインを拒みました",
                 TLineFailure::RefusedLogin,
                 {}},
        // A one-client server's second connection waits in its queue: nothing comes.
        FirstRow{
            "SilentOverTelnet", "rfc2217://", {}, {}, {}, "", "使用中", TLineFailure::Busy, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The most the line held while `during` ran: its text and any subnegotiation under way.
template <typename Body> int MostHeld(const TNetLine& line, Body during) {
    int most = 0;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, [&] { most = std::max(most, line.HeldBytes()); });
    look.start(5ms);
    during();
    return std::max(most, line.HeldBytes());
}

const QByteArray kNoise(16 * 1024, 'x');

// A server that sends without end, before the open has ended: the open fails with its reason,
// and the line holds no more than its bound meanwhile.
struct FloodRow {
    const char* name;
    const char* scheme;
    QByteArray head; // then kNoise for ever
    const char* user;
    const char* failure;
    TLineFailure kind;
    int bound;
};

class NetLineFlood : public ::testing::TestWithParam<FloodRow> {};

TEST_P(NetLineFlood, TheOpenFailsWithItsReasonHoldingLittle) {
    const FloodRow& row = GetParam();
    ScriptedSet set;
    set.onConnection = [&] { set.flood(row.head, kNoise); };
    LineUnderTest t(QString::fromLatin1(row.scheme) + set.address(), QString::fromLatin1(row.user));
    std::optional<std::string> failure;
    const int most = MostHeld(t.line, [&] { failure = t.open(); });
    ASSERT_TRUE(failure) << "opened";
    EXPECT_NE(failure->find(row.failure), std::string::npos) << *failure;
    EXPECT_EQ(t.line.OpenFailureKind(), row.kind);
    EXPECT_LE(most, row.bound);
    EXPECT_GT(set.flooded, 4 * row.bound) << "the server sent less than the bound";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NetLineFlood,
    ::testing::Values(FloodRow{"AnEndlessSubnegotiation", "rfc2217://", Iac({255, 250, 44}), "",
                               "サブネゴシエーション", TLineFailure::Overrun,
                               telnet::kMaxSubnegotiation},
                      FloodRow{"AGreetingWithoutEnd",
                               "",
                               {},
                               "",
                               "送り続け",
                               TLineFailure::Overrun,
                               TNetLine::kMaxText},
                      FloodRow{"TextWithoutAPrompt", "", "Welcome\r\n", "tv",
                               "login:", TLineFailure::TimedOut, TNetLine::kMaxText}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that flips an option for ever gets a few answers, then none: nothing piles up on
// either side.
TEST(NetLine, AnOptionFlippedForEverIsAnsweredAFewTimes) {
    QByteArray flips;
    for (int i = 0; i < 1024; ++i) {
        flips += Iac({255, 254, 0, 255, 253, 0});
    }
    ScriptedSet set;
    set.onConnection = [&] { set.flood({}, flips); };
    LineUnderTest t(QStringLiteral("rfc2217://") + set.address());
    std::optional<std::string> failure;
    const int most = MostHeld(t.line, [&] { failure = t.open(); });
    ASSERT_TRUE(failure) << "opened";
    EXPECT_EQ(most, 0);
    EXPECT_LE(set.received.size(), telnet::Offer().size() + 3 * telnet::kMaxAnswersPerOption);
    EXPECT_GT(set.flooded, 64 * flips.size()) << "the server sent too little to tell";
}

// After the open: the line is lost, once, with its reason.
TEST(NetLine, AnEndlessSubnegotiationLaterLosesTheLineWithItsReason) {
    ScriptedSet set(Iac({255, 253, 44}), {{telnet::LineSettings(), kSettingsAnswered}});
    LineUnderTest t(QStringLiteral("rfc2217://") + set.address());
    ASSERT_EQ(t.open(), std::nullopt);
    set.flood(Iac({255, 250, 44}), kNoise);
    const int most = MostHeld(t.line, [&] {
        ASSERT_TRUE(pumpUntil([&] { return t.losses > 0; }, kWait)) << "never lost";
    });
    EXPECT_LE(most, telnet::kMaxSubnegotiation);
    EXPECT_TRUE(t.line.Dropped());
    EXPECT_NE(t.line.LossReason().find("サブネゴシエーション"), std::string::npos)
        << t.line.LossReason();
    pumpFor(50ms);
    EXPECT_EQ(t.losses, 1);
    // A new open starts clean.
    t.line.Close();
    ScriptedSet calm(Iac({255, 253, 44}), {{telnet::LineSettings(), kSettingsAnswered}});
    t.line.SetAddress(QStringLiteral("rfc2217://") + calm.address());
    ASSERT_EQ(t.open(), std::nullopt);
    EXPECT_EQ(t.line.LossReason(), "");
}

// A far end that reads nothing: what the line cannot send is bounded, and the line is lost.
TEST(NetLine, AFarEndThatReadsNothingIsGivenUp) {
    ScriptedSet set;
    LineUnderTest t(set.address());
    ASSERT_EQ(t.open(), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return set.connected(); }, kWait));
    set.stopReading();
    constexpr qint64 kMost = 256LL * 1024 * 1024;
    qint64 written = 0;
    while (t.losses == 0 && written < kMost && t.write(kNoise)) {
        written += kNoise.size();
        pumpFor(0ms);
    }
    ASSERT_TRUE(pumpUntil([&] { return t.losses > 0; }, kWait))
        << "not given up after " << written << " bytes";
    EXPECT_NE(t.line.LossReason().find("受け取りません"), std::string::npos) << t.line.LossReason();
}

// A set slow to ask for the login holds nothing else up: timers and other events run meanwhile.
TEST(NetLine, AnOpenWaitsInTheEventLoop) {
    ScriptedSet set;
    LineUnderTest t(set.address(), QStringLiteral("tv"));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(50ms);
    const auto failure = t.open(); // no prompt comes: the step's 600 ms run out
    ASSERT_TRUE(failure);
    EXPECT_GE(ticks, 5);
}

// The user may take longer to type the password than the connection may take: the step's
// time-out waits while the question is open.
TEST(NetLine, ThePasswordQuestionIsNotBoundedByTheConnectTimeout) {
    ScriptedSet set("login: ", kAccepting);
    LineUnderTest t(set.address(), QStringLiteral("tv"));
    t.line.Password = [](QString&) -> std::optional<QString> {
        pumpFor(1500ms); // well past the 600 ms of each step
        return QStringLiteral("secret");
    };
    ASSERT_EQ(t.open(), std::nullopt);
    EXPECT_EQ(set.received, "tv\rsecret\r");
}

// A serial server that will not set its port (RFC 2217 refused with DONT or WONT COM-PORT): the
// open fails at once with what to do, not after the time-out; the watch holds the refusal, and
// only the user's next exchange connects again.
class RefusedOption : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(RefusedOption, FailsAtOnceAndIsHeldUntilTheUser) {
    QByteArray refusal;
    for (const std::uint8_t b : {telnet::kIac, GetParam(), telnet::kComPort}) {
        refusal.append(static_cast<char>(b));
    }
    ScriptedSet set(refusal);
    LineUnderTest t(QStringLiteral("rfc2217://") + set.address());
    // A time-out the test would not wait for: a refusal not taken as one ends at it.
    t.line.SetConnectTimeout(60s);
    exchange::LineWatch watch(&t.line);
    try {
        watch.Open();
        FAIL() << "the line opened";
    } catch (const ECommError& error) {
        EXPECT_EQ(error.Kind(), TLineFailure::RefusedOption);
        EXPECT_NE(error.Detail().find("断りました"), std::string::npos) << error.Detail();
        EXPECT_NE(error.Detail().find("socket://"), std::string::npos) << error.Detail();
    }
    EXPECT_TRUE(watch.Held());
    EXPECT_EQ(watch.State(), exchange::LineState::Closed);
    EXPECT_EQ(set.connections, 1);
    pumpFor(4 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(set.connections, 1) << "the refusal was tried again without the user";

    // The user's key: one try, refused again and said.
    const std::optional<QString> told = watch.Check();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->startsWith(QStringLiteral("ポートをオープンできませんでした: ")));
    EXPECT_TRUE(told->contains(QStringLiteral("socket://"))) << told->toStdString();
    EXPECT_EQ(set.connections, 2);
    EXPECT_TRUE(watch.Held());
    EXPECT_FALSE(watch.HeldReason().isEmpty());
    pumpFor(2 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(set.connections, 2);
}

INSTANTIATE_TEST_SUITE_P(Servers, RefusedOption, ::testing::Values(telnet::kDont, telnet::kWont),
                         [](const auto& info) {
                             return std::string(info.param == telnet::kDont ? "Dont" : "Wont");
                         });

// A failure that may pass by itself is tried again by the watch: a server that comes later.
TEST(NetLine, ATransientFailureIsTriedAgainByTheWatch) {
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    LineUnderTest t(QStringLiteral("127.0.0.1:%1").arg(port));
    exchange::LineWatch watch(&t.line);
    EXPECT_THROW(watch.Open(), ECommError);
    EXPECT_FALSE(watch.Held());
    watch.AwaitDevice();
    QTcpServer later;
    ASSERT_TRUE(later.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(pumpUntil([&] { return watch.State() == exchange::LineState::Open; }, kWait))
        << "the watch did not open the server that came";
}

TEST(NetLine, RefusedConnectionSaysSo) {
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    LineUnderTest t(QStringLiteral("127.0.0.1:%1").arg(port));
    const auto failure = t.open();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("接続を拒みました"), std::string::npos) << *failure;
    // Nobody listens: a server that may come, tried again by the watch.
    EXPECT_EQ(t.line.OpenFailureKind(), TLineFailure::NotThere);
    // An open that failed can be tried again.
    EXPECT_TRUE(t.open());
}

TEST(NetLine, BadAddressFailsEveryOpenWithTheParsersReason) {
    LineUnderTest t(QStringLiteral("tv:99999"));
    const auto failure = t.open();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("1 から 65535"), std::string::npos) << *failure;
    EXPECT_EQ(t.line.OpenFailureKind(), TLineFailure::BadAddress);
    EXPECT_EQ(t.line.Name(), QStringLiteral("tv:99999"));
}

// A far end that goes is told once; the line is then "dropped" until its owner closes it, and
// a new open makes a new connection.
TEST(NetLine, FarEndClosingIsToldOnceAndTheLineOpensAgain) {
    ScriptedSet set;
    LineUnderTest t(set.address());
    ASSERT_EQ(t.open(), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return set.connected(); }, kWait));
    set.hangUp();
    ASSERT_TRUE(pumpUntil([&] { return t.losses > 0; }, kWait));
    pumpFor(50ms);
    EXPECT_EQ(t.losses, 1);
    EXPECT_TRUE(t.line.Dropped());
    EXPECT_FALSE(t.write(kFrame));
    t.line.Close();
    EXPECT_FALSE(t.line.IsOpen());
    ASSERT_EQ(t.open(), std::nullopt);
    EXPECT_EQ(set.connections, 2);
}

// An open asked for inside another open's wait (a timer's exchange, say) fails at once.
TEST(NetLine, OpenInsideAnOpenFailsAtOnce) {
    ScriptedSet set("login: ", kAccepting);
    LineUnderTest t(set.address(), QStringLiteral("tv"));
    std::optional<std::string> inner;
    bool innerThrew = false;
    t.line.Password = [&](QString&) -> std::optional<QString> {
        try {
            t.line.Open();
        } catch (const ECommError&) {
            innerThrew = true;
        }
        return QStringLiteral("secret");
    };
    EXPECT_EQ(t.open(), std::nullopt);
    EXPECT_TRUE(innerThrew);
}

TEST(Telnet, DoublesAndUndoublesIacAndAnswersTheServer) {
    EXPECT_EQ(telnet::Escape(QByteArray("\xff"
                                        "a\xff\xff",
                                        4)),
              QByteArray("\xff\xff"
                         "a\xff\xff\xff\xff",
                         7));
    telnet::Decoder decoder;
    // Data with a doubled 0xFF, the server's agreement to COM-PORT, a question the client
    // refuses (DO terminal type), and an answer to a setting, cut in the middle of a command.
    const QByteArray in("a\xff\xff"
                        "b\xff\xfd\x2c\xff\xfd\x18\xff\xfa\x2c\x69\x01\xff",
                        16);
    auto first = decoder.Feed(in);
    auto second = decoder.Feed(QByteArray("\xf0z", 2));
    EXPECT_EQ(first.data + second.data, QByteArray("a\xff"
                                                   "bz",
                                                   4));
    EXPECT_TRUE(decoder.ComPortAccepted());
    EXPECT_TRUE(decoder.ComPortAnswers().contains(105));
    // DO COM-PORT was offered already: only the unknown option is answered, with WONT.
    EXPECT_EQ(first.reply + second.reply, QByteArray("\xff\xfc\x18", 3));
}

// Whatever a server sends, the decoder holds and answers a bounded amount.
TEST(Telnet, TheDecoderIsBoundedWhateverTheServerSends) {
    {
        // A subnegotiation one byte longer than the bound is an overrun, one of the bound is not.
        telnet::Decoder fits;
        fits.Feed(Iac({255, 250}) + QByteArray(telnet::kMaxSubnegotiation, 'a'));
        EXPECT_FALSE(fits.Overrun());
        EXPECT_EQ(fits.Pending(), telnet::kMaxSubnegotiation);
        telnet::Decoder over;
        over.Feed(Iac({255, 250}) + QByteArray(telnet::kMaxSubnegotiation + 1, 'a'));
        EXPECT_TRUE(over.Overrun());
        EXPECT_EQ(over.Pending(), 0);
    }
    {
        // IAC followed by anything but SE or IAC ends the subnegotiation: the command is taken
        // and the data after it read.
        telnet::Decoder decoder;
        const auto result = decoder.Feed(Iac({255, 250, 44, 101, 255, 251, 1}) + "ok");
        EXPECT_EQ(result.data, "ok");
        EXPECT_EQ(result.reply, Iac({255, 253, 1})); // DO ECHO, for the WILL ECHO
        EXPECT_FALSE(decoder.ComPortAnswers().contains(101));
        EXPECT_EQ(decoder.Pending(), 0);
    }
    {
        // An option flipped for ever is answered a few times, then no more.
        telnet::Decoder decoder;
        QByteArray answers;
        for (int i = 0; i < 1000; ++i) {
            answers += decoder.Feed(Iac({255, 254, 0, 255, 253, 0})).reply;
        }
        EXPECT_EQ(answers.size(), 3 * telnet::kMaxAnswersPerOption);
        // Another option is still answered.
        EXPECT_EQ(decoder.Feed(Iac({255, 253, 24})).reply, Iac({255, 252, 24}));
    }
}

TEST(Telnet, LineSettingsAre9600EightNoneOneNoFlowControl) {
    const QByteArray expected("\xff\xfa\x2c\x01\x00\x00\x25\x80\xff\xf0"
                              "\xff\xfa\x2c\x02\x08\xff\xf0"
                              "\xff\xfa\x2c\x03\x01\xff\xf0"
                              "\xff\xfa\x2c\x04\x01\xff\xf0"
                              "\xff\xfa\x2c\x05\x01\xff\xf0",
                              38);
    EXPECT_EQ(telnet::LineSettings(), expected);
}

} // namespace
