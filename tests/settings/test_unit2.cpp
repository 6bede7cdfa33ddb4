// The settings dialog on the offscreen platform: show, OK, cancel, the colour picture and the
// port list, with real pseudo-terminals behind the ports folder's links. The colour chooser is
// answered through the dialog's seam, message boxes by ModalProbe, so nothing waits for a hand.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Cp932.h"
#include "FileBytes.h"
#include "IniFile.h"
#include "ModalProbe.h"
#include "PortName.h"
#include "PtyEnd.h"
#include "SettingsKeys.h"
#include "TvSimFixture.h"
#include "Unit2.h"

namespace fs = std::filesystem;
using namespace settingskeys;

namespace {

// The file a first run's OK writes with every default, COM1 chosen, byte for byte: code page 932
// as `iconv -t CP932` writes it, so that the program's own encoder is not its oracle.
QByteArray FirstRunFile() {
    QFile f(QStringLiteral(ORBEL_TEST_DATA "/first-run.INI"));
    // EXPECT and not ASSERT, because ASSERT can only leave a function that returns void. If the
    // open fails, the empty result makes the caller's comparison fail as well.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Gives the position of a key in DialogKeys(), which is also its position in KeyEdits(). It
// compares the key without its section, so it relies on key names that differ across sections. An
// unknown key fails the test and gives -1, which is no index: ask only for keys of the table.
int IndexOf(const QString& key) {
    const auto& keys = DialogKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].key == key) {
            return int(i);
        }
    }
    ADD_FAILURE() << "no key " << key.toStdString();
    return -1;
}

// Gives each test a configuration home of its own and a dialog that reads and writes its settings
// file there. No file exists until a test writes one, so a test that skips writeSettings sees a
// first run. The helpers reach edits by key name, put devices behind COM numbers and queue the
// answers of the colour chooser.
class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The home comes first: the settings path lies inside it, and linkPty below needs its
        // ports folder.
        home_ = std::make_unique<orbeltest::TempConfigHome>();
        path_ = QString::fromStdString((home_->path() / "orbel-controler.INI").string());
        form_ = std::make_unique<TForm2>();
        form_->UseSettingsFile(path_);
        // Stands in for running the chooser. It notes the colour the chooser was opened with
        // before any answer changes it, then takes one queued answer.
        form_->ExecuteColor = [this](QColorDialog& d) {
            presets_.push_back(d.currentColor());
            std::optional<QColor> answer;
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
            // An exhausted queue and a queued nullopt both end here, so a click no test prepared
            // for acts as a cancel.
            if (!answer) {
                return int(QDialog::Rejected);
            }
            // The answer travels in the chooser object, as a user's pick would; the return value
            // only says that it was confirmed.
            d.setCurrentColor(*answer);
            return int(QDialog::Accepted);
        };
        // COM1 leads to a terminal, so a first run's defaults pass the port check.
        linkPty(1);
    }
    void TearDown() override {
        // The reverse of SetUp: the dialog goes while the folders it works in still exist.
        form_.reset();
        home_.reset();
    }

    TForm2& form() { return *form_; }
    const QString& path() const { return path_; }
    fs::path ports() const { return home_->portsDir(); }
    fs::path adapters() const { return home_->adapterDir(); }

    void linkPty(int n) { home_->linkPty(n); }
    // A fake USB adapter: an entry of the adapter folder that leads to a pseudo-terminal.
    fs::path plugAdapter(const std::string& name) { return home_->plugPtyAdapter(name); }
    // The text is encoded as code page 932, the encoding of the settings file, so tests can write
    // Japanese as it is. Line ends are written as given; use \r\n.
    void writeSettings(const QString& text) { WriteBytes(path_, ToCp932(text)); }

    // Works only for keys that have a text edit; DialogKeys() and KeyEdits() run in parallel.
    QLineEdit* edit(const QString& key) { return form().KeyEdits()[size_t(IndexOf(key))]; }
    QStringList portList() {
        QStringList items;
        for (int i = 0; i < form().ComPort->count(); ++i) {
            items << form().ComPort->itemText(i);
        }
        return items;
    }
    // Pending events are handled before returning, so that checks and simulated clicks meet a
    // dialog that is really on show.
    void show() {
        form().show();
        QApplication::processEvents();
    }
    // Confirmed colours for the next chooser runs; nullopt cancels it.
    void answerColors(std::initializer_list<std::optional<QColor>> answers) {
        // Replaces whatever is still queued, so answers left over from an earlier step cannot
        // reach a later click.
        answers_.assign(answers.begin(), answers.end());
    }

    // The colour each chooser run started with, in order, cancelled runs included. It grows
    // through the whole test, over several shows too.
    std::vector<QColor> presets_;

private:
    std::unique_ptr<orbeltest::TempConfigHome> home_;
    QString path_;
    std::unique_ptr<TForm2> form_;
    // One entry is taken from the front for each chooser run.
    std::deque<std::optional<QColor>> answers_;
};

TEST(SettingsKeysTable, HoldsTheKeysInTheOrderTheyAreWritten) {
    const auto& keys = DialogKeys();
    // 7 input names, 12 * 4 = 48 channel names, 48 channel numbers and 8 single keys make 111.
    ASSERT_EQ(keys.size(), 111u);
    QStringList names;
    for (const SettingKey& k : keys) {
        names << k.section + u'/' + k.key;
    }
    EXPECT_EQ(names.mid(0, 8).join(u' '),
              QStringLiteral("CAPTION/IN1 CAPTION/IN2 CAPTION/IN3 CAPTION/IN4 CAPTION/IN5 "
                             "CAPTION/IN6 CAPTION/IN7 CAPTION/CH1A"));
    // The channel names run through twelve channels for one letter before the next letter starts,
    // and D follows A: index 7 is CH1A, 7 + 12 = 19 is CH1D, and 7 + 47 = 54, the last of the 48,
    // is CH12C.
    EXPECT_EQ(names[7 + 12], QStringLiteral("CAPTION/CH1D"));
    EXPECT_EQ(names[7 + 47], QStringLiteral("CAPTION/CH12C"));
    // 7 + 48 = 55 starts the channel numbers and 55 + 47 = 102 ends them, which leaves 103 to 110
    // for the eight keys checked next.
    EXPECT_EQ(names[55], QStringLiteral("CHNUMBER/CH1AN"));
    EXPECT_EQ(names[102], QStringLiteral("CHNUMBER/CH12CN"));
    EXPECT_EQ(names.mid(103).join(u' '),
              QStringLiteral("TVGUIDE/URL COMM/PORT COMM/TIMEOUT COMM/ADDRESS COMM/USER "
                             "COLOR/FORM COLOR/MANUAL COLOR/RESULT"));
}

