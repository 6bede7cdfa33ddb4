// The panel on a network line, with the simulated television on a loopback port: a key over raw
// TCP and behind a login, a refused login, the set's idle close and the key after it, and a set
// that vanishes and comes back.

#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "CommTypes.h"
#include "LineChoice.h"
#include "LinePassword.h"
#include "NetLine.h"
#include "PanelTvTest.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

namespace {

const std::string kPowerQuery = "POWR?   \r";
const std::string kVolumeQuery = "VOLM?   \r";
const std::string kMute = "MUTE0   \r";

class PanelNetLine : public PanelTvTest {
protected:
    // The simulator on a free loopback port (or on `port` again), with `change` applied.
    void startNetSim(void (*change)(tvsim::Options&) = nullptr, int port = 0) {
        tvsim::Options o = defaultOptions();
        o.listen = "127.0.0.1:" + std::to_string(port);
        if (change != nullptr) {
            change(o);
        }
        startSim(o);
        address_ = QString::fromStdString(sim().address());
    }
    QString settings(const QString& user = {}) const {
        return QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\nADDRESS=%1\r\nUSER=%2\r\n")
            .arg(address_, user);
    }
    void usePassword(const QString& password) {
        TForm1Access::NetLine(form()).Password = [password](QString&) { return password; };
    }
    exchange::LineState state() { return form().Watch->State(); }
    int portOf() const { return address_.section(QLatin1Char(':'), -1).toInt(); }

    QString address_;
};

TEST_F(PanelNetLine, AKeyReachesTheTelevisionOverRawTcp) {
    startNetSim();
    openPort(settings());
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(send("MUTE", "0"), QStringLiteral("OK\r"));
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{kMute, kPowerQuery}));
}

TEST_F(PanelNetLine, ALoginIsAnsweredBeforeTheFirstFrame) {
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
    });
    usePassword(QStringLiteral("secret"));
    openPort(settings(QStringLiteral("tv")));
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{kPowerQuery});
}

// As for a port that will not open: the error's reason is the line's, and --status says it.
TEST_F(PanelNetLine, AWrongPasswordIsAFailedOpenWithItsReason) {
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
    });
    usePassword(QStringLiteral("wrong"));
    try {
        openPort(settings(QStringLiteral("tv")));
        FAIL() << "the line opened";
    } catch (const ECommError& error) {
        EXPECT_EQ(std::string(error.what()), "ポートをオープンできませんでした");
        EXPECT_NE(error.Detail().find("ログインを拒みました"), std::string::npos) << error.Detail();
    }
    EXPECT_EQ(state(), exchange::LineState::Closed);
    EXPECT_NE(form().Line->OpenFailure().find("ログインを拒みました"), std::string::npos);
    EXPECT_TRUE(sim().frames().empty());
}

