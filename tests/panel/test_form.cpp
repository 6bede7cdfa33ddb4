// The panel's window, its controls, and LoadSettings applied to them.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <algorithm>
#include <initializer_list>
#include <ostream>

#include "Appearance.h"
#include "PanelSettings.h"
#include "PanelTestSupport.h"
#include "ProgramInfo.h"

using paneltest::WriteSettings;

namespace {

// Checks the panel window as it stands after construction and again after settings are loaded from
// a file. Each test that uses the fixture gets a fresh form pointed at a path in its own temporary
// directory, so nothing carries over from one such test to the next. Tests of the loaded state
// first write that file, or leave it out to get the defaults, then call LoadSettings themselves.
// Two tables hold the expected names and captions; the lookup by object name drives both the
// caption checks and the layout checks. Colours are compared as the numbers the settings use.
class PanelForm : public ::testing::Test {
protected:
    // The form is already built when this runs, so the path only affects later calls to
    // LoadSettings. The file itself does not exist until a test writes it.
    PanelForm() { form.UseSettingsFile(dir.filePath(QStringLiteral("orbel-controler.INI"))); }
    QString settingsPath() const { return dir.filePath(QStringLiteral("orbel-controler.INI")); }
    // Turns the widget's background into a settings number, with blue in the high byte and red in
    // the low one: QColor(255, 200, 200) becomes 0xC8C8FF, which is 13158655.
    int colourOf(const QWidget* widget) const {
        return panelsettings::BgrFromColor(widget->palette().color(QPalette::Window));
    }