TEST_F(Dialog, FirstRunShowsDefaultsAndOkWritesTheWholeFile) {
    show();
    // Button1 is the cancel button. Without a settings file it is disabled, so a first run can be
    // finished only by settling on values.
    EXPECT_FALSE(form().Button1->isEnabled());
    EXPECT_EQ(edit("IN1")->text(), QStringLiteral("入力１"));
    EXPECT_EQ(edit("IN7")->text(), QStringLiteral("入力７"));
    EXPECT_EQ(edit("CH12C")->text(), QStringLiteral("12"));
    EXPECT_EQ(edit("CH4BN")->text(), QStringLiteral("141"));
    EXPECT_EQ(edit("CH10DN")->text(), QString());
    EXPECT_EQ(form().GuideUrl->text(), DefaultGuideUrl());
    // The list index is the COM number less one: 0 is COM1, which SetUp linked to a terminal.
    EXPECT_EQ(form().ComPort->currentIndex(), 0);
    EXPECT_EQ(form().TimeOut->currentText(), QStringLiteral("３秒"));
    // Colours are numbers with blue in the highest byte and red in the lowest: 16763080 is
    // 0xFFC8C8, a light blue, 13172680 is 0xC8FFC8, a light green, and 13158655 is 0xC8C8FF, a
    // light red.
    EXPECT_EQ(form().Panel1->Color(), 16763080);
    EXPECT_EQ(form().Panel2->Color(), 13172680);
    EXPECT_EQ(form().Panel3->Color(), 13158655);
    EXPECT_EQ(form().Page->currentIndex(), 0);

    form().OK->click();
    EXPECT_FALSE(form().isVisible());
    // Compared as bytes and not as parsed values, so the order of keys, the line ends and the
    // encoding are held as well.
    EXPECT_EQ(ReadBytes(path()), FirstRunFile());

    // The next show finds the file: cancel can be pressed.
    show();
    EXPECT_TRUE(form().Button1->isEnabled());
}

TEST_F(Dialog, ShowReadsEveryKeyAndOkWritesTheEditsBack) {
    // Every text key holds its own name, so that a key read into the wrong edit shows.
    QString text;
    QString section;
    for (const SettingKey& k : DialogKeys()) {
        // A header is written when the section changes, so this relies on the table keeping the
        // keys of a section together.
        if (k.section != section) {
            section = k.section;
            text += u'[' + section + QStringLiteral("]\r\n");
        }
        // PORT, TIMEOUT, the address and the colours need values of their own kind; the other keys
        // get their name with a non-ASCII character behind it, which also tests the encoding. The
        // colours are written in hex on purpose, to show below that OK turns them into decimals.
        const QString value = k.key == QLatin1String("PORT")      ? QStringLiteral("3")
                              : k.key == QLatin1String("TIMEOUT") ? QStringLiteral("4")
                              : k.place == Place::Address ? QStringLiteral("tv-address:10002")
                              : k.isText                  ? k.key + QStringLiteral("値")
                                                          : QStringLiteral("0x0000FF");
        text += k.key + u'=' + value + QStringLiteral("\r\n");
    }
    writeSettings(text);
    // COM3 needs a device to be listed by its name instead of a dash; COM5 is the port chosen
    // further down.
    linkPty(3);
    linkPty(5);
    // Turned away from the first tab before the show, so that the check for index 0 proves that
    // the show turns it back.
    form().Page->setCurrentIndex(4);
    show();

    EXPECT_TRUE(form().Button1->isEnabled());
    EXPECT_EQ(form().Page->currentIndex(), 0);
    const auto& keys = DialogKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        // The address is left out because its value is not made from its name; it is checked on
        // its own below.
        if (keys[i].isText && keys[i].place != Place::Address) {
            EXPECT_EQ(form().KeyEdits()[i]->text(), keys[i].key + QStringLiteral("値"));
        }
    }
    EXPECT_EQ(form().Address->text(), QStringLiteral("tv-address:10002"));
    EXPECT_TRUE(form().NetworkChoice->isChecked());
    // The COM number stays on show behind the network choice: PORT is written as chosen.
    EXPECT_EQ(form().ComPort->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form().TimeOut->currentIndex(), 4);
    EXPECT_EQ(form().Panel1->Color(), 255);
    EXPECT_EQ(form().Panel3->Color(), 255);

    edit("IN1")->setText(QStringLiteral("ゲーム機"));
    edit("CH3D")->clear();
    // Index 4 is COM5, so PORT must be written as 5, while the time-out is written as its bare
    // index: 2 stays 2.
    form().ComPort->setCurrentIndex(4);
    form().TimeOut->setCurrentIndex(2);
    form().OK->click();
    EXPECT_FALSE(form().isVisible());

    // The expected file is made from the input text: the four edits change, and each colour comes
    // back as the decimal 255 for 0x0000FF. Anything else that differs, such as a moved key or a
    // lost section, fails the comparison.
    QString expected = text;
    expected.replace(QStringLiteral("IN1=IN1値"), QStringLiteral("IN1=ゲーム機"))
        .replace(QStringLiteral("CH3D=CH3D値"), QStringLiteral("CH3D="))
        .replace(QStringLiteral("PORT=3"), QStringLiteral("PORT=5"))
        .replace(QStringLiteral("TIMEOUT=4"), QStringLiteral("TIMEOUT=2"))
        .replace(QStringLiteral("0x0000FF"), QStringLiteral("255"));
    EXPECT_EQ(FromCp932(ReadBytes(path())), expected);
}