// The password changed to a wrong one while connected: after the set's idle close the next key
// is refused once, and the refusal holds the line: the watch does not log in again by itself
// (servers lock an account after a few failures), the result area and the state say why and
// what to do, and only the user's next key tries once more.
TEST_F(PanelNetLine, ARefusedLoginIsTriedAgainOnlyAtTheUsersKey) {
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
        o.idleClose = 1s;
    });
    usePassword(QStringLiteral("secret"));
    openPort(settings(QStringLiteral("tv")));
    ASSERT_EQ(send("MUTE", "0"), QStringLiteral("OK\r"));
    ASSERT_TRUE(sim().waitForPortCloses(1, kWait)) << "the set closed the idle connection";
    ASSERT_TRUE(pumpUntil([&] { return !form().Line->IsOpen(); }, kWait));
    usePassword(QStringLiteral("wrong"));

    const QString told = send("POWR", "?");
    EXPECT_TRUE(told.startsWith(QStringLiteral("ポートをオープンできませんでした: ")))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("「通信設定」タブのユーザー名とパスワード")))
        << told.toStdString();
    ASSERT_EQ(sim().portOpens(), 2u);
    // Three retry intervals and more: no try of the watch's own.
    pumpFor(4 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(sim().portOpens(), 2u) << "the refused login was tried again without the user";
    EXPECT_EQ(state(), exchange::LineState::Closed);
    EXPECT_TRUE(form().Watch->Held());
    EXPECT_TRUE(form().LineReason().contains(QStringLiteral("ログインを拒みました")))
        << form().LineReason().toStdString();
    EXPECT_EQ(form().Result->text(), told);
    EXPECT_TRUE(form().TrayIcon1->toolTip().contains(QStringLiteral("ログインを拒みました")));

    // The user's key: one try, refused again, and held again.
    EXPECT_EQ(send("MUTE", "0"), told);
    EXPECT_EQ(sim().portOpens(), 3u);
    pumpFor(2 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(sim().portOpens(), 3u);

    // The settings key without a new password leaves the line held: no try.
    form().OpenSettingsDialog = [] {};
    QTest::mouseClick(form().Button6, Qt::LeftButton);
    EXPECT_TRUE(form().Watch->Held());
    EXPECT_EQ(sim().portOpens(), 3u);

    // A new password typed on the settings tab is the user's act too: the line opens at once.
    usePassword(QStringLiteral("secret"));
    form().OpenSettingsDialog = [this] {
        LinePassword::Store(address_, QStringLiteral("tv"), QStringLiteral("secret"),
                            [](bool, const QString&) {});
    };
    QTest::mouseClick(form().Button6, Qt::LeftButton);
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(sim().portOpens(), 4u);
    EXPECT_FALSE(form().Watch->Held());
    EXPECT_TRUE(form().LineReason().isEmpty());
    EXPECT_EQ(send("MUTE", "0"), QStringLiteral("OK\r"));
}

// Away in the tray: a set that comes back refusing the login is tried by the watch once, and the
// refusal is a notification, once; the watch then waits for the user.
TEST_F(PanelNetLine, InTheTrayARefusalAfterALossIsNotifiedOnceAndNotTriedAgain) {
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
    });
    const int port = portOf();
    usePassword(QStringLiteral("secret"));
    std::vector<QString> notices;
    form().NotifyTray = [&](const QString& text, QSystemTrayIcon::MessageIcon) {
        notices.push_back(text);
    };
    form().TrayAvailable = [] { return true; };
    writeSettings(settings(QStringLiteral("tv")));
    form().StartInTray();
    ASSERT_TRUE(form().StartupHasEnded());
    ASSERT_EQ(state(), exchange::LineState::Open);

    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return !form().Line->IsOpen(); }, kWait));
    ASSERT_TRUE(send("POWR", "?").contains(QStringLiteral("切れました")));
    ASSERT_EQ(state(), exchange::LineState::Lost);
    const std::size_t beforeRefusal = notices.size();

    // Back, with another password: the panel's is now wrong.
    startNetSim(
        [](tvsim::Options& o) {
            o.loginName = "tv";
            o.loginPassword = "changed";
        },
        port);
    ASSERT_TRUE(pumpUntil([&] { return form().Watch->Held(); }, kWait))
        << "the refusal did not hold the line";
    pumpFor(4 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(sim().portOpens(), 1u) << "the refused login was tried again without the user";
    ASSERT_EQ(notices.size(), beforeRefusal + 1);
    EXPECT_TRUE(notices.back().contains(QStringLiteral("ログインを拒みました")))
        << notices.back().toStdString();
    EXPECT_TRUE(notices.back().contains(QStringLiteral("「通信設定」タブ")));
    EXPECT_EQ(form().Result->text(), notices.back());
    EXPECT_EQ(state(), exchange::LineState::Closed);
}

// Started in the tray with a password the set refuses: a notification, not a box waiting at the
// login, and no try until the user's key.
TEST_F(PanelNetLine, InTheTrayARefusedLoginAtTheStartIsANotification) {
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
    });
    usePassword(QStringLiteral("wrong"));
    std::vector<QString> notices;
    form().NotifyTray = [&](const QString& text, QSystemTrayIcon::MessageIcon) {
        notices.push_back(text);
    };
    form().TrayAvailable = [] { return true; };
    writeSettings(settings(QStringLiteral("tv")));
    BoxAnswerer answerer;
    form().StartInTray();
    EXPECT_TRUE(form().StartupHasEnded());
    EXPECT_TRUE(answerer.boxes().empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("ポートをオープンできませんでした.\n")));
    EXPECT_TRUE(notices[0].contains(QStringLiteral("ログインを拒みました")));
    EXPECT_TRUE(form().Watch->Held());
    pumpFor(3 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(sim().portOpens(), 1u);
}

