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
#include <QTime>
#include <QTimer>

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

// Lets a QVariant carry the enum, which addColumn<Effect> and QFETCH(Effect) in shortcuts() rely
// on. It stands outside the unnamed namespace because the macro specialises a Qt template at
// global scope.
Q_DECLARE_METATYPE(Effect)

class TestPanelKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once; the panel and simulator made here serve all the tests and rows, so init() has to
    // undo what one row leaves for the next. The order matters: the simulator is given a folder
    // inside home_, and the settings file is written there before the panel is shown.
    void initTestCase() {
        home_.emplace();
        tvsim::Options options;
        options.portsDir = home_->portsDir().string();
        sim_ = std::make_unique<tvsim::Simulator>(options);
        form_ = std::make_unique<TForm1>();
        const QString settings = QString::fromStdString((home_->path() / "k.INI").string());
        form_->UseSettingsFile(settings);
        paneltest::WriteSettings(settings, kSettings);
        // The replaced hooks only count, so G and C open nothing outside the test. shortcuts()
        // compares the counts before and after its key.
        form_->OpenTvGuide = [this](const QUrl&) {
            ++guideOpened_;
            return true;
        };
        form_->OpenSettingsDialog = [this] { ++settingsOpened_; };
        form_->show();
        // The start-up has its own exchanges with the television; a test begun before they end
        // would find their frames among its own.
        QVERIFY(pumpUntil([this] { return form_->StartupHasEnded(); }));
        form_->activateWindow();
        // Qt reports a focus widget only while one of its windows is active, so the focus checks
        // would fail on a panel that is merely visible.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }

    // The reverse of the order in initTestCase(): the panel goes before the television it talks
    // to, and the folder holding the ports and settings goes last.
    void cleanupTestCase() {
        form_.reset();
        sim_.reset();
        home_.reset();
    }

    // Qt Test calls this before each test function and each data row. The expected values in the
    // tables start from here: Digital chosen, an empty manual panel, the hour and second lists on
    // their first item, the volume at 20.
    void init() {
        sim_->clearFrames();
        form_->BtnSel->setChecked(false);
        form_->TimeSender->setChecked(false);
        form_->Digital->setChecked(true);
        // With no item chosen, the ManualFilled rows can tell by an index of 0 or more that the
        // key itself picked the command.
        form_->Apart->setCurrentIndex(-1);
        form_->Apart->setEditText(QString());
        form_->Bpart->clear();
        form_->Hour->setCurrentIndex(0);
        form_->Sec->setCurrentIndex(0);
        // The slider at 20 and armed, as after the start-up's volume query; set unarmed, so that
        // setting it sends nothing.
        TForm1Access::SetVolumeArmed(*form_, false);
        form_->Volume->setValue(20);
        TForm1Access::SetVolumeArmed(*form_, true);
        // The television at 20 too, so that an input key's volume query moves nothing.
        TForm1Access::SendCommand(*form_, QStringLiteral("VOLM"), QStringLiteral("0020"));
        // Cleared a second time because the VOLM command just sent is a frame too, and would be
        // counted as the test's first.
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
        // An input key makes two exchanges, its own command and then the volume query, so the key
        // is finished only after the second frame.
        QVERIFY(waitForFrames(2));
        QCOMPARE(QApplication::focusWidget(), form_->ModeIN3);
        QTest::keyClick(form_->ModeIN3, Qt::Key_Tab);
        // Had the focus been lost while the panel was greyed, Tab would start from somewhere else
        // and miss the neighbouring key.
        QCOMPARE(QApplication::focusWidget(), form_->ModeIN4);

        sim_->clearFrames();
        form_->Volume->setFocus();
        // Each step is awaited before the next key, and waitForFrames() also waits for the
        // slider's delay timer, so no step is swallowed by the following one: 20 becomes 21, 22,
        // 23, with a frame for each.
        for (int step = 1; step <= 3; ++step) {
            // The key goes to whatever holds the focus at that moment, as a real keyboard's would,
            // not to the slider by name.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
            QVERIFY2(waitForFrames(step), qPrintable(QStringLiteral("step %1 sent").arg(step)));
            QCOMPARE(QApplication::focusWidget(), form_->Volume);
        }
        QCOMPARE(form_->Volume->value(), 23);
        QCOMPARE(frames(), (QStringList{"VOLM0021\r", "VOLM0022\r", "VOLM0023\r"}));
    }

    // Commands that queue behind one another keep the panel greyed from the first to the last;
    // the focus comes back to where it was before the first, not to nowhere.
    void focusAfterQueuedCommands_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("two queued back to back, as the line's return queues its queries")
            << "queued";
        QTest::newRow("a script's command queued behind a key") << "behind a key";
        QTest::newRow("the timed send coming up during a key") << "timed";
    }
    // Each way of queuing sets want to the number of exchanges it must cause. The test waits for
    // exactly that many to start and for the panel to be ready again, then checks that the focus
    // is on ModeIN3 and that Tab and Space still work from there.
    void focusAfterQueuedCommands() {
        QFETCH(QString, how);
        form_->ModeIN3->setFocus();
        int queued = 0;
        const auto count = [&queued](const std::optional<QString>&) { ++queued; };
        const auto queue = [this, count](const char* code) {
            form_->Exchange->QueueCommand(QString::fromLatin1(code), QStringLiteral("?"), count);
        };
        int started = 0;
        // The signal is counted rather than the frames, so the wait below can tell that the whole
        // chain has run and not just its first command.
        const QMetaObject::Connection watch = connect(
            form_->Exchange, &exchange::CommandExchange::ExchangeStarted, this, [&] { ++started; });
        int want = 0;
        if (how == u"queued") {
            queue("POWR");
            queue("VOLM");
            want = 2;
        } else if (how == u"behind a key") {
            // A zero timer fires only from the event loop, not at this line, so the command joins
            // behind the key's exchange instead of going ahead of it.
            QTimer::singleShot(0, this, [&] { queue("POWR"); });
            QTest::keyClick(form_->ModeIN3, Qt::Key_Space);
            // Two exchanges from the input key, its command and the volume query, plus the queued
            // POWR.
            want = 3;
        } else {
            // Armed for the time of day as the key's first exchange starts: the timer's tick
            // comes while the key's two exchanges run.
            form_->TimeOfDay = [] { return QTime(0, 0, 0); };
            form_->Apart->setEditText(QStringLiteral("MUTE"));
            form_->Bpart->setText(QStringLiteral("0"));
            // The clock is pinned to 0:00:00 and init() has put the hour and second lists on 0, so
            // the send falls due as soon as the box is ticked.
            QTimer::singleShot(0, this, [this] { form_->TimeSender->setChecked(true); });
            QTest::keyClick(form_->ModeIN3, Qt::Key_Space);
            // The input key's two exchanges plus the timed MUTE.
            want = 3;
        }
        // The count must match exactly. The box condition matters for the timed row, where the
        // send is finished only once TimeSender is unticked again; in the other rows init() left
        // it unticked.
        QVERIFY2(pumpUntil([&] {
                     return started == want && form_->isEnabled() &&
                            !form_->TimeSender->isChecked();
                 }),
                 qPrintable(QStringLiteral("%1 of %2 exchanges ran").arg(started).arg(want)));
        // The lambda holds a reference to the local counter while the panel lives on after this
        // function, so the connection must end here, before the next key starts further exchanges.
        disconnect(watch);
        // init() does not restore the clock, so a pinned midnight would stay in force for the rows
        // and tests that follow.
        form_->TimeOfDay = [] { return QTime::currentTime(); };
        QCOMPARE(QApplication::focusWidget(), form_->ModeIN3);
        // And the keyboard goes on from there.
        sim_->clearFrames();
        QTest::keyClick(form_->ModeIN3, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->ModeIN4);
        QTest::keyClick(form_->ModeIN4, Qt::Key_Space);
        QVERIFY(waitForFrames(2));
        // A frame is a four-letter command, a parameter filled with blanks to four characters, and
        // a carriage return: IAVD with 4 becomes "IAVD4   " and the return.
        QCOMPARE(frames().at(0), QStringLiteral("IAVD4   \r"));
    }

    // The band group is one stop of Tab, on the chosen band, from either side.
    void tabIntoTheBandsLandsOnTheChosen_data() {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("地上D, the start's") << "Digital";
        QTest::newRow("BS") << "BS";
        QTest::newRow("地上A, the first") << "Analog";
        QTest::newRow("CS, the last") << "CS";
    }
    // Walks Button10, band, CH1 and back again. The other bands must not be stops of their own,
    // whichever one is chosen, so the rows include the first and the last of the group.
    void tabIntoTheBandsLandsOnTheChosen() {
        QFETCH(QString, chosen);
        auto* band = form_->findChild<QRadioButton*>(chosen);
        band->setChecked(true);
        form_->Button10->setFocus();
        QTest::keyClick(form_->Button10, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), band);
        // Space there leaves the band as it is.
        QTest::keyClick(band, Qt::Key_Space);
        QVERIFY(band->isChecked());
        QTest::keyClick(band, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->CH1);
        QTest::keyClick(form_->CH1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), band);
        QTest::keyClick(band, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form_->Button10);
        // Choosing a band, pressing Space on it and tabbing through are all local to the panel:
        // the television hears nothing.
        QCOMPARE(frames(), QStringList{});
    }

    // Focused control × key: the frames sent, the state it leaves, where the focus is after. A
    // shortcut's key acts only where the focused control does not use it itself.
    void ownKeysOfTheFocusedControl_data() {
        // band is the band chosen afterwards. probe names a control and value is what shown() must
        // return for it; an empty probe skips that check. focusAfter is an object name.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("focusAfter");
        const auto row = [](const char* name, const char* focus, int key, QStringList frames,
                            const char* band, const char* probe, const char* value,
                            const char* focusAfter, int modifiers = 0) {
            // The values must follow the order of the addColumn calls above, so modifiers goes
            // third here although it is the helper's last, optional argument.
            QTest::newRow(name) << focus << key << modifiers << frames << band << probe << value
                                << focusAfter;
        };
        // The bands: every arrow chooses, round the ends; the other shortcuts still act.
        row("band, Up: the one before", "Digital", Qt::Key_Up, {}, "Analog", "", "", "Analog");
        row("band, Down: the one after", "Digital", Qt::Key_Down, {}, "BS", "", "", "BS");
        row("band, Left", "Digital", Qt::Key_Left, {}, "Analog", "", "", "Analog");
        row("band, Right", "Digital", Qt::Key_Right, {}, "BS", "", "", "BS");
        // The bands run Analog, Digital, BS, CS, so Down from CS comes round to Analog and Up from
        // Analog to CS.
        row("band, Down on the last: round to the first", "CS", Qt::Key_Down, {}, "Analog", "", "",
            "Analog");
        row("band, Up on the first: round to the last", "Analog", Qt::Key_Up, {}, "CS", "", "",
            "CS");
        row("band, Space: stays", "Digital", Qt::Key_Space, {}, "Digital", "", "", "Digital");
        row("band, Page Up: channel up", "Digital", Qt::Key_PageUp, {"CHUP-   \r"}, "Digital", "",
            "", "Digital");
        // Unlike an arrow, the shortcut moves the choice but not the focus, which stays on the
        // Digital button.
        row("band, F11: BS", "Digital", Qt::Key_F11, {}, "BS", "", "", "Digital");
        row("band, 3: channel 3", "Digital", Qt::Key_3, {"CTBD3   \r"}, "Digital", "", "",
            "Digital");
        // The slider: its arrows and page keys step it, one step each, sent as a drag is.
        row("slider, Up", "Volume", Qt::Key_Up, {"VOLM0021\r"}, "Digital", "Volume", "21",
            "Volume");
        row("slider, Page Up: one step, no channel", "Volume", Qt::Key_PageUp, {"VOLM0021\r"},
            "Digital", "Volume", "21", "Volume");
        row("slider, Page Down", "Volume", Qt::Key_PageDown, {"VOLM0019\r"}, "Digital", "Volume",
            "19", "Volume");
        // The slider has no use for a letter, so the shortcut acts and the volume stays at 20.
        row("slider, M: mute", "Volume", Qt::Key_M, {"MUTE0   \r"}, "Digital", "Volume", "20",
            "Volume");
        // Check boxes: Space and Enter tick, as a click does; nothing goes out.
        row("check box, Space", "BtnSel", Qt::Key_Space, {}, "Digital", "BtnSel", "ticked",
            "BtnSel");
        row("check box, Return", "BtnSel", Qt::Key_Return, {}, "Digital", "BtnSel", "ticked",
            "BtnSel");
        row("check box, Enter of the keypad", "BtnSel", Qt::Key_Enter, {}, "Digital", "BtnSel",
            "ticked", "BtnSel", Qt::KeypadModifier);
        row("check box, 1: channel 1", "BtnSel", Qt::Key_1, {"CTBD1   \r"}, "Digital", "BtnSel",
            "unticked", "BtnSel");
        // The command list: its arrows choose, its letters are typed; F keys and Ctrl+Return act.
        row("command list, Down: the first item", "Apart", Qt::Key_Down, {}, "Digital", "Apart",
            "POWR", "Apart");
        // Lower case, because the key is sent without Shift; the mute shortcut must stay silent
        // here.
        row("command list, M typed", "Apart", Qt::Key_M, {}, "Digital", "Apart", "m", "Apart");
        row("command list, Page Up", "Apart", Qt::Key_PageUp, {}, "Digital", "Apart", "", "Apart");
        // The volume query follows the input command. Both sides hold 20 after init(), so the
        // answer leaves the slider alone.
        row("command list, F1: input 1", "Apart", Qt::Key_F1, {"IAVD1   \r", "VOLM?   \r"},
            "Digital", "Apart", "", "Apart");
        // Nothing is entered, so the frame is four blanks for the command, four for the parameter
        // and the return.
        row("command list, Ctrl+Return: sent", "Apart", Qt::Key_Return, {"        \r"}, "Digital",
            "Apart", "", "Apart", Qt::ControlModifier);
        // The parameter edit: digits and arrows are its own.
        row("parameter, 5 typed", "Bpart", Qt::Key_5, {}, "Digital", "Bpart", "5", "Bpart");
        row("parameter, minus typed", "Bpart", Qt::Key_Minus, {}, "Digital", "Bpart", "-", "Bpart");
        // The probe is the slider, not the edit: Up is also the volume shortcut, and 20 shows that
        // it did not act.
        row("parameter, Up", "Bpart", Qt::Key_Up, {}, "Digital", "Volume", "20", "Bpart");
        row("parameter, Page Down", "Bpart", Qt::Key_PageDown, {}, "Digital", "Bpart", "", "Bpart");
        row("parameter, F12: CS", "Bpart", Qt::Key_F12, {}, "CS", "Bpart", "", "Bpart");
        // The time lists: their arrows and digits choose.
        row("hour, Down", "Hour", Qt::Key_Down, {}, "Digital", "Hour", "1", "Hour");
        // The digit picks the hour 7 from the list instead of sending channel 7.
        row("hour, 7", "Hour", Qt::Key_7, {}, "Digital", "Hour", "7", "Hour");
        row("second, Page Down", "Sec", Qt::Key_PageDown, {}, "Digital", "Sec", "1", "Sec");
        // A key: Space and Enter press it; the arrows are the volume's.
        row("key, Up: the volume", "Button3", Qt::Key_Up, {"VOLM0021\r"}, "Digital", "Volume", "21",
            "Button3");
        row("key, Return: pressed", "Button3", Qt::Key_Return, {"AVMD0   \r"}, "Digital", "", "",
            "Button3");
    }
    void ownKeysOfTheFocusedControl() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, frames);
        QFETCH(QString, band);
        QFETCH(QString, probe);
        QFETCH(QString, value);
        QFETCH(QString, focusAfter);
        // Only these rows start on a band other than Digital, which init() has already chosen.
        if (focus == u"Analog" || focus == u"CS") {
            form_->findChild<QRadioButton*>(focus)->setChecked(true);
        }
        auto* target = form_->findChild<QWidget*>(focus);
        QVERIFY(target != nullptr);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        BoxAnswerer answerer(QMessageBox::No);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(waitForFrames(frames.size()), qPrintable(frames.join(u',')));
        // Many rows expect no frame, and waiting for zero frames returns as soon as the panel is
        // ready. The pause gives an unwanted frame time to arrive before the lists are compared.
        pumpFor(50ms);
        // The fetched column hides the member function of the same name, hence this->.
        QCOMPARE(this->frames(), frames);
        QCOMPARE(form_->CurrentBandKey(), band);
        if (!probe.isEmpty()) {
            QCOMPARE(shown(probe), value);
        }
        QVERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
        QVERIFY(answerer.boxes().empty());
    }

    void enterPressesTheFocusedKey_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter);
    }
    void enterPressesTheFocusedKey() {
        QFETCH(int, key);
        // Qt marks keys of the numeric keypad with this modifier, so the simulated Enter carries
        // it as the real one does.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        form_->Button3->setFocus();
        QTest::keyClick(form_->Button3, Qt::Key(key), modifiers);
        QVERIFY(waitForFrames(1));
        QCOMPARE(frames(), QStringList{"AVMD0   \r"});
        QCOMPARE(QApplication::focusWidget(), form_->Button3);

        // In the parameter edit, Enter sends what the manual panel holds.
        sim_->clearFrames();
        form_->Apart->setEditText(QStringLiteral("mute"));
        form_->Bpart->setFocus();
        QTest::keyClicks(form_->Bpart, QStringLiteral("1"));
        QTest::keyClick(form_->Bpart, Qt::Key(key), modifiers);
        QVERIFY(waitForFrames(1));
        // The command was entered as "mute" and goes out in capitals, with the 1 filled to four
        // characters.
        QCOMPARE(frames(), QStringList{"MUTE1   \r"});
        QCOMPARE(QApplication::focusWidget(), form_->Bpart);
    }

    void shortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("btnSel");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<Effect>("effect");
        const auto row = [](const char* name, int key, QStringList frames, int modifiers = 0,
                            Effect effect = Effect::None, bool btnSel = false) {
            QTest::newRow(name) << key << modifiers << btnSel << frames << effect;
        };
        const auto channel = [](int n) {
            // A negative width aligns to the left and fills with blanks: 1 gives "CTBD1   " and 12
            // gives "CTBD12  ". The settings give each channel key its own number, so n is both
            // the key and the parameter.
            return QStringList{QStringLiteral("CTBD%1\r").arg(n, -4)};
        };
        for (int n = 1; n <= 9; ++n) {
            const std::string name = "digit " + std::to_string(n);
            row(name.c_str(), Qt::Key_0 + n, channel(n));
        }
        // The keyboard's digit row continues the channels: 0 is the tenth, minus the eleventh, and
        // the twelfth has two keys, one for each layout.
        row("digit 0", Qt::Key_0, channel(10));
        row("keypad 1", Qt::Key_1, channel(1), Qt::KeypadModifier);
        row("keypad 0", Qt::Key_0, channel(10), Qt::KeypadModifier);
        row("minus", Qt::Key_Minus, channel(11));
        row("circumflex (Japanese layout)", Qt::Key_AsciiCircum, channel(12));
        row("equals (US layout)", Qt::Key_Equal, channel(12));
        row("Page Up", Qt::Key_PageUp, {"CHUP-   \r"});
        row("Page Down", Qt::Key_PageDown, {"CHDW-   \r"});
        row("Up", Qt::Key_Up, {"VOLM0021\r"});
        row("Down", Qt::Key_Down, {"VOLM0019\r"});
        row("M", Qt::Key_M, {"MUTE0   \r"});
        // The key first asks for the power state and then sends the new one, hence two frames.
        // With BtnSel ticked, in a later row, only the question goes out and the command is put in
        // the manual panel.
        row("P", Qt::Key_P, {"POWR?   \r", "POWR0   \r"});
        row("T", Qt::Key_T, {"ITVD-   \r", "VOLM?   \r"});
        for (int n = 1; n <= 7; ++n) {
            const std::string name = "F" + std::to_string(n);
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
        row("Ctrl+Return sends the manual panel", Qt::Key_Return, {"        \r"},
            Qt::ControlModifier);
        row("G", Qt::Key_G, {}, 0, Effect::GuideOpened);
        row("C", Qt::Key_C, {}, 0, Effect::SettingsOpened);
        row("Ctrl+Q", Qt::Key_Q, {}, Qt::ControlModifier, Effect::ExitAsked);
        row("5 with the keys filling the manual panel", Qt::Key_5, {}, 0, Effect::ManualFilled,
            true);
        row("P with the keys filling the manual panel", Qt::Key_P, {"POWR?   \r"}, 0,
            Effect::ManualFilled, true);
        // The same key as in the "digit 5" row, but with the focus in the edit, so no channel
        // frame may go out.
        row("digits typed into the parameter edit", Qt::Key_5, {}, 0, Effect::Typed);
    }

    // Presses one key, waits for its frames, allows time for surplus ones, then checks the effect
    // named by the row. A new Effect needs a case in the switch below as well as its rows.
    void shortcuts() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, btnSel);
        QFETCH(QStringList, frames);
        QFETCH(Effect, effect);
        form_->BtnSel->setChecked(btnSel);
        // init() does not reset this step, so it is set here; the O row then gets OFTM1 whatever
        // ran before.
        TForm1Access::SetOffTimerStep(*form_, 0);
        // On a key, whose own handling of arrows would move the focus instead.
        form_->Power->setFocus();
        if (effect == Effect::Typed) {
            form_->Bpart->setFocus();
        }
        // The counters run on across all rows, so the checks compare with the value just before
        // the key.
        const int guides = guideOpened_;
        const int dialogs = settingsOpened_;
        BoxAnswerer answerer(QMessageBox::No);
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target != nullptr);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The exit question sends no frame, so the wait for frames would return at once, possibly
        // before the box is up.
        if (effect == Effect::ExitAsked) {
            QVERIFY(pumpUntil([&] { return !answerer.boxes().empty(); }));
        }
        QVERIFY2(waitForFrames(frames.size()), qPrintable(frames.join(u',')));
        // Nothing more follows.
        pumpFor(50ms);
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
            // The box was answered No, so the panel must still be there.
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
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget != nullptr);
        // The whole text is compared, so a tip with anything besides the shortcut fails too. When
        // a key changes, its row here and in shortcuts_data() must change together.
        QCOMPARE(widget->toolTip(), tip);
    }

