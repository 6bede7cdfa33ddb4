// The start-up sequence, the settings key and the exit confirmation, with the simulated
// television on a pseudo-terminal.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <filesystem>

#include <QColorDialog>
#include <QLineEdit>

#include "FileBytes.h"
#include "IniFile.h"
#include "PanelSettings.h"
#include "PanelTvTest.h"
#include "ResultTexts.h"
#include "SettingsKeys.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

namespace {

using orbeltest::kResponseError;
const std::vector<std::string> kStartupQueries = {"POWR?   \r", "VOLM?   \r"};

int ColourOf(const QWidget* widget) {
    return panelsettings::BgrFromColor(widget->palette().color(QPalette::Window));
}

using PanelStartup = PanelTvTest;

// The settings key as the user presses it: a mouse click, through the key's guarded handler.
void ClickSettingsKey(TForm1& panel) {
    QTest::mouseClick(panel.Button6, Qt::LeftButton);
}

TEST_F(PanelStartup, PromptTelevisionIsQueriedBeforeThePanelAppears) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n[COLOR]\r\nMANUAL=255\r\n"));
    BoxAnswerer answerer;
    // Watches, while show() runs, whether the window is on screen once a query has gone out.
    bool showing = true;
    bool seenQuery = false;
    bool mappedDuringQueries = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (showing && !sim().frames().empty()) {
            seenQuery = true;
            const QWindow* window = form().windowHandle();
            mappedDuringQueries |= window != nullptr && window->isVisible();
        }
    });
    probe.start(5ms);
    form().show();
    showing = false;

    EXPECT_TRUE(seenQuery);
    EXPECT_FALSE(mappedDuringQueries);
    ASSERT_NE(form().windowHandle(), nullptr);
    EXPECT_TRUE(form().windowHandle()->isVisible());
    EXPECT_EQ(sim().frames(), kStartupQueries);
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);
    EXPECT_EQ(form().Volume->value(), 20);
    EXPECT_EQ(form().Result->text(), QStringLiteral("20\r"));
    EXPECT_TRUE(form().isEnabled());
    EXPECT_TRUE(answerer.boxes().empty());
    EXPECT_EQ(TForm1Access::OffTimerStep(form()), 0);
    EXPECT_EQ(ColourOf(&form()), 16763080);
    EXPECT_EQ(ColourOf(form().Panel1), 255);
    EXPECT_EQ(ColourOf(form().Result), 13158655);
    EXPECT_EQ(ColourOf(form().TimePanel), 0xc8ffc8);

    // Shown again, as after the tray: the sequence does not run twice.
    form().hide();
    form().show();
    pumpFor(300ms);
    EXPECT_EQ(sim().frames(), kStartupQueries);
}

TEST_F(PanelStartup, SilentTelevisionLeavesPowerUnknown) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    writeSettings(QString::fromLatin1(kShortTimeout));
    BoxAnswerer answerer;
    form().show();

    EXPECT_EQ(sim().frames(), kStartupQueries);
    EXPECT_EQ(TForm1Access::PowerState(form()), 255);
    EXPECT_EQ(form().Volume->value(), 0);
    EXPECT_EQ(form().Result->text(), kResponseError);
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().isEnabled());
    EXPECT_TRUE(answerer.boxes().empty());
}

TEST_F(PanelStartup, MissingPortIsReportedAndNoQueryIsSent) {
    // COM250 is neither linked in the test's ports folder nor a device of this machine.
    ASSERT_FALSE(QFileInfo::exists(QStringLiteral("/dev/ttyS249")));
    ASSERT_FALSE(std::filesystem::exists(home().portsDir() / "com250"));
    writeSettings(QStringLiteral("[COMM]\r\nPORT=250\r\nTIMEOUT=-5\r\n"));
    BoxAnswerer answerer;
    form().show();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("ORBEL Controler"));
    // The design's text first, then why and what to do.
    const QStringList lines = answerer.boxes()[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("ポートをオープンできませんでした."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("COM250 の装置 /dev/ttyS249 がありません")))
        << lines[1].toStdString();
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(TForm1Access::StartupDone(form()));
    EXPECT_EQ(TForm1Access::PowerState(form()), 255);
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().isEnabled());

    // Nothing is behind the port: it is watched as a lost line is, and a key ends at once with
    // the open's own reason, not with a loss of a port that was never open; so do the tray's
    // tool tip and the state's reason.
    EXPECT_EQ(form().Watch->State(), exchange::LineState::Lost);
    QElapsedTimer sinceKey;
    sinceKey.start();
    TForm1Access::SendCommand(form(), QStringLiteral("POWR"), QStringLiteral("?"));
    EXPECT_LT(sinceKey.elapsed(), 500) << "the key waited for a reply";
    const QString missing =
        QStringLiteral("ポートをオープンできませんでした: COM250 の装置 /dev/ttyS249 がありません");
    EXPECT_TRUE(form().Result->text().startsWith(missing)) << form().Result->text().toStdString();
    EXPECT_TRUE(form().TrayIcon1->toolTip().startsWith(missing));
    EXPECT_TRUE(form().LineReason().startsWith(QStringLiteral("COM250 の装置")));
    EXPECT_FALSE(form().Result->text().contains(QStringLiteral("切れました")));
    EXPECT_TRUE(sim().frames().empty());
}