// The set closes an idle connection: no note, no queries; the next key opens a new connection,
// logs in again and goes out.
TEST_F(PanelNetLine, AnIdleCloseIsNoLossAndTheNextKeyGoesOut) {
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
        // Well past the login's settling time, even on a loaded machine: the set must not close
        // the connection before the first key has gone out.
        o.idleClose = 2s;
    });
    usePassword(QStringLiteral("secret"));
    openPort(settings(QStringLiteral("tv")));
    ASSERT_EQ(send("MUTE", "0"), QStringLiteral("OK\r"));
    ASSERT_TRUE(sim().waitForPortCloses(1, kWait)) << "the set closed the idle connection";
    // Time for the close to reach the panel, and for any note or query it might wrongly cause.
    ASSERT_TRUE(pumpUntil([&] { return !form().Line->IsOpen(); }, kWait));
    pumpFor(2 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{kMute});

    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{kMute, kPowerQuery}));
    EXPECT_EQ(sim().portOpens(), 2u);
}

// A set that greets each connection: the greeting goes by, told to those who watch the line, and
// the first frame's reply is the set's alone.
TEST_F(PanelNetLine, AGreetingGoesByBeforeTheFirstFrame) {
    startNetSim([](tvsim::Options& o) { o.banner = "Welcome to the set\r\n"; });
    std::vector<exchange::ExchangeRecord> records;
    QObject::connect(form().Exchange, &exchange::CommandExchange::Exchanged,
                     [&](const exchange::ExchangeRecord& r) { records.push_back(r); });
    openPort(settings());
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().ending, exchange::Ending::Greeting);
    EXPECT_EQ(records.front().reply, QStringLiteral("Welcome to the set\r\n"));
    EXPECT_EQ(records.back().reply, QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{kPowerQuery});
}

// The connection stays but the set answers nothing on it (a bridge's old connection holding the
// serial side): after two exchanges without a byte the connection is made anew, once, and the
// note comes when the set answers again.
TEST_F(PanelNetLine, ASetSilentOnAnOpenConnectionIsConnectedAnewOnce) {
    startNetSim();
    openPort(settings());
    ASSERT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    tvsim::Options quiet = defaultOptions();
    quiet.silent = true;
    sim().setOptions(quiet);
    const QString noReply = exchange::NoReplyText();
    EXPECT_EQ(send("POWR", "?"), noReply);
    EXPECT_TRUE(form().Line->IsOpen()) << "one silent exchange is not enough";
    EXPECT_EQ(send("POWR", "?"), noReply);
    EXPECT_FALSE(form().Line->IsOpen()) << "closed, to be connected anew by the next frame";
    EXPECT_EQ(state(), exchange::LineState::Open);
    // Still silent on the new connection: not made anew again.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send("POWR", "?"), noReply);
    }
    EXPECT_TRUE(form().Line->IsOpen());
    EXPECT_EQ(sim().portOpens(), 2u);
    sim().setOptions(defaultOptions());
    sim().clearFrames();
    // Answered: the start-up queries follow, and the note once they have ended.
    send("POWR", "?");
    ASSERT_TRUE(
        pumpUntil([&] { return form().Result->text() == form().Watch->ReconnectedText(); }, kWait))
        << form().Result->text().toStdString();
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{kPowerQuery, kPowerQuery, kVolumeQuery}));
    EXPECT_EQ(sim().portOpens(), 2u);
}