    // Declared before the form, so it is built first and destroyed last: the directory is still
    // there for as long as the form lives.
    QTemporaryDir dir;
    TForm1 form;
};

// The caption a control shows.
QString CaptionOf(const QObject* control) {
    // Tries each kind of control in turn. Push, check and radio buttons all share QAbstractButton,
    // so one cast serves the three.
    if (auto* key = qobject_cast<const QAbstractButton*>(control)) {
        return key->text();
    }
    if (auto* label = qobject_cast<const QLabel*>(control)) {
        return label->text();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(control)) {
        return group->title();
    }
    if (auto* item = qobject_cast<const QAction*>(control)) {
        return item->text();
    }
    if (auto* menu = qobject_cast<const QMenu*>(control)) {
        return menu->title();
    }
    // Reached by kinds without a caption, such as sliders and drop-down lists. A null QString
    // compares equal to an empty one, and its measured width is 0.
    return QString();
}

// One expected row. Names are plain ASCII object names; captions are UTF-8 and must be converted
// with fromUtf8. An empty caption is compared exactly, whereas nullptr skips the comparison and
// only asks for some accessible name.
struct Control {
    const char* name;
    const char* caption; // nullptr: a control without a caption of its own
};

// Every named control of the panel, with its caption before the settings are loaded.
const Control kControls[] = {
    {"Power", "電源"},
    {"Label7", "ORBEL Controler Ver" ORBEL_VERSION},
    {"ModeTV", "TV"},
    {"ModeIN1", "入力1"},
    {"ModeIN2", "入力2"},
    {"ModeIN3", "入力3"},
    {"ModeIN4", "入力4"},
    {"ModeIN5", "入力5"},
    {"ModeIN6", "入力6"},
    {"ModeIN7", "入力7"},
    {"Button1", "入力切換"},
    {"Button3", "AVポジション"},
    {"Button7", "画面サイズ"},
    {"Button8", "サラウンド"},
    {"Button9", "音声切替"},
    {"Button10", "オフタイマー"},
    {"GroupBox1", "放送切り替え"},
    {"Analog", "地上A"},
    {"Digital", "地上D"},
    {"BS", "BS"},
    {"CS", "CS"},
    {"CH1", ""},
    {"CH2", ""},
    {"CH3", ""},
    {"CH4", ""},
    {"CH5", ""},
    {"CH6", ""},
    {"CH7", ""},
    {"CH8", ""},
    {"CH9", ""},
    {"CH10", ""},
    {"CH11", ""},
    {"CH12", ""},
    {"Label6", "選局"},
    {"Button11", "＋"},
    {"Button12", "－"},
    {"Label4", "音量："},
    {"VolumeVal", "0"},
    {"Button4", "消音"},
    {"Volume", nullptr},
    {"Panel1", nullptr},
    {"Apart", nullptr},
    {"Bpart", nullptr},
    {"Button5", "送信"},
    {"BtnSel", "コマンド・引数はボタンから選択"},
    {"TimeSender", "時間指定"},
    {"TimePanel", nullptr},
    {"Hour", nullptr},
    {"Label3", "："},
    {"Min", nullptr},
    {"Label5", "："},
    {"Sec", nullptr},
    {"Result", ""},
    {"Button13", "終了"},
    {"Button6", "設定"},
    {"Button2", "TVガイド"},
};

// The pop-up menu, top to bottom.
const Control kMenu[] = {
    {"ShowPanel", "パネルを表示(&S)"},
    {"StartAtLogin", "ログイン時に起動(&L)"},
    {"ShowPanelSeparator", ""},
    {"N1", "電源(&P)"},
    {"N23", ""},
    {"V1", "放送切り替え(&V)"},
    {"N11", "入力切替(&I)"},
    {"N21", "チャンネル(&C)"},
    {"nyuuryoku1", ""},
    {"N24", "終了(&E)"},
};

TEST_F(PanelForm, WindowIsFixedWithoutMaximise) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ORBEL Controler"));
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the missing
    // maximise button below closes the other way.
    EXPECT_EQ(form.minimumSize(), QSize(229, 521));
    EXPECT_EQ(form.maximumSize(), QSize(229, 521));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The families form a fallback list, so their order matters: the second is used only where the
    // first is not installed. value() gives an empty string for a missing entry, so a short list
    // fails the check instead of crashing.
    EXPECT_EQ(form.font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_EQ(form.font().families().value(1), QStringLiteral("IPAPGothic"));
    EXPECT_EQ(form.font().pixelSize(), 12);
    // The global pointer must refer to the form the fixture built.
    EXPECT_EQ(Form1, &form);
}

TEST_F(PanelForm, EveryControlHasItsNameCaptionAndAccessibleName) {
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        // findChild searches the whole tree, so controls nested in group boxes and panels are
        // found too.
        auto* control = form.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(control, nullptr);
        // Where the caption alone says nothing read aloud, the name says what the key does.
        const QHash<QString, QString> spoken = {
            {QStringLiteral("Button11"), QStringLiteral("選局 上げ")},
            {QStringLiteral("Button12"), QStringLiteral("選局 下げ")}};
        // The expected accessible name is chosen in steps: the spoken table first, the caption if
        // the table has no entry, then the channel rule, which overrides both.
        const QString name = control->objectName();
        QString expected = spoken.value(name, QString::fromUtf8(c.caption));
        // Channel keys have no caption yet, so the caption rule would expect an empty name. CH12
        // gives "チャンネル " followed by "12".
        if (name.startsWith(u"CH")) {
            expected = QStringLiteral("チャンネル ") + name.mid(2);
        }
        if (c.caption != nullptr) {
            EXPECT_EQ(CaptionOf(control), QString::fromUtf8(c.caption));
            EXPECT_EQ(control->accessibleName(), expected);
        } else {
            EXPECT_FALSE(control->accessibleName().isEmpty());
        }
    }
    const QList<QAction*> items = form.Popup->actions();
    // Must stop the test on a mismatch, because the loop indexes the menu's items by the table's
    // length.
    ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(kMenu)));
    for (std::size_t i = 0; i < std::size(kMenu); ++i) {
        SCOPED_TRACE(kMenu[i].name);
        EXPECT_EQ(items[i]->objectName(), QString::fromLatin1(kMenu[i].name));
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(kMenu[i].caption));
    }
    EXPECT_TRUE(form.N23->isSeparator());
    EXPECT_TRUE(form.nyuuryoku1->isSeparator());

    const char* const bands[] = {"地上A(&A)", "地上D(&D)", "BS(&B)", "CS(&C)"};
    ASSERT_EQ(form.V1->actions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.V1->actions().at(i)->text(), QString::fromUtf8(bands[i]));
        // Only the digital band, at index 1, is ticked, in step with the radio button that starts
        // checked.
        EXPECT_EQ(form.V1->actions().at(i)->isChecked(), i == 1);
    }
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("PDigital")), form.PDigital);
    const char* const digits[] = {"１", "２", "３", "４",   "５",   "６",
                                  "７", "８", "９", "１０", "１１", "１２"};
    ASSERT_EQ(form.N11->actions().size(), 7);
    ASSERT_EQ(form.N21->actions().size(), 12);
    for (int i = 0; i < 12; ++i) {
        // Both submenus are walked in one loop; the input menu has 7 items against 12 channels, so
        // its checks stop at index 6.
        if (i < 7) {
            // Before settings are loaded the digits are full-width and carry no access key;
            // LoadSettings replaces them with captions such as 入力3(&3).
            EXPECT_EQ(form.N11->actions().at(i)->text(),
                      QStringLiteral("入力") + QString::fromUtf8(digits[i]));
            EXPECT_EQ(form.N11->actions().at(i)->objectName(), QStringLiteral("IN%1").arg(i + 1));
        }
        EXPECT_EQ(form.N21->actions().at(i)->text(), QString::fromUtf8(digits[i]));
        EXPECT_EQ(form.N21->actions().at(i)->objectName(), QStringLiteral("C%1").arg(i + 1));
    }
}