// At a login the adapter may come after the program: once the port has a device behind it, it is
// opened, the start-up queries run and the note says so, with no restart.
TEST_F(PanelStartup, APortThatAppearsAfterTheStartIsOpenedWithTheQueries) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=250\r\nTIMEOUT=-5\r\n"));
    BoxAnswerer answerer;
    form().show();
    ASSERT_EQ(answerer.boxes().size(), 1u) << "the error box comes first";
    ASSERT_TRUE(sim().frames().empty());

    home().linkPort(250, sim().slavePath());
    ASSERT_TRUE(
        pumpUntil([&] { return form().Result->text() == u"COM250 に接続しました."; }, kWait))
        << form().Result->text().toStdString();
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r"}));
    EXPECT_EQ(form().Watch->State(), exchange::LineState::Open);
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);
    EXPECT_EQ(answerer.boxes().size(), 1u);
}

// Started with the session, in the tray: the start-up runs with the panel hidden, and a port not
// there yet is told by a notification, not a box that would wait at the login.
TEST_F(PanelStartup, InTheTrayAMissingPortIsANotification) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=250\r\nTIMEOUT=-5\r\n"));
    std::vector<QString> notices;
    form().NotifyTray = [&](const QString& text, QSystemTrayIcon::MessageIcon) {
        notices.push_back(text);
    };
    form().TrayAvailable = [] { return true; };
    BoxAnswerer answerer;
    form().StartInTray();
    EXPECT_TRUE(form().StartupHasEnded());
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(answerer.boxes().empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("ポートをオープンできませんでした.\nCOM250")))
        << notices[0].toStdString();
    EXPECT_EQ(form().Watch->State(), exchange::LineState::Lost);
}

// The window comes back where the user left it: its place is kept in the settings file as the
// program ends, and the next start puts it there.
TEST_F(PanelStartup, TheWindowComesBackWhereItWasLeft) {
    writeSettings(QString::fromLatin1(kShortTimeout));
    form().show();
    ASSERT_TRUE(pumpUntil([&] { return form().StartupHasEnded() && form().isEnabled(); }, kWait));
    form().move(300, 40);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        EXPECT_TRUE(form().close());
    }
    const TIniFile ini(settingsPath());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("LEFT"), -1), 300);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("TOP"), -1), 40);
    // The dialog's keys are as they were.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("COMM"), QStringLiteral("TIMEOUT"), 0), -5);

    TForm1 again;
    again.UseSettingsFile(settingsPath());
    again.show();
    ASSERT_TRUE(pumpUntil([&] { return again.StartupHasEnded(); }, kWait));
    EXPECT_EQ(again.pos(), QPoint(300, 40));
}