private:
    // What the control of this name shows.
    QString shown(const QString& name) const {
        // Every kind of control is turned into a string, so one table column can hold the expected
        // value for all of them.
        QWidget* w = form_->findChild<QWidget*>(name);
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            return box->isChecked() ? QStringLiteral("ticked") : QStringLiteral("unticked");
        }
        if (auto* list = qobject_cast<QComboBox*>(w)) {
            return list->currentText();
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            return edit->text();
        }
        if (auto* slider = qobject_cast<QSlider*>(w)) {
            return QString::number(slider->value());
        }
        // Also reached when no child has the name, as qobject_cast of a null pointer gives null.
        // The comparison then fails with the wrong name in its message.
        return QStringLiteral("(no such control: %1)").arg(name);
    }
    QStringList frames() const {
        QStringList out;
        for (const std::string& f : sim_->frames()) {
            out.append(QString::fromStdString(f));
        }
        return out;
    }
    // Until the television has this many frames and the panel is ready for the next key.
    bool waitForFrames(qsizetype count) {
        // More frames than asked for also satisfy this, so callers compare the full list
        // afterwards. The panel is greyed during an exchange and a key sent then would be lost;
        // the running delay timer means a slider change is still to be sent.
        return pumpUntil([&] {
            return qsizetype(sim_->frames().size()) >= count && form_->isEnabled() &&
                   !form_->VolumeDelayTmr->isActive();
        });
    }

    // Members are destroyed in reverse order, so these three must stay in this sequence to end as
    // cleanupTestCase() ends them.
    std::optional<orbeltest::TempConfigHome> home_;
    std::unique_ptr<tvsim::Simulator> sim_;
    std::unique_ptr<TForm1> form_;
    int guideOpened_ = 0;
    int settingsOpened_ = 0;
};

// Supplies main() with a QApplication. The include below it is needed because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestPanelKeyboard)
#include "tst_panel_keyboard.moc"