TEST_F(PanelForm, ControlsStartAsDesigned) {
    EXPECT_TRUE(form.Digital->isChecked());
    EXPECT_FALSE(form.Analog->isChecked() || form.BS->isChecked() || form.CS->isChecked());
    EXPECT_EQ(form.Volume->minimum(), 0);
    EXPECT_EQ(form.Volume->maximum(), 60);
    EXPECT_EQ(form.Volume->value(), 0);
    EXPECT_EQ(form.Volume->tickPosition(), QSlider::NoTicks);
    ASSERT_EQ(form.Apart->count(), 24);
    EXPECT_EQ(form.Apart->itemText(0), QStringLiteral("POWR"));
    // The same command stands twice in a row, at 9 and 10, so a search by text cannot tell the two
    // entries apart; only the index can.
    EXPECT_EQ(form.Apart->itemText(9), QStringLiteral("CCSD"));
    EXPECT_EQ(form.Apart->itemText(10), QStringLiteral("CCSD"));
    EXPECT_EQ(form.Apart->itemText(23), QStringLiteral("OFTM"));
    EXPECT_TRUE(form.Apart->isEditable());
    // No entry is chosen at first. The edit field must be empty as well, since an editable list
    // can hold text that belongs to no entry.
    EXPECT_EQ(form.Apart->currentIndex(), -1);
    EXPECT_TRUE(form.Apart->currentText().isEmpty());
    EXPECT_TRUE(form.Bpart->text().isEmpty());
    // Typing stops at four characters; a key may still write a longer channel number.
    form.Bpart->insert(QStringLiteral("1234"));
    form.Bpart->insert(QStringLiteral("5"));
    EXPECT_EQ(form.Bpart->text(), QStringLiteral("1234"));
    // QLineEdit cuts text given to setText at its maxLength, so a plain maxLength of 4 would fail
    // here. The limit has to act on typed input alone.
    form.Bpart->setText(QStringLiteral("12345"));
    EXPECT_EQ(form.Bpart->text(), QStringLiteral("12345"));
    form.Bpart->clear();
    EXPECT_FALSE(form.BtnSel->isChecked());
    EXPECT_FALSE(form.TimeSender->isChecked());
    const std::pair<QComboBox*, int> times[] = {{form.Hour, 24}, {form.Min, 60}, {form.Sec, 60}};
    for (const auto& [list, count] : times) {
        EXPECT_FALSE(list->isEditable());
        ASSERT_EQ(list->count(), count);
        EXPECT_EQ(list->currentIndex(), 0);
        // Entries count from 0, so the last is one less than the count: 24 hours end at "23", 60
        // minutes at "59".
        EXPECT_EQ(list->itemText(count - 1), QString::number(count - 1));
    }
    EXPECT_EQ(form.VolumeDelayTmr->interval(), 300);
    EXPECT_EQ(form.SendTmr->interval(), 200);
    for (QTimer* timer :
         {form.Exchange->RxStartTmr, form.Exchange->RxEndTmr, form.VolumeDelayTmr, form.SendTmr}) {
        // No timer may run on a form that has merely been built.
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    }
    EXPECT_FALSE(form.TrayIcon1->isVisible());
    EXPECT_EQ(form.TrayIcon1->toolTip(), QStringLiteral("ORBEL Controler"));
    EXPECT_EQ(form.TrayIcon1->contextMenu(), form.Popup);
    EXPECT_NE(form.Comm, nullptr);
    EXPECT_EQ(TForm1Access::PowerState(form), 0);
    EXPECT_FALSE(TForm1Access::StartupDone(form));
}

