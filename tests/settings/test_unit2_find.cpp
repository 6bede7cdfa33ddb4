// The "通信設定" tab as a new user meets it: the line that says what each COM number is, the key
// that finds the television, and a first run that offers the one port there is.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

#include "Cp932.h"
#include "FileBytes.h"
#include "PtyEnd.h"
#include "Pump.h"
#include "TvSimFixture.h"
#include "Unit2.h"

namespace fs = std::filesystem;

namespace {

class PortTab : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = QString::fromStdString((home_.path() / "orbel-controler.INI").string());
        form_ = std::make_unique<TForm2>();
        form_->UseSettingsFile(path_);
    }
    void TearDown() override {
        form_.reset();
        sims_.clear();
        net_.reset();
    }

    void writeSettings(const QString& text) { WriteBytes(path_, ToCp932(text)); }
    QByteArray readSettings() { return ReadBytes(path_); }
    void sim(int port, bool silent) {
        tvsim::Options o;
        o.port = port;
        o.portsDir = home_.portsDir().string();
        o.silent = silent;
        sims_[port] = std::make_unique<tvsim::Simulator>(o);
    }
    void show() {
        form_->show();
        QApplication::processEvents();
    }
    // A silent set on a loopback port, chosen as the network line with this time-out's choice;
    // the dialog shown.
    const tvsim::Simulator& silentAddress(int timeOut) {
        tvsim::Options o;
        o.listen = "127.0.0.1:0";
        o.silent = true;
        net_ = std::make_unique<tvsim::Simulator>(o);
        writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=%1\r\nADDRESS=%2\r\n")
                          .arg(timeOut)
                          .arg(QString::fromStdString(net_->address())));
        show();
        return *net_;
    }
    // The list's line that starts with `name` and ": ".
    QString lineOf(const QString& name) const {
        for (int i = 0; i < form_->FindResults->count(); ++i) {
            if (form_->FindResults->item(i)->text().startsWith(name + QStringLiteral(": "))) {
                return form_->FindResults->item(i)->text();
            }
        }
        return {};
    }

    orbeltest::TempConfigHome home_;
    QString path_;
    std::unique_ptr<TForm2> form_;
    std::map<int, std::unique_ptr<tvsim::Simulator>> sims_;
    std::unique_ptr<tvsim::Simulator> net_;
    orbeltest::PtyEnd pty_;
};

TEST_F(PortTab, TheLineUnderTheListSaysWhatTheChosenNumberIs) {
    home_.linkPort(1, "/nowhere/ttyUSB0");
    home_.linkPort(2, pty_.slaveName());
    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\n"));
    show();
    EXPECT_EQ(form_->ComPortInfo->text(),
              QStringLiteral("リンク先: ") + QString::fromStdString(pty_.slaveName()));
    form_->ComPort->setCurrentIndex(0);
    EXPECT_EQ(form_->ComPortInfo->text(), QStringLiteral("リンク先がありません: /nowhere/ttyUSB0"));
    // The note names the ports folder's link, not the other platform's tool.
    QStringList note;
    for (const QLabel* label : form_->TabSheet1->findChildren<QLabel*>()) {
        note << label->text();
    }
    EXPECT_FALSE(note.join(QString()).contains(QStringLiteral("デバイスマネージャ")));
    EXPECT_TRUE(note.join(QString()).contains(QStringLiteral("リンク comN")));
}

// A link's target is anyone's text: the line and its tool tip show it as it is, never as markup.
TEST_F(PortTab, TheLineAndItsToolTipShowALinksTargetAsPlainText) {
    home_.linkPort(1, "/nowhere/<b>bold</b>");
    show();
    form_->ComPort->setCurrentIndex(0);
    EXPECT_EQ(form_->ComPortInfo->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form_->ComPortInfo->text().contains(QStringLiteral("<b>bold</b>")));
    EXPECT_TRUE(form_->ComPortInfo->toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")))
        << form_->ComPortInfo->toolTip().toStdString();
}

TEST_F(PortTab, TheKeyFindsTheTelevisionAndOnlyOkStoresIt) {
    home_.linkPort(1, "/nowhere/ttyUSB0");
    sim(2, true);
    sim(4, false);
    const QString before = QStringLiteral("[COMM]\r\nPORT=2\r\nTIMEOUT=0\r\n");
    writeSettings(before);
    show();
    ASSERT_EQ(form_->ComPort->currentIndex(), 1);

    form_->FindTv->click();
    EXPECT_EQ(form_->FindTv->text(), QStringLiteral("中止"));
    EXPECT_TRUE(form_->FindState->text().contains(QStringLiteral("残り")));
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(20)));

    EXPECT_EQ(form_->ComPort->currentIndex(), 3);
    EXPECT_TRUE(form_->FindState->text().contains(QStringLiteral("COM4")));
    ASSERT_EQ(form_->FindResults->count(), 3);
    EXPECT_TRUE(form_->FindResults->item(0)->text().startsWith(QStringLiteral("COM1: 開けません")));
    EXPECT_EQ(form_->FindResults->item(1)->text(), QStringLiteral("COM2: 応答がありません"));
    EXPECT_EQ(form_->FindResults->item(2)->text(),
              QStringLiteral("COM4: テレビが応答しました (電源 入)"));
    EXPECT_EQ(readSettings(), ToCp932(before)) << "written before OK";

    form_->OK->click();
    EXPECT_TRUE(readSettings().contains("PORT=4\r\n"));
}