TEST_F(Dialog, MissingKeysTakeTheDialogsDefaultsAndEmptyOnesStayEmpty) {
    // Section and key names are written in lower case here and must still be found. CH1A is
    // present but empty, which is a value and not a missing key. MANUAL holds no number, so its
    // colour falls back to the default.
    writeSettings(QStringLiteral("[caption]\r\nin2=ＴＶ\r\nCH1A=\r\n[CHNUMBER]\r\nCH2CN=777\r\n"
                                 "[COLOR]\r\nMANUAL=abc\r\n"));
    show();
    EXPECT_EQ(edit("IN1")->text(), QStringLiteral("入力１"));
    EXPECT_EQ(edit("IN2")->text(), QStringLiteral("ＴＶ"));
    EXPECT_EQ(edit("CH1A")->text(), QString());
    EXPECT_EQ(edit("CH2A")->text(), QStringLiteral("2"));
    EXPECT_EQ(edit("CH2CN")->text(), QStringLiteral("777"));
    EXPECT_EQ(edit("CH1CN")->text(), QStringLiteral("100"));
    EXPECT_EQ(form().GuideUrl->text(), DefaultGuideUrl());
    EXPECT_EQ(form().ComPort->currentIndex(), 0);
    EXPECT_EQ(form().Panel2->Color(), 13172680);
}

// One [COMM] section, the list selections it must lead to, and what OK then stores. An index of -1
// means nothing is selected; written holds PORT and TIMEOUT joined by a space.
struct RangeCase {
    const char* name;
    const char* comm;
    int portIndex;
    int timeoutIndex;
    const char* written;
};
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds a parameter to the fixture in a class of its own, so the plain tests on Dialog stay without
// one.
class DialogRange : public Dialog, public testing::WithParamInterface<RangeCase> {};

TEST_P(DialogRange, OutOfRangeValuesSelectNothingAndOkStoresTheEmptyChoice) {
    const RangeCase& c = GetParam();
    writeSettings(QStringLiteral("[COMM]\r\n") + QString::fromLatin1(c.comm));
    show();
    EXPECT_EQ(form().ComPort->currentIndex(), c.portIndex);
    EXPECT_EQ(form().TimeOut->currentIndex(), c.timeoutIndex);
    // An empty port selection is not the same as a dash: OK accepts it and closes. PORT is stored
    // as index + 1, so -1 becomes 0, and TIMEOUT as the index, so -1 stays -1.
    form().OK->click();
    EXPECT_FALSE(form().isVisible());
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString("COMM", "PORT", "?") + u' ' + ini.ReadString("COMM", "TIMEOUT", "?"),
              QString::fromLatin1(c.written));
}

// The rows lie just outside the lists, whose ports are 1 to 19 and whose time-outs are 0 to 4. A
// missing TIMEOUT counts as 0. In the last row both hex spellings, 0x and $, are read and come
// back as decimals.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogRange,
    testing::Values(RangeCase{"port20", "PORT=20\r\nTIMEOUT=1\r\n", -1, 1, "0 1"},
                    RangeCase{"port0", "PORT=0\r\nTIMEOUT=0\r\n", -1, 0, "0 0"},
                    RangeCase{"portNegative", "PORT=-3\r\n", -1, 0, "0 0"},
                    RangeCase{"timeout5", "PORT=1\r\nTIMEOUT=5\r\n", 0, -1, "1 -1"},
                    RangeCase{"timeoutNegative", "PORT=1\r\nTIMEOUT=-1\r\n", 0, -1, "1 -1"},
                    RangeCase{"hexPort", "PORT=0x1\r\nTIMEOUT=$4\r\n", 0, 4, "1 4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialog, PortListShowsADashForEveryPortWithoutACharacterDevice) {
    // Every number is linked, so that no entry depends on this machine's own ports.
    std::ofstream(ports() / "regular") << "not a device";
    // COM1 is linked in SetUp already. Ports 4 and 19 get terminals, the other even ones a regular
    // file and the other odd ones a dangling link, so both ways of having no device are covered.
    for (int n = 2; n <= 19; ++n) {
        const fs::path link = ports() / ("com" + std::to_string(n));
        if (n == 4 || n == 19) {
            linkPty(n);
        } else if (n % 2 == 0) {
            fs::create_symlink(ports() / "regular", link);
        } else {
            fs::create_symlink(ports() / "nothing-here", link);
        }
    }
    show();
    QStringList expected(19, QStringLiteral("-"));
    expected[0] = QStringLiteral("COM1");
    expected[3] = QStringLiteral("COM4");
    expected[18] = QStringLiteral("COM19");
    EXPECT_EQ(portList(), expected);

    // Rebuilt on every show.
    fs::remove(ports() / "com4");
    // This removed only the link, not the terminal behind it. The dialog has to be hidden first,
    // since showing one that is visible is no new show.
    form().hide();
    show();
    EXPECT_EQ(form().ComPort->itemText(3), QStringLiteral("-"));
    EXPECT_EQ(form().ComPort->count(), 19);
}

TEST_F(Dialog, OkOnADashReportsItAndKeepsTheDialogOpenOnItsTab) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\n"));
    const QByteArray before = ReadBytes(path());
    show();
    // Stops here if COM2 has a device after all, because the rest of the test is about the refusal
    // of a dash.
    ASSERT_EQ(form().ComPort->currentText(), QStringLiteral("-"));
    form().Page->setCurrentIndex(4);
    // Must exist before the click: the message box is modal, so the click returns only once
    // something has answered it.
    BoxAnswerer answerer;
    form().OK->click();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const BoxAnswerer::Box& box = answerer.boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("COMポートの選択に誤りがあります。"));
    EXPECT_EQ(box.title, QStringLiteral("COMポート選択エラー"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(form().isVisible());
    // The tab was turned to the port page, index 4, before OK, and the refusal must leave the user
    // there.
    EXPECT_EQ(form().Page->currentIndex(), 4);
    EXPECT_EQ(ReadBytes(path()), before);

    // The refusal leaves the dialog usable: with COM1 chosen the same OK stores the port and
    // closes.
    form().ComPort->setCurrentIndex(0);
    form().OK->click();
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(TIniFile(path()).ReadInteger("COMM", "PORT", 0), 1);
}

TEST_F(Dialog, CancelWritesNothingAndTheNextShowReadsTheFileAgain) {
    writeSettings(QStringLiteral("[CAPTION]\r\nIN1=DVD\r\n[COLOR]\r\nFORM=255\r\n"));
    const QByteArray before = ReadBytes(path());
    show();
    edit("IN1")->setText(QStringLiteral("変更"));
    // Three kinds of change are made before the cancel: a typed text, the colour reset and a
    // confirmed colour. None of them may survive into the file or the next show.
    form().Button2->click(); // reset
    answerColors({QColor(Qt::green)});
    form().Page->setCurrentIndex(5);
    QTest::mouseClick(form().Panel2, Qt::LeftButton);
    // Leaves from a tab other than the first, so that the last check cannot pass by chance.
    form().Page->setCurrentIndex(2);
    form().Button1->click();

    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(ReadBytes(path()), before);
    show();
    EXPECT_EQ(edit("IN1")->text(), QStringLiteral("DVD"));
    EXPECT_EQ(form().Panel1->Color(), 255);
    // The file has no MANUAL key, so the default must return here, not the green that was
    // confirmed before the cancel.
    EXPECT_EQ(form().Panel2->Color(), 13172680);
    EXPECT_EQ(form().Page->currentIndex(), 0);
}

// Only a show that the program asks for reads the file: a restore from minimised, which the
// window system reports as a show too, keeps what the user typed, chose and looked at.
TEST_F(Dialog, RestoringFromMinimisedKeepsTheEdits) {
    writeSettings(QStringLiteral("[CAPTION]\r\nIN1=DVD\r\n[COLOR]\r\nFORM=255\r\n"));
    show();
    form().activateWindow();
    // Focus and typed keys need an active window, and activation arrives as an event, so the test
    // waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    edit("IN1")->setFocus();
    // Puts the cursor behind DVD, so that the typed 2 gives DVD2 wherever the cursor was.
    QTest::keyClick(edit("IN1"), Qt::Key_End);
    QTest::keyClicks(edit("IN1"), QStringLiteral("2"));
    QTest::mouseClick(form().Button2, Qt::LeftButton); // back to the initial colours
    form().Page->setCurrentIndex(4);
    ASSERT_EQ(edit("IN1")->text(), QStringLiteral("DVD2"));

    form().setWindowState(form().windowState() | Qt::WindowMinimized);
    QApplication::processEvents();
    // Without this check a platform that ignores the minimise request would let the test pass with
    // nothing restored.
    ASSERT_TRUE(form().isMinimized());
    form().setWindowState(form().windowState() & ~Qt::WindowMinimized);
    QApplication::processEvents();
    ASSERT_FALSE(form().isMinimized());
    EXPECT_EQ(edit("IN1")->text(), QStringLiteral("DVD2"));
    // The reset colour, not the 255 of the file: a reading of the file during the restore would
    // show here.
    EXPECT_EQ(form().Panel1->Color(), 16763080);
    EXPECT_EQ(form().Page->currentIndex(), 4);

    // The next show the program asks for reads the file again.
    form().hide();
    show();
    EXPECT_EQ(edit("IN1")->text(), QStringLiteral("DVD"));
    EXPECT_EQ(form().Panel1->Color(), 255);
    EXPECT_EQ(form().Page->currentIndex(), 0);
}

TEST_F(Dialog, EscapeAndEnterDoNotCloseIt) {
    // COM1 has a terminal, so OK would succeed and close the dialog. An Enter that reached the OK
    // button would therefore be noticed, not hidden behind a refusal.
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    show();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&form(), key);
        EXPECT_TRUE(form().isVisible()) << key;
    }
}