// A set that is gone for good: the next key finds no connection and says the line is lost; the
// watch tries again, and when the set is back the start-up queries run and the note says so.
TEST_F(PanelNetLine, ASetThatVanishesIsALostLineUntilItComesBack) {
    startNetSim();
    openPort(settings());
    ASSERT_EQ(send("MUTE", "0"), QStringLiteral("OK\r"));
    const int port = portOf();
    const QString lost = QStringLiteral("%1 との接続が切れました.").arg(address_);
    const QString back = QStringLiteral("%1 に接続しました.").arg(address_);

    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return !form().Line->IsOpen(); }, kWait));
    EXPECT_EQ(state(), exchange::LineState::Open) << "closed while idle: no loss yet";
    EXPECT_EQ(send("POWR", "?"), lost);
    EXPECT_EQ(state(), exchange::LineState::Lost);

    startNetSim(nullptr, port);
    ASSERT_TRUE(pumpUntil([&] { return form().Result->text() == back; }, kWait))
        << form().Result->text().toStdString();
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{kPowerQuery, kVolumeQuery}));
}

// With no secret store to ask, the password is asked of the user when the set asks, kept for the
// run, and asked afresh after the set refused it.
TEST_F(PanelNetLine, WithoutASecretStoreThePasswordIsAskedAndKeptForTheRun) {
    // No session bus: QtKeychain finds no store.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbel-test-bus");
    startNetSim([](tvsim::Options& o) {
        o.loginName = "tv";
        o.loginPassword = "secret";
        // Well past the login's settling time, even on a loaded machine: the set must not close
        // the connection before the first key has gone out.
        o.idleClose = 2s;
    });
    std::vector<QString> typed = {QStringLiteral("wrong"), QStringLiteral("secret")};
    int asked = 0;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* ask = form().findChild<QInputDialog*>(QStringLiteral("LinePasswordAsk"));
        if (ask != nullptr && ask->isVisible() && asked < static_cast<int>(typed.size())) {
            ask->setTextValue(typed[static_cast<std::size_t>(asked++)]);
            ask->accept();
        }
    });
    answerer.start(20ms);

    writeSettings(settings(QStringLiteral("tv")));
    EXPECT_THROW(TForm1Access::OpenPort(form()), ECommError) << "the wrong password opened it";
    EXPECT_EQ(asked, 1);
    // The refused one is not given again: asked afresh.
    EXPECT_NO_THROW(form().Watch->Open());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    // After the set's idle close the next key logs in again with the password of the run.
    ASSERT_TRUE(sim().waitForPortCloses(2, kWait));
    ASSERT_TRUE(pumpUntil([&] { return !form().Line->IsOpen(); }, kWait));
    EXPECT_EQ(send("MUTE", "0"), QStringLiteral("OK\r"));
    EXPECT_EQ(asked, 2);
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

// At a login the network may come after the program: a set that does not answer at the start is
// watched as a lost line, and once it listens the start-up queries run and the note says so.
TEST_F(PanelNetLine, ASetNotThereAtTheStartIsOpenedWithTheQueriesWhenItComes) {
    startNetSim();
    const int port = portOf();
    stopSim();
    try {
        openPort(settings());
        FAIL() << "a set that is not there opened";
    } catch (const ECommError& error) {
        EXPECT_EQ(std::string(error.what()), "ポートをオープンできませんでした");
    }
    EXPECT_EQ(state(), exchange::LineState::Lost);

    startNetSim(nullptr, port);
    const QString back = QStringLiteral("%1 に接続しました.").arg(address_);
    ASSERT_TRUE(pumpUntil([&] { return form().Result->text() == back; }, kWait))
        << "the set that came was not opened: " << form().Result->text().toStdString();
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{kPowerQuery, kVolumeQuery}));
}

// A set that goes during an exchange is a lost line at once, as an adapter pulled out.
TEST_F(PanelNetLine, ASetThatGoesDuringAnExchangeIsALostLine) {
    startNetSim([](tvsim::Options& o) { o.hangupAfter = 1; });
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\nADDRESS=%1\r\n").arg(address_));
    const QString lost = QStringLiteral("%1 との接続が切れました.").arg(address_);
    EXPECT_EQ(send("POWR", "?"), lost);
    EXPECT_EQ(state(), exchange::LineState::Lost);
}

} // namespace