TEST_F(PortTab, TheKeyStopsTheSearchAndNoneFoundSaysWhatToCheck) {
    sim(1, true);
    sim(2, true);
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=4\r\n"));
    show();
    form_->FindTv->click();
    ASSERT_TRUE(sims_.at(1)->waitForFrames(1, std::chrono::seconds(10)));
    form_->FindTv->click();
    // Far sooner than the five seconds' time-out.
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(3)));
    EXPECT_TRUE(
        form_->FindState->text().startsWith(QStringLiteral("テレビは見つかりませんでした")));
    EXPECT_EQ(form_->ComPort->currentIndex(), 0);
}

// The television on the panel's own port: that port is not taken from the panel, the summary
// says the panel is connected there, and it stays chosen.
TEST_F(PortTab, TheSearchKeepsThePanelsOwnPort) {
    home_.linkPort(3, pty_.slaveName());
    // The panel's line, as the serial component holds it: open and locked by this process.
    const int panel = ::open(pty_.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(panel, 0);
    ASSERT_EQ(::flock(panel, LOCK_EX | LOCK_NB), 0);
    // Another port that is silent, so that no television answers elsewhere.
    sim(2, true);
    writeSettings(QStringLiteral("[COMM]\r\nPORT=3\r\nTIMEOUT=0\r\n"));
    show();
    ASSERT_EQ(form_->ComPort->currentIndex(), 2);
    form_->FindTv->click();
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(form_->ComPort->currentIndex(), 2);
    EXPECT_EQ(
        form_->FindState->text(),
        QStringLiteral("パネルは COM3 でテレビにつながっています。このポートのままにします。"));
    EXPECT_EQ(pty_.read(9, std::chrono::milliseconds(200)), std::string())
        << "the panel's port was asked";
    ::close(panel);
}

// A USB adapter is named by its own entry in the adapter folder, whether the ports folder's link
// names that entry or the device behind it.
TEST_F(PortTab, AnAdaptersLineNamesItsOwnEntryNotThePortsFoldersLink) {
    const std::string entry =
        home_.plugAdapter("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", pty_.slaveName()).string();
    home_.linkPort(1, entry);
    home_.linkPort(2, pty_.slaveName());
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    show();
    const QString line = QStringLiteral("USB アダプター: ") + QString::fromStdString(entry);
    EXPECT_EQ(form_->ComPortInfo->text(), line);
    form_->ComPort->setCurrentIndex(1);
    EXPECT_EQ(form_->ComPortInfo->text(), line);
}

// A slow set gets the time-out the user chose for it, 5 s here, before its port counts as silent.
TEST_F(PortTab, ASilentPortIsAskedForTheChosenTimeOut) {
    sim(1, true);
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=4\r\n")); // 5 s
    show();
    ASSERT_EQ(form_->TimeOut->currentText(), QStringLiteral("５秒"));
    QElapsedTimer clock;
    form_->FindTv->click();
    clock.start();
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(20)))
        << "the search never ended";
    EXPECT_GE(clock.elapsed(), 4900) << "the silent port was given up before its 5 s";
    EXPECT_EQ(form_->FindResults->item(0)->text(), QStringLiteral("COM1: 応答がありません"));
}

// The network chosen: its address is asked beside the ports, its line last in the list, with the
// login as the tab holds it; a television there is what the summary names, and the choice stays.
struct AddressRow {
    const char* name;
    const char* simLogin; // "NAME:PASSWORD" the set asks for; empty: none
    const char* user;
    const char* typedPassword;
    const char* line; // the address's line after the address
    bool foundThere;
};

class AddressSearch : public PortTab, public ::testing::WithParamInterface<AddressRow> {};