// The four queued answers meet the clicks in turn: Panel2 is cancelled, Panel2 gets red, Panel3 is
// cancelled and Panel1 gets blue. A test step added between them must add its answer at the same
// place in the queue.
TEST_F(Dialog, ColourChooserStartsFromTheLastConfirmedColour) {
    show();
    form().Page->setCurrentIndex(5);
    // Cancelled first: nothing changes, and the chooser still starts from black.
    answerColors({std::nullopt, QColor(255, 0, 0), std::nullopt, QColor(0, 0, 255)});
    QTest::mouseClick(form().Panel2, Qt::LeftButton);
    EXPECT_EQ(form().Panel2->Color(), 13172680);
    QTest::mouseClick(form().Panel2, Qt::LeftButton);
    EXPECT_EQ(form().Panel2->Color(), 0x0000FF); // red is the lowest byte
    // Red for Panel2, then Panel3: the chooser opens at red, whatever Panel3 shows.
    QTest::mouseClick(form().Panel3, Qt::LeftButton);
    EXPECT_EQ(form().Panel3->Color(), 13158655);
    // A click on the outer panel's free part; a cancel in between forgets nothing.
    QTest::mouseClick(form().Panel1, Qt::LeftButton, {}, QPoint(80, 40));
    // Blue is the highest byte, the mirror of the red above.
    EXPECT_EQ(form().Panel1->Color(), 0xFF0000);

    // One entry for each click: a click on an inner panel that also reached the outer one would
    // have opened a further chooser.
    ASSERT_EQ(presets_.size(), 4u);
    EXPECT_EQ(presets_[0], QColor(Qt::black));
    EXPECT_EQ(presets_[1], QColor(Qt::black));
    EXPECT_EQ(presets_[2], QColor(255, 0, 0));
    EXPECT_EQ(presets_[3], QColor(255, 0, 0));
    // Clicks on inner panels reached only them: the outer one changed only by its own click.
    EXPECT_EQ(form().Panel2->Color(), 0x0000FF);
    EXPECT_EQ(form().Panel3->Color(), 13158655);

    // The chooser's memory lasts for the run, across shows.
    form().OK->click();
    show();
    form().Page->setCurrentIndex(5);
    answerColors({std::nullopt});
    QTest::mouseClick(form().Panel3, Qt::LeftButton);
    // Blue was the last confirmed colour, given to Panel1 before OK and the second show; Panel3's
    // own colour plays no part.
    EXPECT_EQ(presets_.back(), QColor(0, 0, 255));
}

TEST_F(Dialog, ResetKeySetsTheInitialColoursAndOnlyOkStoresThem) {
    // Three stored colours that differ from the initial ones, so that both the reset and its
    // storing can be seen.
    writeSettings(QStringLiteral("[COLOR]\r\nFORM=1\r\nMANUAL=2\r\nRESULT=3\r\n"));
    show();
    form().Button2->click();
    EXPECT_EQ(form().Panel1->Color(), 16763080);
    EXPECT_EQ(form().Panel2->Color(), 13172680);
    EXPECT_EQ(form().Panel3->Color(), 13158655);
    // The reset has changed only the panels so far; the file still holds the old number.
    EXPECT_EQ(TIniFile(path()).ReadInteger("COLOR", "FORM", 0), 1);
    form().OK->click();
    const TIniFile ini(path());
    // Read as text to hold the written form, a plain decimal number.
    EXPECT_EQ(ini.ReadString("COLOR", "FORM", {}), QStringLiteral("16763080"));
    EXPECT_EQ(ini.ReadString("COLOR", "MANUAL", {}), QStringLiteral("13172680"));
    EXPECT_EQ(ini.ReadString("COLOR", "RESULT", {}), QStringLiteral("13158655"));
}

