// The network line against a small scripted server on the loopback: the bytes both ways, the
// login a set may ask for (and each way it fails), a far end that goes, and telnet's escaping.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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
};

class ScriptedSet {
public:
    explicit ScriptedSet(QByteArray greeting = {}, std::vector<Step> steps = {})
        : greeting_(std::move(greeting)), steps_(std::move(steps)) {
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

    QByteArray received;
    int connections = 0;

private:
    void Advance() {
        while (next_ < steps_.size() && received.endsWith(steps_[next_].expect)) {
            const Step& step = steps_[next_++];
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