// Each control lies inside its parent, no two overlap, and each caption fits its control in the
// panel's font, so that none is cut off.
TEST_F(PanelForm, LayoutFitsAndCaptionsAreReadable) {
    // QFontInfo reports the face actually found, while font() only holds the one asked for. Widths
    // measured in another face would say nothing about the panel, so the test stops here.
    ASSERT_EQ(QFontInfo(form.font()).family(), QStringLiteral("IPAPGothic"))
        << "the Japanese Gothic face is not installed";
    QList<QWidget*> all;
    for (const Control& c : kControls) {
        all.append(form.findChild<QWidget*>(QString::fromLatin1(c.name)));
    }
    for (QWidget* w : all) {
        SCOPED_TRACE(w->objectName().toStdString());
        // geometry() is in the parent's coordinates and the parent's rect() starts at 0,0, so the
        // two can be compared directly.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
        for (QWidget* other : all) {
            // Only siblings share a coordinate system; without the parent check, a control would
            // be compared with positions measured from another origin.
            if (other != w && other->parentWidget() == w->parentWidget()) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << "overlaps " << other->objectName().toStdString();
            }
        }
        const QFontMetrics metrics(w->font());
        // Push buttons must be caught here, before the QAbstractButton branch, which would match
        // them as well.
        if (qobject_cast<QPushButton*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr) {
            // A key's bevel takes two pixels each side.
            const int bevel = qobject_cast<QPushButton*>(w) != nullptr ? 4 : 0;
            EXPECT_LE(metrics.horizontalAdvance(CaptionOf(w)) + bevel, w->width());
            EXPECT_LE(metrics.height(), w->height());
        } else if (qobject_cast<QAbstractButton*>(w) != nullptr) {
            // Check and radio buttons: the style knows the room their indicator takes.
            EXPECT_LE(w->sizeHint().width(), w->width());
        } else if (auto* list = qobject_cast<QComboBox*>(w);
                   list != nullptr && !list->isEditable()) {
            // Drop-down lists: the widest entry fits the field beside the arrow, less the pixel
            // each side that the style keeps free.
            QStyleOptionComboBox option;
            // Copies the widget's size, font and state into the option, which the style needs to
            // work out the field's rectangle.
            option.initFrom(list);
            const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, list);
            int widest = 0;
            for (int i = 0; i < list->count(); ++i) {
                widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
            }
            // The 2 is the free pixel on each side: a widest entry of 14 pixels needs a field of
            // at least 16.
            EXPECT_LE(widest + 2, field.width());
        }
    }
}

