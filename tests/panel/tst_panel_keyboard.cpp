// The panel from the keyboard, with real key events on the shown panel against the simulated
// television: the focus comes back after an exchange, Enter presses the focused key, and every
// shortcut presses its key.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PanelTestSupport.h"
#include "TvSimFixture.h"

using namespace std::chrono_literals;

namespace {

// A number for every channel key, so that each digit sends.
const QString kSettings = QStringLiteral(
    "[CHNUMBER]\r\nCH1DN=1\r\nCH2DN=2\r\nCH3DN=3\r\nCH4DN=4\r\nCH5DN=5\r\nCH6DN=6\r\nCH7DN=7\r\n"
    "CH8DN=8\r\nCH9DN=9\r\nCH10DN=10\r\nCH11DN=11\r\nCH12DN=12\r\n"
    "[TVGUIDE]\r\nURL=https://tv.example/\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n");

// What a row of the shortcut table shows besides the frames it sends.
enum class Effect { None, BandBS, GuideOpened, SettingsOpened, ExitAsked, ManualFilled, Typed };

} // namespace

// Lets Effect travel through the QVariant-based test table, which addColumn and QFETCH need. The
// macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Effect)

class TestPanelKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        home_.emplace();
        tvsim::Options options;
        options.portsDir = home_->portsDir().string();
        sim_ = std::make_unique<tvsim::Simulator>(options);
        form_ = std::make_unique<TForm1>();
        const QString settings = QString::fromStdString((home_->path() / "k.INI").string());
        form_->UseSettingsFile(settings);
        paneltest::WriteSettings(settings, kSettings);
        // Counts the call instead of opening a browser; the shortcut test compares this counter
        // before and after the key.
        form_->OpenTvGuide = [this](const QUrl&) {
            ++guideOpened_;
            return true;
        };
        form_->OpenSettingsDialog = [this] { ++settingsOpened_; };
        form_->show();
        // The start-up sends frames of its own, such as the volume query, so no test begins before
        // it has ended. Otherwise those frames would mix with the ones a test expects.
        QVERIFY(pumpUntil([this] { return form_->StartupHasEnded(); }));
        form_->activateWindow();
        // Qt gives the focus to a widget only in the active window; until then
        // QApplication::focusWidget() returns null and the focus checks would fail.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }

    void cleanupTestCase() {
        form_.reset();
        sim_.reset();
        home_.reset();
    }

    // Qt Test calls this before each test function and again before each row of a table, so no row
    // inherits the slider position, the manual panel's text or the frames of the row before it.
    // BtnSel starts unchecked, which makes the keys send instead of filling the manual panel.
    void init() {
        sim_->clearFrames();
        form_->BtnSel->setChecked(false);
        form_->Digital->setChecked(true);
        // With no entry chosen and no text, an index of 0 or more after a key proves that the key
        // filled the panel. It also makes the Ctrl+Return row send nothing but blanks.
        form_->Apart->setCurrentIndex(-1);
        form_->Apart->setEditText(QString());
        form_->Bpart->clear();
        // The slider at 20 and armed, as after the start-up's volume query; set unarmed, so that
        // setting it sends nothing.
        TForm1Access::SetVolumeArmed(*form_, false);
        form_->Volume->setValue(20);
        TForm1Access::SetVolumeArmed(*form_, true);
        // The television at 20 too, so that an input key's volume query moves nothing.
        TForm1Access::SendCommand(*form_, QStringLiteral("VOLM"), QStringLiteral("0020"));
        // The volume command just above left a frame in the simulator's list; it is dropped here
        // so that a test counts only its own.
        sim_->clearFrames();
        // A box that came and went may have left another window active.
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }

    // Space on a key, then Tab: the exchange's greyed panel leaves the focus where it was, so Tab
    // goes on from there. Arrows on the slider keep it too, one step each, every step sent.
    void focusStaysThroughTheExchange() {
        form_->ModeIN3->setFocus();
        QTest::keyClick(form_->ModeIN3, Qt::Key_Space);
        // An input key sends two frames, its own command and then the volume query. Waiting for
        // both means the panel is enabled again before the focus is looked at.
        QVERIFY(waitForFrames(2));
        QCOMPARE(QApplication::focusWidget(), form_->ModeIN3);
        QTest::keyClick(form_->ModeIN3, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->ModeIN4);

        sim_->clearFrames();
        form_->Volume->setFocus();
        // The count of frames is cumulative, so step also says how many must have arrived: from
        // 20, step 1 gives 21 and one frame, step 3 gives 23 and three frames. Waiting inside the
        // loop keeps quick key presses from merging into one volume command.
        for (int step = 1; step <= 3; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
            QVERIFY2(waitForFrames(step), qPrintable(QStringLiteral("step %1 sent").arg(step)));
            QCOMPARE(QApplication::focusWidget(), form_->Volume);
        }
        QCOMPARE(form_->Volume->value(), 23);
        QCOMPARE(frames(), (QStringList{"VOLM0021\r", "VOLM0022\r", "VOLM0023\r"}));
    }

    void enterPressesTheFocusedKey_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter);
    }
    void enterPressesTheFocusedKey() {
        QFETCH(int, key);
        // A real keypad Enter carries the keypad modifier, so the event is sent with it; a
        // shortcut or filter that compares modifiers exactly would treat the two keys differently.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        form_->Button3->setFocus();
        QTest::keyClick(form_->Button3, Qt::Key(key), modifiers);
        QVERIFY(waitForFrames(1));
        QCOMPARE(frames(), QStringList{"AVMD0   \r"});
        QCOMPARE(QApplication::focusWidget(), form_->Button3);

        // In the parameter edit, Enter sends what the manual panel holds.
        sim_->clearFrames();
        // Typed in lower case on purpose: the expected frame holds MUTE in capitals, with the
        // parameter "1" padded by three blanks to four places before the carriage return.
        form_->Apart->setEditText(QStringLiteral("mute"));
        form_->Bpart->setFocus();
        QTest::keyClicks(form_->Bpart, QStringLiteral("1"));
        QTest::keyClick(form_->Bpart, Qt::Key(key), modifiers);
        QVERIFY(waitForFrames(1));
        QCOMPARE(frames(), QStringList{"MUTE1   \r"});
        QCOMPARE(QApplication::focusWidget(), form_->Bpart);
    }

    void shortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("btnSel");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<Effect>("effect");
        // Fills the five columns in the order they were added; the order of << must match it, not
        // the order of the lambda's own parameters. The defaults describe a plain key that only
        // sends frames.
        const auto row = [](const char* name, int key, QStringList frames, int modifiers = 0,
                            Effect effect = Effect::None, bool btnSel = false) {
            QTest::newRow(name) << key << modifiers << btnSel << frames << effect;
        };
        // The negative width aligns the number to the left in four places: 1 becomes "CTBD1   "
        // and 10 becomes "CTBD10  ", each followed by the carriage return.
        const auto channel = [](int n) {
            return QStringList{QStringLiteral("CTBD%1\r").arg(n, -4)};
        };
        for (int n = 1; n <= 9; ++n) {
            const std::string name = "digit " + std::to_string(n);
            row(name.c_str(), Qt::Key_0 + n, channel(n));
        }
        // The digit 0 stands for channel 10, not 0; the minus and the key to its right go on with
        // 11 and 12, whichever of two layouts names that last key.
        row("digit 0", Qt::Key_0, channel(10));
        row("keypad 1", Qt::Key_1, channel(1), Qt::KeypadModifier);
        row("keypad 0", Qt::Key_0, channel(10), Qt::KeypadModifier);
        row("minus", Qt::Key_Minus, channel(11));
        row("circumflex (Japanese layout)", Qt::Key_AsciiCircum, channel(12));
        row("equals (US layout)", Qt::Key_Equal, channel(12));
        row("Page Up", Qt::Key_PageUp, {"CHUP-   \r"});
        row("Page Down", Qt::Key_PageDown, {"CHDW-   \r"});
        // Both volume rows start from the 20 that init() sets, hence 21 for Up and 19 for Down.
        row("Up", Qt::Key_Up, {"VOLM0021\r"});
        row("Down", Qt::Key_Down, {"VOLM0019\r"});
        row("M", Qt::Key_M, {"MUTE0   \r"});
        // P asks for the power state before it sends the switching command. The later row with
        // BtnSel checked expects the query alone, since the command then goes into the manual
        // panel.
        row("P", Qt::Key_P, {"POWR?   \r", "POWR0   \r"});
        row("T", Qt::Key_T, {"ITVD-   \r", "VOLM?   \r"});
        for (int n = 1; n <= 7; ++n) {
            const std::string name = "F" + std::to_string(n);
            // The function keys have consecutive codes, so n = 1 gives F1 and n = 7 gives F7,
            // matched with IAVD1 to IAVD7.
            row(name.c_str(), Qt::Key_F1 + n - 1,
                {QStringLiteral("IAVD%1   \r").arg(n), QStringLiteral("VOLM?   \r")});
        }
        row("I", Qt::Key_I, {"ITGD-   \r", "VOLM?   \r"});
        row("A", Qt::Key_A, {"AVMD0   \r"});
        row("W", Qt::Key_W, {"WIDE0   \r"});
        row("S", Qt::Key_S, {"ACSU0   \r"});
        row("V", Qt::Key_V, {"ACHA-   \r"});
        row("O", Qt::Key_O, {"OFTM1   \r"});
        row("F11 chooses BS", Qt::Key_F11, {}, 0, Effect::BandBS);
        // The manual panel is empty here, so the frame is four blanks for the command, four for
        // the parameter and the carriage return.
        row("Ctrl+Return sends the manual panel", Qt::Key_Return, {"        \r"},
            Qt::ControlModifier);
        row("G", Qt::Key_G, {}, 0, Effect::GuideOpened);
        row("C", Qt::Key_C, {}, 0, Effect::SettingsOpened);
        row("Ctrl+Q", Qt::Key_Q, {}, Qt::ControlModifier, Effect::ExitAsked);
        row("5 with the keys filling the manual panel", Qt::Key_5, {}, 0, Effect::ManualFilled,
            true);
        row("P with the keys filling the manual panel", Qt::Key_P, {"POWR?   \r"}, 0,
            Effect::ManualFilled, true);
        // The same key as the channel 5 row, but with the focus in the parameter edit: the digit
        // must end up as text and no frame may go out.
        row("digits typed into the parameter edit", Qt::Key_5, {}, 0, Effect::Typed);
    }

    void shortcuts() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, btnSel);
        QFETCH(QStringList, frames);
        QFETCH(Effect, effect);
        form_->BtnSel->setChecked(btnSel);
        // The off-timer key depends on a step that the form keeps between presses; starting from 0
        // makes the O row send OFTM1 wherever it stands in the table.
        TForm1Access::SetOffTimerStep(*form_, 0);
        // On a key, whose own handling of arrows would move the focus instead.
        form_->Power->setFocus();
        if (effect == Effect::Typed) {
            form_->Bpart->setFocus();
        }
        // The counters run on over the whole test case and init() does not reset them, so each row
        // remembers the value before its key and expects one more.
        const int guides = guideOpened_;
        const int dialogs = settingsOpened_;
        BoxAnswerer answerer(QMessageBox::No);
        // The key goes to whatever holds the focus, as a real press would, rather than to the form
        // directly.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target != nullptr);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (effect == Effect::ExitAsked) {
            // This row expects no frames, so the wait below could end before the question has
            // appeared; the box is awaited first.
            QVERIFY(pumpUntil([&] { return !answerer.boxes().empty(); }));
        }
        QVERIFY2(waitForFrames(frames.size()), qPrintable(frames.join(u',')));
        // Nothing more follows.
        pumpFor(50ms);
        // The fetched local named frames hides the member function, hence this->. The wait before
        // only asks for at least this many frames; the full comparison after the 50 ms pause also
        // catches extra ones and a wrong order.
        QCOMPARE(this->frames(), frames);
        switch (effect) {
        case Effect::None:
            break;
        case Effect::BandBS:
            QVERIFY(form_->BS->isChecked());
            QVERIFY(form_->PBS->isChecked());
            break;
        case Effect::GuideOpened:
            QCOMPARE(guideOpened_, guides + 1);
            break;
        case Effect::SettingsOpened:
            QCOMPARE(settingsOpened_, dialogs + 1);
            break;
        case Effect::ExitAsked:
            QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("終了しますか？"));
            QVERIFY(form_->isVisible());
            break;
        case Effect::ManualFilled:
            QVERIFY(!form_->Bpart->text().isEmpty());
            QVERIFY(form_->Apart->currentIndex() >= 0);
            break;
        case Effect::Typed:
            QCOMPARE(form_->Bpart->text(), QStringLiteral("5"));
            break;
        }
        // In any other row a box means that something failed or that the wrong key was triggered,
        // even if the frames match.
        if (effect != Effect::ExitAsked) {
            QVERIFY(answerer.boxes().empty());
        }
    }

    void toolTipsNameTheShortcuts_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("tip");
        QTest::newRow("CH1") << "CH1"
                             << "ショートカット: 1";
        QTest::newRow("CH12, two layouts") << "CH12"
                                           << "ショートカット: ^ / =";
        QTest::newRow("channel up") << "Button11"
                                    << "ショートカット: PgUp";
        QTest::newRow("the slider, both ways") << "Volume"
                                               << "ショートカット: Up / Down";
        QTest::newRow("a band") << "BS"
                                << "ショートカット: F11";
    }
    void toolTipsNameTheShortcuts() {
        QFETCH(QString, control);
        QFETCH(QString, tip);
        // Looks the control up by its object name, so the strings in the table must match the
        // names the form gives its widgets.
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->toolTip(), tip);
    }

private:
    // Copies the frames the simulator has received since the last clearFrames(), carriage returns
    // included.
    QStringList frames() const {
        QStringList out;
        for (const std::string& f : sim_->frames()) {
            out.append(QString::fromStdString(f));
        }
        return out;
    }
    // Until the television has this many frames and the panel is ready for the next key.
    bool waitForFrames(qsizetype count) {
        // The frames alone are not enough: the form must be enabled again, so that the exchange
        // has ended, and the volume delay timer must be idle, so that no volume command is still
        // to come. More frames than count also satisfy it, so callers compare the list afterwards.
        return pumpUntil([&] {
            return qsizetype(sim_->frames().size()) >= count && form_->isEnabled() &&
                   !form_->VolumeDelayTmr->isActive();
        });
    }

    // Declared in the order of creation, so that even without cleanupTestCase() the form would be
    // destroyed first and the folder last.
    std::optional<orbeltest::TempConfigHome> home_;
    std::unique_ptr<tvsim::Simulator> sim_;
    std::unique_ptr<TForm1> form_;
    int guideOpened_ = 0;
    int settingsOpened_ = 0;
};

QTEST_MAIN(TestPanelKeyboard)
#include "tst_panel_keyboard.moc"