TEST_F(Dialog, ReadOnlyFileIsReportedLeftUnchangedAndTheDialogStaysOpen) {
    writeSettings(QStringLiteral("[CAPTION]\r\nIN1=DVD\r\n"));
    // The mode is taken away only after the file has been written, and with write permission
    // missing even for its owner the OK has to fail.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0444), 0);
    const QByteArray before = ReadBytes(path());
    show();
    edit("IN1")->setText(QStringLiteral("BD"));
    BoxAnswerer answerer;
    form().OK->click();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const BoxAnswerer::Box& box = answerer.boxes().front();
    // The message names the file twice, the second time inside a command the user can run as it
    // stands.
    EXPECT_EQ(box.text, path() +
                            QStringLiteral(" に書き込めません.\n書き込みが許可されていません. "
                                           "chmod u+w ") +
                            path() + QStringLiteral(" を実行してください."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(form().isVisible());
    // The typed text stays in the edit, so the user can mend the permission and press OK again.
    EXPECT_EQ(edit("IN1")->text(), QStringLiteral("BD"));
    EXPECT_EQ(ReadBytes(path()), before);
}

TEST_F(Dialog, OkReplacesTheFileOnceForAllKeys) {
    // One replace: a failure can leave only the old file or the new one, never a mix of both.
    writeSettings(QStringLiteral("[CAPTION]\r\nIN1=DVD\r\n; a comment\r\n"));
    show();
    int replaces = 0;
    // The hook runs before a finished file is renamed into place, so counting its calls counts the
    // replacements. Writing key by key would give far more than one.
    TIniFile::BeforeRenameHook = [&replaces] { ++replaces; };
    form().OK->click();
    // The hook is static and refers to a local variable, so it must be cleared before the test
    // ends, or a later write would count into a variable that is gone.
    TIniFile::BeforeRenameHook = nullptr;
    EXPECT_EQ(replaces, 1);
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(TIniFile(path()).ReadString("CAPTION", "IN1", {}), QStringLiteral("DVD"));
}

// Adapters are numbered as Windows numbers them, each time the port list is rebuilt.
TEST_F(Dialog, NewAdaptersGetTheLowestFreeNumbersFromThree) {
    // A real ttyS port holds the COM number one above its own: ttyS2 to ttyS4 are COM3 to COM5,
    // the very numbers this test expects to be free.
    for (int k = 2; k <= 4; ++k) {
        if (portname::isRealTtyS(k)) {
            GTEST_SKIP() << "this machine has a real /dev/ttyS" << k;
        }
    }
    const fs::path a = plugAdapter("usb-Fake_A-if00-port0");
    const fs::path b = plugAdapter("usb-Fake_B-if00-port0");
    show();
    // The link leads to the adapter's entry in the adapter folder, not to the device behind it. Of
    // the two new adapters, the one whose name sorts first gets the lower number.
    EXPECT_EQ(fs::read_symlink(ports() / "com3"), a);
    EXPECT_EQ(fs::read_symlink(ports() / "com4"), b);
    EXPECT_EQ(form().ComPort->itemText(2), QStringLiteral("COM3"));
    EXPECT_EQ(form().ComPort->itemText(3), QStringLiteral("COM4"));

    // A third one later gets the next number; the first two keep theirs.
    const fs::path c = plugAdapter("usb-Aaa_C-if00-port0");
    form().hide();
    show();
    // The third name, usb-Aaa_C, sorts before the other two and still gets only COM5: numbers once
    // given are not dealt out again.
    EXPECT_EQ(fs::read_symlink(ports() / "com3"), a);
    EXPECT_EQ(fs::read_symlink(ports() / "com4"), b);
    EXPECT_EQ(fs::read_symlink(ports() / "com5"), c);
    EXPECT_EQ(form().ComPort->itemText(4), QStringLiteral("COM5"));
    EXPECT_FALSE(fs::exists(ports() / "com6"));
}

// A new user's first run with a umask of 002, no configuration folder yet and one adapter
// plugged in: the folders the numbering makes are the user's alone, so the OK stores the
// settings, in the configuration folder where the program looks.
TEST_F(Dialog, FirstRunUnderAGroupUmaskWithAnAdapterStoresTheSettings) {
    // Only ttyS2 matters here, since the single adapter is expected on COM3.
    if (portname::isRealTtyS(2)) {
        GTEST_SKIP() << "this machine has a real /dev/ttyS2";
    }
    const fs::path config = ports().parent_path();
    // Takes the ports folder away too, with the COM1 link from SetUp, so both folders have to be
    // made by the program.
    fs::remove_all(config);
    const QString settings = QString::fromStdString((config / "orbel-controler.INI").string());
    form().UseSettingsFile(settings);
    // The umask belongs to the whole process, so it is put back by a destructor, which also runs
    // when an ASSERT leaves the test early. Under 002 a folder made with the usual mode 0777 would
    // get 0775 and be writable by the group.
    struct Umask {
        mode_t old = ::umask(002);
        ~Umask() { ::umask(old); }
    } umask;
    plugAdapter("usb-Fake_A-if00-port0");
    form().Button1->setEnabled(false);
    show();
    ASSERT_EQ(form().ComPort->itemText(2), QStringLiteral("COM3"));
    form().ComPort->setCurrentIndex(2);
    BoxAnswerer answerer;
    form().OK->click();

    // The message after << is evaluated only when the check fails, that is, when there is a first
    // box to take the text from.
    EXPECT_TRUE(answerer.boxes().empty()) << answerer.boxes().front().text.toStdString();
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(TIniFile(settings).ReadInteger("COMM", "PORT", 0), 3);
    for (const fs::path& folder : {config, config / "ports"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        // The mask keeps the set-id and sticky bits in the comparison, so exactly 0700 is asked
        // for, with nothing added.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

// With COM3 to COM19 all taken, a new adapter gets no number, and the port tab says so.
TEST_F(Dialog, AnAdapterWithNoNumberLeftIsSaidOnThePortTab) {
    // The links lead nowhere, yet each one takes its number. That leaves only COM1 and COM2, which
    // are not given to adapters.
    for (int n = 3; n <= 19; ++n) {
        fs::create_symlink("/nowhere/ttyUSB" + std::to_string(n),
                           ports() / ("com" + std::to_string(n)));
    }
    plugAdapter("usb-Late-if00-port0");
    show();
    EXPECT_TRUE(form().FindState->text().contains(
        QStringLiteral("新しいアダプターに付ける COM 番号が残っていません")))
        << form().FindState->text().toStdString();
}

TEST_F(Dialog, UsersLinksAreKeptAndAnAdapterGetsNoSecondLink) {
    if (portname::isRealTtyS(3) || portname::isRealTtyS(4)) {
        GTEST_SKIP() << "this machine has a real /dev/ttyS3 or ttyS4";
    }
    // The user's own links: com3 leads nowhere (an adapter unplugged), com7 to adapter A's
    // device by its own name.
    fs::create_symlink("/dev/ttyUSB-unplugged", ports() / "com3");
    const fs::path a = plugAdapter("usb-Fake_A-if00-port0");
    // This link goes straight to the device, past the adapter's entry. To see that adapter A
    // already has a number, the numbering must compare the devices the links lead to and not the
    // link texts.
    fs::create_symlink(fs::read_symlink(a), ports() / "com7");
    const fs::path b = plugAdapter("usb-Fake_B-if00-port0");
    // Entries that lead to no device are no adapters.
    std::ofstream(adapters() / "usb-A-not-a-device") << "x";
    fs::create_symlink("/nowhere", adapters() / "usb-B-dangling");
    const std::vector<int> first = portname::numberNewAdapters();
    // The result lists the numbers just given. COM3 is skipped because a link has it, though it is
    // dangling, and A is skipped because COM7 leads to it, so only B gets one: 4.
    EXPECT_EQ(first, std::vector<int>{4});
    EXPECT_EQ(fs::read_symlink(ports() / "com3"), fs::path("/dev/ttyUSB-unplugged"));
    EXPECT_EQ(fs::read_symlink(ports() / "com4"), b);
    EXPECT_EQ(fs::read_symlink(ports() / "com7"), fs::read_symlink(a));
    // Asked again, nothing new.
    EXPECT_TRUE(portname::numberNewAdapters().empty());
    // The show numbers adapters as well, so these entries also prove that it changed nothing. COM3
    // keeps its link but is listed as a dash, as no device is behind it.
    show();
    EXPECT_EQ(form().ComPort->itemText(2), QStringLiteral("-"));
    EXPECT_EQ(form().ComPort->itemText(3), QStringLiteral("COM4"));
    EXPECT_EQ(form().ComPort->itemText(6), QStringLiteral("COM7"));
}

// The labels of the input names and of the grids' rows and columns show their whole text in the
// dialog's font: none is narrower than its text or covered by a neighbour.
TEST_F(Dialog, GridLabelsShowTheirWholeText) {
    show();
    // Only direct children are taken on each page: their geometries share one parent's coordinates
    // and can be compared without mapping.
    for (QWidget* tab : {form().INName, form().CH, form().CHNum, form().TabSheet1}) {
        const QList<QWidget*> children = tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QLabel* label : tab->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(label->text().toStdString());
            // A label that wraps may be narrower than its text on one line, so only the others are
            // measured.
            if (!label->wordWrap()) {
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                          label->width());
            }
            for (QWidget* other : children) {
                if (other != label) {
                    EXPECT_FALSE(label->geometry().intersects(other->geometry()))
                        << "covered by " << other->objectName().toStdString();
                }
            }
        }
    }
}

// The dialog's page tabs as assistive technology finds them, in the order of its tree.
std::vector<QAccessibleInterface*> PageTabs(QAccessibleInterface* node) {
    // Collects the tabs depth first, so their order is that of the tree, however deep they lie. It
    // does not look inside a tab it has found, and a null node gives an empty list. The interfaces
    // belong to Qt and must not be deleted.
    std::vector<QAccessibleInterface*> tabs;
    for (int i = 0; node != nullptr && i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr) {
            continue;
        }
        if (child->role() == QAccessible::PageTab) {
            tabs.push_back(child);
        } else {
            const auto below = PageTabs(child);
            tabs.insert(tabs.end(), below.begin(), below.end());
        }
    }
    return tabs;
}

// In the order of the pages, so a position here is also a Page index: 4 is the port tab and 5 the
// colours.
const char16_t* const kTabCaptions[] = {u"入力切替ボタン名称", u"チャンネルボタン名称",
                                        u"チャンネル番号",     u"TVガイドURL",
                                        u"通信設定",           u"色"};

// Each caption stands whole where it is seen: no tab reaches past the page control or hides
// behind another control, and reading them row by row gives the tabs in their order.
TEST_F(Dialog, TabsStandWholeOnRowsInTheirOrder) {
    show();
    const std::vector<QAccessibleInterface*> tabs =
        PageTabs(QAccessible::queryAccessibleInterface(form().Page));
    ASSERT_EQ(tabs.size(), std::size(kTabCaptions));
    // Accessible rectangles are in screen coordinates, so the page control's area is mapped to the
    // screen as well.
    const QRect area(form().Page->mapToGlobal(QPoint(0, 0)), form().Page->size());
    const QFontMetrics metrics(form().font());
    QRect previous;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const QString caption = QString::fromUtf16(kTabCaptions[i]);
        SCOPED_TRACE(caption.toStdString());
        EXPECT_EQ(tabs[i]->text(QAccessible::Name), caption);
        const QRect r = tabs[i]->rect();
        EXPECT_TRUE(area.contains(r)) << "outside the page control";
        EXPECT_GT(r.width(), metrics.horizontalAdvance(caption));
        // Both ends of the caption are the tab's own, not a scroll button's or a neighbour's.
        auto* owner = qobject_cast<QWidget*>(tabs[i]->object());
        // A tab may be only a part drawn by a tab bar, with no widget of its own; then its
        // parent's widget is the one that must be found under it.
        if (owner == nullptr) {
            owner = qobject_cast<QWidget*>(tabs[i]->parent()->object());
        }
        // Three pixels in from either end, the topmost widget must be the owner. Something lying
        // over the tab would be found in its place.
        for (const QPoint end :
             {QPoint(r.left() + 3, r.center().y()), QPoint(r.right() - 3, r.center().y())}) {
            EXPECT_EQ(form().childAt(form().mapFromGlobal(end)), owner);
        }
        if (i > 0) {
            EXPECT_FALSE(r.intersects(previous));
            // Reading order: a tab stands either on a lower row than the one before it, or on the
            // same row further right.
            EXPECT_TRUE(r.top() > previous.top() ||
                        (r.top() == previous.top() && r.left() > previous.left()))
                << "out of order";
        }
        previous = r;
    }
    // The captions are expected to need more than one row, so the last tab stands lower than the
    // first.
    EXPECT_GT(tabs.back()->rect().top(), tabs.front()->rect().top()) << "one row";
}

// A click on a tab, then the keys of any tab control: the arrow keys, Home and End on the focused
// tab, Ctrl+Tab and Ctrl+Shift+Tab round the ends, also from inside a page.
TEST_F(Dialog, KeysTurnTheTabs) {
    show();
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    const std::vector<QAccessibleInterface*> tabs =
        PageTabs(QAccessible::queryAccessibleInterface(form().Page));
    ASSERT_EQ(tabs.size(), std::size(kTabCaptions));
    // The tab's centre is mapped from the screen to the dialog, and the click goes to the widget
    // found there, in that widget's own coordinates. So the test does not depend on how the tabs
    // are built.
    const QPoint third = form().mapFromGlobal(tabs[2]->rect().center());
    QWidget* target = form().childAt(third);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&form(), third));
    EXPECT_EQ(form().Page->currentIndex(), 2);
    EXPECT_TRUE(tabs[2]->state().focused);

    struct KeyStep {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;
    };
    const Qt::KeyboardModifiers none;
    // Each step starts from the tab the step before left, beginning at 2, so the order of the rows
    // matters. The arrow keys stop at both ends, as 0 stays 0 and 5 stays 5, while Ctrl+Tab goes
    // round from 5 to 0 and back. Qt reports Tab with Shift as Key_Backtab.
    const KeyStep steps[] = {
        {"Right", Qt::Key_Right, none, 3},
        {"Left", Qt::Key_Left, none, 2},
        {"Home", Qt::Key_Home, none, 0},
        {"Left at the first", Qt::Key_Left, none, 0},
        {"End", Qt::Key_End, none, 5},
        {"Right at the last", Qt::Key_Right, none, 5},
        {"Ctrl+Tab round to the first", Qt::Key_Tab, Qt::ControlModifier, 0},
        {"Ctrl+Shift+Tab round to the last", Qt::Key_Backtab,
         Qt::ControlModifier | Qt::ShiftModifier, 5},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 4},
    };
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(step.name);
        // The focused widget is asked for anew at each step, since turning a tab may move the
        // focus.
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        EXPECT_EQ(form().Page->currentIndex(), step.tab);
        EXPECT_TRUE(tabs[size_t(step.tab)]->state().selected);
        EXPECT_TRUE(form().Page->widget(step.tab)->isVisible());
    }

    form().Page->setCurrentIndex(0);
    // Starts inside a page: the edit must let Ctrl+Tab through to the page control instead of
    // keeping it.
    edit("IN3")->setFocus();
    QTest::keyClick(edit("IN3"), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form().Page->currentIndex(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form().Page->currentIndex(), 0);
}