TEST_F(PanelForm, LoadSettingsWithoutFileGivesDefaults) {
    TForm1Access::LoadSettings(form);
    for (int n = 1; n <= 7; ++n) {
        EXPECT_EQ(form.findChild<QAbstractButton*>(QStringLiteral("ModeIN%1").arg(n))->text(),
                  QStringLiteral("入力%1").arg(n));
        // arg() replaces every %1 at once, so n = 3 gives 入力3(&3).
        EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("IN%1").arg(n))->text(),
                  QStringLiteral("入力%1(&%1)").arg(n));
    }
    // An access key is a single character, so channels 10, 11 and 12 take A, B and C: channel 12
    // reads 12(&C).
    const char* const keys = "123456789ABC";
    for (int n = 1; n <= 12; ++n) {
        auto* key = form.findChild<QAbstractButton*>(QStringLiteral("CH%1").arg(n));
        auto* item = form.findChild<QAction*>(QStringLiteral("C%1").arg(n));
        EXPECT_EQ(key->text(), QString::number(n));
        EXPECT_EQ(key->accessibleName(), QStringLiteral("チャンネル %1: %1").arg(n));
        EXPECT_TRUE(item->isVisible());
        EXPECT_EQ(item->text(),
                  QStringLiteral("%1(&%2)").arg(n).arg(QChar::fromLatin1(keys[n - 1])));
        // A channel without a configured number is held as an empty string, not as 0.
        EXPECT_TRUE(TForm1Access::ChannelNumbers(form)[n - 1].isEmpty());
    }
    EXPECT_TRUE(TForm1Access::TvGuideUrl(form).isEmpty());
    EXPECT_EQ(TForm1Access::PortNumber(form), 1);
    EXPECT_EQ(TForm1Access::ReplyTimeout(form), 3000);
    // 16763080 is 0xFFC8C8: blue 255, green 200, red 200, a light blue.
    EXPECT_EQ(colourOf(&form), 16763080);
    EXPECT_EQ(colourOf(form.Panel1), 13172680);
    EXPECT_EQ(colourOf(form.Result), 13158655);
}

// Text drawn on a coloured area: black on light, white on dark, the turn where the two contrast
// equally (a relative luminance of 0.179, between greys 117 and 118).
TEST(PanelTextColour, ContrastsWithTheArea) {
    // Luminance weighs the channels unequally: pure red comes to about 0.213, above the turn, and
    // gets black, while pure blue comes to about 0.072 and gets white.
    const struct {
        QColor area;
        QColor text;
    } cases[] = {
        {QColor(255, 255, 255), Qt::black}, {QColor(200, 200, 255), Qt::black},
        {QColor(200, 255, 200), Qt::black}, {QColor(255, 200, 200), Qt::black},
        {QColor(118, 118, 118), Qt::black}, {QColor(117, 117, 117), Qt::white},
        {QColor(255, 0, 0), Qt::black},     {QColor(0, 0, 255), Qt::white},
        {QColor(0, 0, 128), Qt::white},     {QColor(0, 0, 0), Qt::white},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextColourOn(c.area), c.text) << c.area.name().toStdString();
    }
}