// A start and a quit without a move leave the file as it was, byte for byte: with a place kept
// from before, and without one (a file the dialog wrote, with no [WINDOW] yet).
class PanelStartupUnmoved : public PanelTvTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(PanelStartupUnmoved, StartAndQuitLeaveTheFileByteForByte) {
    WriteBytes(settingsPath(), QByteArray(GetParam()));
    const QByteArray before = ReadBytes(settingsPath());
    form().show();
    ASSERT_TRUE(pumpUntil([&] { return form().StartupHasEnded() && form().isEnabled(); }, kWait));
    {
        BoxAnswerer yes(QMessageBox::Yes);
        EXPECT_TRUE(form().close());
    }
    EXPECT_EQ(ReadBytes(settingsPath()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PanelStartupUnmoved,
    ::testing::Values(
        "[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n",
        "; mine\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n[WINDOW]\r\nLEFT=30\r\nTOP=20\r\n"),
    [](const auto& info) { return std::string(info.index == 0 ? "NoPlaceYet" : "PlaceKept"); });

// A stored place at the integer's ends is held within reach before any arithmetic on it, and the
// window lands on the screen with its title bar showing.
struct PlaceCase {
    const char* name;
    const char* left;
    const char* top;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.left << ", " << c.top;
}

class PanelStartupPlace : public PanelTvTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PanelStartupPlace, AStoredPlaceAtTheIntegersEndsLandsOnTheScreen) {
    writeSettings(
        QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n[WINDOW]\r\nLEFT=%1\r\nTOP=%2\r\n")
            .arg(QString::fromLatin1(GetParam().left), QString::fromLatin1(GetParam().top)));
    form().show();
    ASSERT_TRUE(pumpUntil([&] { return form().StartupHasEnded(); }, kWait));
    const QRect screen = form().screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form().frameGeometry().topLeft()))
        << form().pos().x() << "," << form().pos().y();
}

INSTANTIATE_TEST_SUITE_P(Extremes, PanelStartupPlace,
                         ::testing::Values(PlaceCase{"Highest", "2147483647", "2147483647"},
                                           PlaceCase{"Lowest", "-2147483648", "-2147483648"},
                                           PlaceCase{"HighestLeftLowestTop", "2147483647",
                                                     "-2147483648"},
                                           PlaceCase{"BeyondTheLimit", "16777216", "-16777216"}),
                         [](const auto& info) { return std::string(info.param.name); });

// "PORT" may hold any integer: one that names no port is reported as a missing port.
class PanelStartupPort : public PanelTvTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PanelStartupPort, OutOfRangeNumberNamesNoPort) {
    writeSettings(
        QStringLiteral("[COMM]\r\nPORT=%1\r\nTIMEOUT=-5\r\n").arg(QString::fromLatin1(GetParam())));
    BoxAnswerer answerer;
    form().show();
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].text.section(u'\n', 0, 0),
              QStringLiteral("ポートをオープンできませんでした."));
    EXPECT_TRUE(TForm1Access::StartupDone(form()));
    EXPECT_TRUE(sim().frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Extremes, PanelStartupPort,
                         ::testing::Values("-2147483648", "0", "2147483647"), [](const auto& info) {
                             return std::string(info.index == 0   ? "Lowest"
                                                : info.index == 1 ? "Zero"
                                                                  : "Highest");
                         });

TEST_F(PanelStartup, FirstRunShowsItsMessageThenTheDialogThenQueries) {
    ASSERT_FALSE(QFileInfo::exists(settingsPath()));
    dialog();
    BoxAnswerer answerer;
    std::size_t framesAtMessage = 99;
    std::size_t framesAtDialog = 99;
    std::size_t boxesAtDialog = 99;
    answerer.onBox = [&](const BoxAnswerer::Box&) { framesAtMessage = sim().frames().size(); };
    paneltest::DialogDriver driver([&](TForm2& d) {
        framesAtDialog = sim().frames().size();
        boxesAtDialog = answerer.boxes().size();
        d.OK->click(); // the defaults name COM1, where the television is
    });
    form().show();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const BoxAnswerer::Box& box = answerer.boxes()[0];
    EXPECT_EQ(box.title, QStringLiteral("ORBEL Controler"));
    EXPECT_EQ(box.text,
              QStringLiteral("初回起動です。\r\n設定画面で設定後メイン画面が表示されます。\r\n"
                             "[キャンセル]は押せません。"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(framesAtMessage, 0u);
    ASSERT_EQ(driver.shown(), 1);
    EXPECT_EQ(driver.cancelEnabled(), std::vector<bool>{false});
    EXPECT_EQ(boxesAtDialog, 1u);
    EXPECT_EQ(framesAtDialog, 0u);
    EXPECT_TRUE(QFileInfo::exists(settingsPath()));
    // The panel shows what the dialog stored: its defaults.
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("入力１"));
    EXPECT_EQ(TForm1Access::ChannelNumbers(form())[0], QStringLiteral("011"));
    EXPECT_EQ(sim().frames(), kStartupQueries);
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);
    EXPECT_TRUE(form().isVisible());
}