TEST_F(Dialog, EveryControlHasAnAccessibleName) {
    show();
    // The names are put together from the row and the column of the grid, so a screen reader says
    // which channel and which kind an edit belongs to.
    EXPECT_EQ(edit("CH3D")->accessibleName(), QStringLiteral("CH3 地上D"));
    EXPECT_EQ(edit("CH12CN")->accessibleName(), QStringLiteral("CH12 CS"));
    EXPECT_EQ(edit("IN2")->accessibleName(), QStringLiteral("入力２"));
    for (QWidget* w : form().findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QAbstractButton*>(w) || dynamic_cast<TPanel*>(w)) {
            // Left out are the direct children of form().Color and widgets of another window, such
            // as the pop-up list of a combo box.
            if (w->parent() == form().Color || w->window() != &form()) {
                continue;
            }
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
    EXPECT_EQ(form().size(), QSize(362, 534));
    EXPECT_EQ(form().windowTitle(), QStringLiteral("設定"));
    EXPECT_EQ(form().Page->count(), 6);
}

} // namespace

// A file of the version before the network line: it reads as its COM port, and OK writes it back
// line for line, with the two new keys empty.
TEST_F(Dialog, EarlierVersionsFileReadsAsItsComPortAndComesBackWithTheNewKeysEmpty) {
    QFile earlier(QStringLiteral(ORBEL_TEST_DATA "/earlier-version.INI"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    const QByteArray before = earlier.readAll();
    // Guards the test data: with an ADDRESS in it the file would no longer stand for the earlier
    // version.
    ASSERT_FALSE(before.contains("ADDRESS"));
    // Written as bytes, without the encoding step of writeSettings, so that the later comparison
    // is with the file exactly as it was.
    WriteBytes(path(), before);
    linkPty(2);
    show();

    EXPECT_TRUE(form().ComPortChoice->isChecked());
    EXPECT_FALSE(form().NetworkChoice->isChecked());
    EXPECT_EQ(form().ComPort->currentText(), QStringLiteral("COM2"));
    EXPECT_TRUE(form().ComPort->isEnabled());
    // On the COM port the network fields are locked as well as empty.
    for (QLineEdit* e : {form().Address, form().User, form().Password}) {
        EXPECT_TRUE(e->text().isEmpty());
        EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    }

    form().OK->click();
    EXPECT_FALSE(form().isVisible());
    QByteArray expected = before;
    // The two keys come right behind TIMEOUT, their place in DialogKeys(). This is the only
    // difference allowed.
    expected.replace("TIMEOUT=0\r\n", "TIMEOUT=0\r\nADDRESS=\r\nUSER=\r\n");
    EXPECT_EQ(ReadBytes(path()), expected);
}

TEST_F(Dialog, NetworkChoiceWritesTheAddressOrRefusesABadOne) {
    struct Row {
        const char* name;
        QString typed;
        QString written; // empty: refused
    };
    // The ports lie on both sides of the limits, 65535 against 65536 and 0. The IPv6 address
    // without brackets is refused because its last colon could belong to the address or to the
    // port. Blanks round an address are cut before it is stored.
    const Row rows[] = {
        {"host and port", QStringLiteral("192.168.1.20:10002"),
         QStringLiteral("192.168.1.20:10002")},
        {"socket scheme, a name", QStringLiteral("socket://tv.local:4660"),
         QStringLiteral("socket://tv.local:4660")},
        {"rfc2217, IPv6", QStringLiteral("rfc2217://[fe80::1]:2217"),
         QStringLiteral("rfc2217://[fe80::1]:2217")},
        {"blanks round it", QStringLiteral("  tv:23 "), QStringLiteral("tv:23")},
        {"port 65535", QStringLiteral("tv:65535"), QStringLiteral("tv:65535")},
        {"empty", QString(), QString()},
        {"no port", QStringLiteral("192.168.1.20"), QString()},
        {"port 0", QStringLiteral("tv:0"), QString()},
        {"port 65536", QStringLiteral("tv:65536"), QString()},
        {"IPv6 without brackets", QStringLiteral("fe80::1:23"), QString()},
        {"other scheme", QStringLiteral("http://tv:80"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, because an accepted row leaves its address in the file and
        // the next show would then start on the network line.
        writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
        const QByteArray before = ReadBytes(path());
        show();
        form().Page->setCurrentIndex(4);
        ASSERT_FALSE(form().Address->isEnabled());
        // As a user does: a click on the choice opens the network fields.
        QTest::mouseClick(form().NetworkChoice, Qt::LeftButton, {},
                          QPoint(8, form().NetworkChoice->height() / 2));
        ASSERT_TRUE(form().NetworkChoice->isChecked());
        EXPECT_TRUE(form().Address->isEnabled());
        EXPECT_TRUE(form().User->isEnabled());
        EXPECT_TRUE(form().Password->isEnabled());
        EXPECT_FALSE(form().ComPort->isEnabled());
        form().Address->setText(row.typed);
        form().User->setText(QStringLiteral("admin"));

        BoxAnswerer answerer;
        form().OK->click();
        if (row.written.isEmpty()) {
            ASSERT_EQ(answerer.boxes().size(), 1u);
            const BoxAnswerer::Box& box = answerer.boxes().front();
            EXPECT_EQ(box.title, QStringLiteral("アドレス入力エラー"));
            EXPECT_TRUE(box.text.startsWith(QStringLiteral("アドレスに誤りがあります。\n")))
                << box.text.toStdString();
            // The text must be longer than its fixed first line: the reason for the refusal has to
            // follow it.
            EXPECT_GT(box.text.size(), QStringLiteral("アドレスに誤りがあります。\n").size())
                << "the reason is missing";
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_TRUE(form().isVisible());
            EXPECT_EQ(form().Page->currentIndex(), 4);
            EXPECT_EQ(ReadBytes(path()), before);
            // Closes the dialog that the refusal left open; otherwise the next row's show would
            // not read its new file.
            form().reject();
            continue;
        }
        EXPECT_TRUE(answerer.boxes().empty());
        EXPECT_FALSE(form().isVisible());
        const TIniFile ini(path());
        EXPECT_EQ(ini.ReadString("COMM", "ADDRESS", "-"), row.written);
        EXPECT_EQ(ini.ReadString("COMM", "USER", "-"), QStringLiteral("admin"));
        // The COM list is disabled on the network line, but its choice is kept in the file for a
        // return to the COM port.
        EXPECT_EQ(ini.ReadInteger("COMM", "PORT", 0), 1) << "PORT is still written";
    }
}

// A user name the file would not give back the same (the store's key would then name another
// user) is refused on OK with its reason, and nothing is written.
TEST_F(Dialog, AUserNameThatWouldNotComeBackIsRefusedOnOk) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\nADDRESS=tv:23\r\nUSER=admin\r\n"));
    const QByteArray before = ReadBytes(path());
    show();
    ASSERT_TRUE(form().NetworkChoice->isChecked());
    // A blank at the end is lost when the file is read, so this name would come back as admin.
    form().User->setText(QStringLiteral("admin "));
    BoxAnswerer answerer;
    form().OK->click();
    ASSERT_EQ(answerer.boxes().size(), 1u);
    const BoxAnswerer::Box& box = answerer.boxes().front();
    EXPECT_EQ(box.title, QStringLiteral("ユーザー名入力エラー"));
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("ユーザー名に誤りがあります。\n")));
    // The reason has to name the blank, which is hard to see in the field.
    EXPECT_TRUE(box.text.contains(QStringLiteral("空白"))) << box.text.toStdString();
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(ReadBytes(path()), before);
    form().reject();
}

TEST_F(Dialog, BackToTheComPortClearsTheAddressAndNoPasswordReachesTheFile) {
    writeSettings(
        QStringLiteral("[COMM]\r\nPORT=1\r\nADDRESS=rfc2217://tv:2217\r\nUSER=admin\r\n"));
    show();
    ASSERT_TRUE(form().NetworkChoice->isChecked());
    EXPECT_EQ(form().Address->text(), QStringLiteral("rfc2217://tv:2217"));
    EXPECT_EQ(form().User->text(), QStringLiteral("admin"));
    EXPECT_TRUE(form().Password->text().isEmpty()) << "a password shown on show";
    EXPECT_EQ(form().Password->echoMode(), QLineEdit::Password);
    // A distinctive text, so that a search through the whole file finds it under whatever key it
    // might have been written.
    form().Password->setText(QStringLiteral("pw-in-the-field"));
    form().OK->click();
    ASSERT_FALSE(form().isVisible());
    EXPECT_FALSE(ReadBytes(path()).contains("pw-in-the-field"));

    show();
    // The address is still in its field from the show. The choice alone must make OK store it
    // empty, as an address in the file would bring the network line back on the next show.
    form().ComPortChoice->setChecked(true);
    form().OK->click();
    ASSERT_FALSE(form().isVisible());
    const TIniFile ini(path());
    // The default "-" tells a missing key from an empty one: ADDRESS must be there with nothing
    // behind it. The user name is kept for a later return to the network.
    EXPECT_EQ(ini.ReadString("COMM", "ADDRESS", "-"), QString());
    EXPECT_EQ(ini.ReadString("COMM", "USER", "-"), QStringLiteral("admin"));
    EXPECT_EQ(ini.ReadInteger("COMM", "PORT", 0), 1);
}