// The areas' text follows their colours, whatever the desktop's scheme says; keys and edits keep
// the scheme's.
TEST_F(PanelForm, TextOnTheColouredAreasReadsOnThem) {
    const QPalette desktop = QApplication::palette();
    QPalette dark = desktop;
    // Each role gets its own grey, so a wrong result shows which role it came from.
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    dark.setColor(QPalette::ButtonText, QColor(250, 250, 250));
    dark.setColor(QPalette::Text, QColor(245, 245, 245));
    QApplication::setPalette(dark);
    // The application's palette is shared by every test in the process. The destructor puts it
    // back even when a test ends early; it holds a reference, so the saved palette must be
    // declared before it.
    struct RestorePalette {
        const QPalette& palette;
        ~RestorePalette() { QApplication::setPalette(palette); }
    } restore{desktop};
    // 8388608 is 0x800000, a dark blue of (0, 0, 128). Only this area is darkened; the others keep
    // their light defaults, so one load covers both text colours.
    WriteSettings(settingsPath(), QStringLiteral("[COLOR]\r\nMANUAL=8388608\r\n"));
    TForm1Access::LoadSettings(form);

    // Reads the role each widget draws its text with, so the same helper serves labels, keys and
    // edits.
    const auto text = [](const QWidget* w, QPalette::ColorGroup group = QPalette::Active) {
        return w->palette().color(group, w->foregroundRole());
    };
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             form.GroupBox1, form.Digital, form.Label4, form.VolumeVal, form.Result, form.Label3}) {
        EXPECT_EQ(text(w), QColor(Qt::black)) << w->objectName().toStdString();
    }
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             form.Label8, form.Label1, form.Label2, form.BtnSel, form.TimeSender}) {
        EXPECT_EQ(text(w), QColor(Qt::white)) << w->objectName().toStdString();
    }
    // Greyed while an exchange runs, and still apart from the area.
    EXPECT_EQ(text(form.Label4, QPalette::Disabled), QColor(100, 100, 127));
    // The scheme's own values for button and edit text must come through unchanged.
    EXPECT_EQ(text(form.Button4), QColor(250, 250, 250));
    EXPECT_EQ(text(form.Bpart), QColor(245, 245, 245));
    EXPECT_EQ(form.Label7->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

// Channel keys in the file end in a letter for the band, D for digital and B for BS. The digital
// button is checked at the start, so the first load reads the D entries.
TEST_F(PanelForm, LoadSettingsFollowsTheFileAndTheBand) {
    WriteSettings(
        settingsPath(),
        QStringLiteral("[CAPTION]\r\nIN3=レコーダー\r\nCH1D=ＮＨＫ\r\nCH3D=\r\nCH11D=放送大学\r\n"
                       "CH1B=BS1\r\n[CHNUMBER]\r\nCH1DN=011\r\nCH1BN=101\r\n"
                       "[TVGUIDE]\r\nURL=http://guide.example/\r\n[COMM]\r\nPORT=4\r\n"
                       "TIMEOUT=-1\r\n[COLOR]\r\nFORM=0x0000FF\r\nMANUAL=65280\r\n"
                       "RESULT=16711680\r\n"));
    TForm1Access::LoadSettings(form);
    EXPECT_EQ(form.ModeIN3->text(), QStringLiteral("レコーダー"));
    EXPECT_EQ(form.ModeIN3->accessibleName(), QStringLiteral("レコーダー"));
    EXPECT_EQ(form.IN3->text(), QStringLiteral("レコーダー(&3)"));
    EXPECT_EQ(form.CH1->text(), QStringLiteral("ＮＨＫ"));
    EXPECT_EQ(form.C1->text(), QStringLiteral("ＮＨＫ(&1)"));
    // An empty caption blanks the key and hides its item, whose caption stays as it was.
    EXPECT_EQ(form.CH3->text(), QString());
    // The form is never shown, so isVisible() would be false for every widget; isVisibleTo asks
    // whether the key would appear along with its form.
    EXPECT_TRUE(form.CH3->isVisibleTo(&form));
    EXPECT_FALSE(form.C3->isVisible());
    EXPECT_EQ(form.C3->text(), QStringLiteral("３"));
    // The items after a hidden one keep their own access keys.
    EXPECT_EQ(form.C11->text(), QStringLiteral("放送大学(&B)"));
    // The number stays text, so the leading zero of 011 survives.
    EXPECT_EQ(TForm1Access::ChannelNumbers(form)[0], QStringLiteral("011"));
    EXPECT_EQ(TForm1Access::TvGuideUrl(form), QStringLiteral("http://guide.example/"));
    EXPECT_EQ(TForm1Access::PortNumber(form), 4);
    // TIMEOUT is an offset in steps of 500 ms from the default of 3000: -1 gives 3000 - 500 =
    // 2500.
    EXPECT_EQ(TForm1Access::ReplyTimeout(form), 2500);
    // Colours may be written in hexadecimal or decimal: 0x0000FF and 65280 are both read. The low
    // byte is red, so 255 is pure red.
    EXPECT_EQ(colourOf(&form), 255);
    EXPECT_EQ(colourOf(form.Panel1), 65280);
    EXPECT_EQ(colourOf(form.Result), 16711680);
    // The file gives no colour for this area, so it keeps its default.
    EXPECT_EQ(colourOf(form.TimePanel), 0xc8ffc8);

    // The band is taken from the radio buttons at load time, so it has to be switched before the
    // second load.
    form.BS->setChecked(true);
    TForm1Access::LoadSettings(form);
    EXPECT_EQ(form.CH1->text(), QStringLiteral("BS1"));
    // CH3B is absent, which gives the default caption; CH3D was present but empty, which blanked
    // the key. The hidden menu item must also come back.
    EXPECT_EQ(form.CH3->text(), QStringLiteral("3"));
    EXPECT_TRUE(form.C3->isVisible());
    EXPECT_EQ(form.C3->text(), QStringLiteral("3(&3)"));
    EXPECT_EQ(TForm1Access::ChannelNumbers(form)[0], QStringLiteral("101"));
    // Input captions are read again with every band.
    EXPECT_EQ(form.ModeIN3->text(), QStringLiteral("レコーダー"));
}

} // namespace