// A first run whose file cannot be written (here a link that leads nowhere) says where and why,
// and the dialog's window close leaves it: the panel goes on with the defaults, and nothing is
// made where the link points.
TEST_F(PanelStartup, FirstRunThatCannotBeWrittenIsLeftByTheWindowsClose) {
    const QString target = QString::fromStdString((home().path() / "gone/x.INI").string());
    ASSERT_TRUE(QFile::link(target, settingsPath()));
    dialog();
    BoxAnswerer answerer;
    paneltest::DialogDriver driver([&](TForm2& d) {
        d.OK->click();
        EXPECT_TRUE(d.isVisible()) << "a failed OK closed the dialog";
        // As the window manager asks (Alt+F4): a close event from outside.
        d.windowHandle()->close();
        if (d.isVisible()) {
            ADD_FAILURE() << "the window's close left the dialog open";
            d.reject();
        }
    });
    form().show();

    ASSERT_EQ(driver.shown(), 1);
    ASSERT_EQ(answerer.boxes().size(), 2u);
    EXPECT_EQ(answerer.boxes()[1].text,
              settingsPath() +
                  QStringLiteral(" に書き込めません.\nリンク先のファイルがありません. リンク ") +
                  settingsPath() +
                  QStringLiteral(" の先にファイルを作るか、リンクを消してください. "
                                 "ウィンドウを閉じる (Alt+F4) と既定の設定で続けます."));
    EXPECT_EQ(answerer.boxes()[1].icon, QMessageBox::Critical);
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(sim().frames(), kStartupQueries);
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("入力1"));
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));
}

// A settings file far larger than any real one is not read: one error box names it and its size,
// however often the settings are loaded, and the defaults hold. Each load reads the file once.
TEST_F(PanelStartup, OversizedSettingsFileIsReportedOnceAndEachLoadReadsOnce) {
    auto padded = [](const QByteArray& head, qint64 size) {
        return head + QByteArray(size - head.size() - 2, ';') + "\r\n";
    };
    auto write = [this](const QByteArray& bytes) {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    // Were it read, COM250 would fail to open with a box of its own.
    write(padded("[CAPTION]\r\nIN1=big\r\n[COMM]\r\nPORT=250\r\n", 300 * 1024));
    int reads = 0;
    TIniFile::FileReadHook = [&reads](const QString&) { ++reads; };
    BoxAnswerer answerer;
    form().show();
    form().BS->click();
    form().Digital->click();
    dialog().open();
    dialog().reject();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].text,
              settingsPath() +
                  QStringLiteral(" を読み込みません.\n307200 バイトあり、上限の 262144 "
                                 "バイトを超えています. 既定の設定で続けます. ") +
                  settingsPath() + QStringLiteral(" を小さくするか、削除してください."));
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("入力1"));
    EXPECT_EQ(sim().frames(), kStartupQueries);

    // 200 KiB is a file like any other, read once for a band key.
    write(padded("[CAPTION]\r\nIN1=big\r\n[COMM]\r\nPORT=1\r\n", 200 * 1024));
    reads = 0;
    form().BS->click();
    TIniFile::FileReadHook = nullptr;
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("big"));
    EXPECT_EQ(answerer.boxes().size(), 1u);
}

TEST_F(PanelStartup, ExitAsksOnceAndNoChangesNothing) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    form().show();
    BoxAnswerer answerer(QMessageBox::No);
    form().Button13->click();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("終了確認"));
    EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("終了しますか？"));
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(sim().portCloses(), 0u);
    TForm1Access::SendCommand(form(), QStringLiteral("MUTE"), QStringLiteral("0"));
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK\r"));

    answerer.answerWith(QMessageBox::Yes);
    form().close(); // the window's close button
    EXPECT_EQ(answerer.boxes().size(), 2u);
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(sim().waitForPortCloses(1, kWait));
}