TEST_P(AddressSearch, AsksTheChosenAddressBesideThePorts) {
    const AddressRow& row = GetParam();
    sim(2, true);
    tvsim::Options o;
    o.listen = "127.0.0.1:0";
    if (const std::string login = row.simLogin; !login.empty()) {
        o.loginName = login.substr(0, login.find(':'));
        o.loginPassword = login.substr(login.find(':') + 1);
    }
    tvsim::Simulator net(o);
    const QString address = QString::fromStdString(net.address());
    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\nTIMEOUT=0\r\nADDRESS=%1\r\nUSER=%2\r\n")
                      .arg(address, QString::fromUtf8(row.user)));
    show();
    ASSERT_TRUE(form_->NetworkChoice->isChecked());
    form_->Password->setText(QString::fromUtf8(row.typedPassword));

    form_->FindTv->click();
    // The address's line comes last.
    const int count = form_->FindResults->count();
    ASSERT_GE(count, 2);
    EXPECT_EQ(form_->FindResults->item(count - 1)->text(),
              address + QStringLiteral(": 問い合わせ中"));
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(20)))
        << "the search never ended";

    EXPECT_EQ(lineOf(QStringLiteral("COM2")), QStringLiteral("COM2: 応答がありません"));
    EXPECT_TRUE(form_->FindResults->item(count - 1)->text().startsWith(
        address + QStringLiteral(": ") + QString::fromUtf8(row.line)))
        << form_->FindResults->item(count - 1)->text().toStdString();
    EXPECT_TRUE(form_->NetworkChoice->isChecked());
    if (row.foundThere) {
        EXPECT_EQ(form_->FindState->text(),
                  address + QStringLiteral(" でテレビが見つかりました。OK で保存します。"));
        EXPECT_EQ(net.frames(), std::vector<std::string>{"POWR?   \r"});
    } else {
        EXPECT_TRUE(
            form_->FindState->text().startsWith(QStringLiteral("テレビは見つかりませんでした")));
        EXPECT_TRUE(net.frames().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Logins, AddressSearch,
                         ::testing::Values(AddressRow{"Raw", "", "", "",
                                                      "テレビが応答しました (電源 入)", true},
                                           AddressRow{"Login", "tv:secret", "tv", "secret",
                                                      "テレビが応答しました (電源 入)", true},
                                           AddressRow{"WrongPassword", "tv:secret", "tv", "wrong",
                                                      "開けません: ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A television on a port while the network is chosen: the summary names the port, and OK stores
// the port, not the address that did not answer.
TEST_F(PortTab, APortFoundWhileTheNetworkIsChosenIsWhatOkStores) {
    sim(3, false);
    const tvsim::Simulator& net = silentAddress(0);
    form_->FindTv->click();
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(lineOf(QString::fromStdString(net.address())),
              QString::fromStdString(net.address()) + QStringLiteral(": 応答がありません"));
    EXPECT_TRUE(form_->ComPortChoice->isChecked());
    form_->OK->click();
    const QByteArray written = readSettings();
    EXPECT_TRUE(written.contains("PORT=3\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("ADDRESS=\r\n")) << written.toStdString();
}

// A silent address holds neither the stop nor the dialog's close for its time-out.
TEST_F(PortTab, TheStopEndsTheAddresssQuestionAtOnce) {
    const tvsim::Simulator& net = silentAddress(4); // 5 s
    form_->FindTv->click();
    ASSERT_TRUE(net.waitForFrames(1, std::chrono::seconds(10)));
    QElapsedTimer clock;
    clock.start();
    form_->FindTv->click();
    ASSERT_TRUE(pumpUntil([&] { return form_->FindTv->text() == QStringLiteral("テレビを探す"); },
                          std::chrono::seconds(3)))
        << "the stop waited for the five seconds' time-out";
    EXPECT_EQ(lineOf(QString::fromStdString(net.address())),
              QString::fromStdString(net.address()) + QStringLiteral(": 中止しました"));

    // Again, and the dialog closed while the question waits.
    form_->FindTv->click();
    ASSERT_TRUE(net.waitForFrames(2, std::chrono::seconds(10)));
    clock.restart();
    form_->Button1->click();
    EXPECT_LT(clock.elapsed(), 3000) << "the close waited for the question";
}

// A first run whose COM1 has nothing behind it offers the one port that has something.
struct FirstRunRow {
    const char* name;
    std::vector<int> devices; // COM numbers linked to a terminal; COM1 otherwise leads nowhere
    bool settingsFile;
    int chosen; // index in the list
};

class FirstRun : public PortTab, public ::testing::WithParamInterface<FirstRunRow> {};

TEST_P(FirstRun, OffersTheOnlyPortThere) {
    home_.linkPort(1, "/nowhere/ttyUSB0");
    for (int n : GetParam().devices) {
        home_.linkPty(n);
    }
    if (GetParam().settingsFile) {
        writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    }
    show();
    EXPECT_EQ(form_->ComPort->currentIndex(), GetParam().chosen);
    EXPECT_EQ(QFile::exists(path_), GetParam().settingsFile) << "the show wrote the file";
}

INSTANTIATE_TEST_SUITE_P(Ports, FirstRun,
                         ::testing::Values(FirstRunRow{"OnePort", {5}, false, 4},
                                           FirstRunRow{"TwoPorts", {5, 7}, false, 0},
                                           FirstRunRow{"COM1IsThere", {1, 5}, false, 0},
                                           FirstRunRow{"NotAFirstRun", {5}, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