// The settings key reads the file again and reopens the port only when its number changed; the
// set on the new port is asked its power and volume as at start-up, and the untouched line is
// sent nothing.
TEST_F(PanelStartup, SettingsKeyReopensThePortOnlyForANewNumber) {
    tvsim::Options second = defaultOptions();
    second.port = 2;
    second.power = 0;
    second.volume = 7;
    tvsim::Simulator other(second);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    TForm1Access::SendCommand(form(), QStringLiteral("VOLM"), QStringLiteral("?"));
    ASSERT_EQ(form().CurrentVolume(), 20);

    writeSettings(QStringLiteral("[CAPTION]\r\nIN1=ゲーム\r\n[COMM]\r\nPORT=1\r\n"));
    sim().clearFrames();
    ClickSettingsKey(form());
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("ゲーム"));
    EXPECT_TRUE(lineDrained());
    EXPECT_TRUE(sim().frames().empty());
    EXPECT_EQ(sim().portCloses(), 0u);
    EXPECT_EQ(form().CurrentVolume(), 20);

    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\n"));
    ClickSettingsKey(form());
    EXPECT_TRUE(sim().waitForPortCloses(1, kWait));
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("入力1"));
    ASSERT_TRUE(pumpUntil([&] { return other.frames().size() >= 2 && form().isEnabled(); }, kWait));
    EXPECT_EQ(other.frames(), kStartupQueries);
    EXPECT_EQ(form().Result->text(), QStringLiteral("7\r"));
    EXPECT_EQ(TForm1Access::PowerState(form()), 0);
    EXPECT_EQ(form().PublishedPowerState(), 0);
    EXPECT_EQ(form().CurrentVolume(), 7);
    EXPECT_EQ(form().Volume->value(), 7);
    // Shown, not sent back to the set.
    EXPECT_FALSE(form().VolumeDelayTmr->isActive());
    EXPECT_TRUE(lineDrained());
    EXPECT_EQ(other.frames().size(), 2u);
}

// Round trip: the dialog's OK, then LoadSettings, then what the panel shows.
TEST_F(PanelStartup, SettingsKeyAppliesWhatTheDialogStored) {
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    dialog().ExecuteColor = [](QColorDialog& chooser) {
        chooser.setCurrentColor(Qt::white);
        return int(QDialog::Accepted);
    };
    paneltest::DialogDriver driver([](TForm2& d) {
        d.findChild<QLineEdit*>(QStringLiteral("IN1"))->setText(QStringLiteral("ゲーム"));
        d.findChild<QLineEdit*>(QStringLiteral("CH3D"))->setText(QStringLiteral("ＮＨＫ"));
        d.findChild<QLineEdit*>(QStringLiteral("CH4D"))->clear();
        d.findChild<QLineEdit*>(QStringLiteral("CH3DN"))->setText(QStringLiteral("027"));
        d.Page->setCurrentIndex(5);
        QTest::mouseClick(d.Panel2, Qt::LeftButton);
        d.OK->click();
    });
    ClickSettingsKey(form());

    ASSERT_EQ(driver.shown(), 1);
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("ゲーム"));
    EXPECT_EQ(form().CH3->text(), QStringLiteral("ＮＨＫ"));
    EXPECT_EQ(form().CH4->text(), QString());
    EXPECT_EQ(form().CH5->text(), QStringLiteral("5"));
    EXPECT_EQ(TForm1Access::ChannelNumbers(form())[2], QStringLiteral("027"));
    EXPECT_EQ(TForm1Access::ChannelNumbers(form())[0], QStringLiteral("011"));
    EXPECT_EQ(TForm1Access::TvGuideUrl(form()), settingskeys::DefaultGuideUrl());
    EXPECT_EQ(ColourOf(form().Panel1), 16777215);
    EXPECT_EQ(ColourOf(form().TimePanel), 0xc8ffc8);
    EXPECT_EQ(ColourOf(&form()), 16763080);
    EXPECT_EQ(ColourOf(form().Result), 13158655);
    EXPECT_EQ(TIniFile(settingsPath()).ReadString("COLOR", "MANUAL", {}),
              QStringLiteral("16777215"));
    // The port number did not change: the port stayed open.
    EXPECT_EQ(sim().portCloses(), 0u);
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), QStringLiteral("1\r"));
}

TEST_F(PanelStartup, SettingsKeyReloadsAfterCancelToo) {
    openPort(QStringLiteral("[CAPTION]\r\nIN1=ＤＶＤ\r\n[COMM]\r\nPORT=1\r\n"));
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("ＤＶＤ"));
    dialog();
    paneltest::DialogDriver driver([this](TForm2& d) {
        d.findChild<QLineEdit*>(QStringLiteral("IN1"))->setText(QStringLiteral("捨てる"));
        // Changed on disk meanwhile: the panel follows the file, not the dialog.
        writeSettings(QStringLiteral("[CAPTION]\r\nIN1=ＢＤ\r\n[COMM]\r\nPORT=1\r\n"));
        d.Button1->click();
    });
    ClickSettingsKey(form());
    ASSERT_EQ(driver.shown(), 1);
    EXPECT_EQ(driver.cancelEnabled(), std::vector<bool>{true});
    EXPECT_EQ(form().ModeIN1->text(), QStringLiteral("ＢＤ"));
}

} // namespace
