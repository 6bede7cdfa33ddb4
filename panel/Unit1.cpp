#include "Unit1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QValidator>

#include "Appearance.h"
#include "CommX.h"
#include "CommandExchange.h"
#include "Dialogs.h"
#include "ErrorDisplay.h"
#include "FormFont.h"
#include "Frame.h"
#include "IniFile.h"
#include "LineChoice.h"
#include "LinePassword.h"
#include "NetLine.h"
#include "PanelKeys.h"
#include "PanelSettings.h"
#include "ProgramInfo.h"
#include "SerialLine.h"
#include "SettingsPath.h"
#include "Unit2.h"
#include "WindowPlace.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 229;
constexpr int kClientHeight = 521;

// Start-up colours: the settings' defaults. The time panel keeps the manual panel's for the run.
constexpr int kStartFormColor = panelsettings::kDefaultFormColor;
constexpr int kStartManualColor = panelsettings::kDefaultManualColor;
constexpr int kStartResultColor = panelsettings::kDefaultResultColor;
constexpr int kTimePanelColor = kStartManualColor;

constexpr std::chrono::milliseconds kVolumeDelay{300};
constexpr std::chrono::milliseconds kSendTick{200};
// Long enough for the transmit worker to put a frame on the line, far below what the eye sees.
constexpr std::chrono::milliseconds kPaintHold{2};

template <typename W> W* Named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

template <typename W> W* Named(W* widget, const char* name) {
    return Named(widget, QString::fromLatin1(name));
}

QPushButton* Key(QWidget* parent, const QString& name, const QString& caption, QRect place) {
    auto* key = Named(new QPushButton(parent), name);
    key->setGeometry(place);
    // No default button: Enter presses the focused key (the panel's keyPressEvent), and a default
    // would leave its frame on whichever was pressed last.
    key->setAutoDefault(false);
    SetCaption(key, caption);
    return key;
}

QLabel* Text(QWidget* parent, const char* name, const QString& caption, QRect place,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = Named(new QLabel(parent), name);
    label->setTextFormat(Qt::PlainText);
    SetCaption(label, caption);
    label->setAlignment(alignment);
    label->setGeometry(place);
    return label;
}

QComboBox* TimeList(QWidget* parent, const char* name, int count, const QString& accessibleName,
                    QRect place) {
    auto* list = Named(new QComboBox(parent), name);
    for (int i = 0; i < count; ++i) {
        list->addItem(QString::number(i));
    }
    list->setCurrentIndex(0);
    list->setAccessibleName(accessibleName);
    // Qt's bridge on Linux reads a list's name as its current item: what it is goes here.
    list->setAccessibleDescription(accessibleName);
    list->setGeometry(place);
    return list;
}

QAction* Item(QObject* parent, const QString& name, const QString& caption) {
    return Named(new QAction(caption, parent), name);
}

QAction* Separator(QObject* parent, const char* name) {
    auto* item = Named(new QAction(parent), name);
    item->setSeparator(true);
    return item;
}

QMenu* Submenu(QMenu* parent, const char* name, const QString& caption) {
    auto* menu = Named(new QMenu(caption, parent), name);
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    parent->addMenu(menu);
    return menu;
}

constexpr int kBpartTyping = 4;

// Refuses typing or pasting that would make the text longer than the limit. Text set by the
// program is not held to it.
class TypedLengthValidator : public QValidator {
public:
    TypedLengthValidator(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int& /*pos*/) const override {
        return input.size() <= limit_ ? Acceptable : Invalid;
    }

private:
    int limit_;
};

// The panel's controls, each group in the order it is made, which is the order Tab takes.

// A key: the member that holds it, its object name, its caption and its place; `spoken` names it
// for a screen reader where the caption says nothing read aloud.
struct KeyPlace {
    QPushButton* TForm1::*member;
    const char* name;
    const char16_t* caption;
    QRect place;
    const char16_t* spoken = nullptr;
};

// Power, the input keys and the function keys, under the title.
constexpr KeyPlace kTopKeys[] = {
    {&TForm1::Power, "Power", u"電源", {4, 19, 40, 46}},
    {&TForm1::ModeTV, "ModeTV", u"TV", {48, 19, 44, 22}},
    {&TForm1::ModeIN1, "ModeIN1", u"入力1", {92, 19, 44, 22}},
    {&TForm1::ModeIN2, "ModeIN2", u"入力2", {136, 19, 44, 22}},
    {&TForm1::ModeIN3, "ModeIN3", u"入力3", {180, 19, 44, 22}},
    {&TForm1::ModeIN4, "ModeIN4", u"入力4", {48, 43, 44, 22}},
    {&TForm1::ModeIN5, "ModeIN5", u"入力5", {92, 43, 44, 22}},
    {&TForm1::ModeIN6, "ModeIN6", u"入力6", {136, 43, 44, 22}},
    {&TForm1::ModeIN7, "ModeIN7", u"入力7", {180, 43, 44, 22}},
    {&TForm1::Button1, "Button1", u"入力切換", {4, 69, 73, 22}},
    {&TForm1::Button3, "Button3", u"AVポジション", {78, 69, 73, 22}},
    {&TForm1::Button7, "Button7", u"画面サイズ", {152, 69, 73, 22}},
    {&TForm1::Button8, "Button8", u"サラウンド", {4, 93, 73, 22}},
    {&TForm1::Button9, "Button9", u"音声切替", {78, 93, 73, 22}},
    {&TForm1::Button10, "Button10", u"オフタイマー", {152, 93, 73, 22}},
};

// "＋" and "－" say nothing read aloud: the keys are named after the label above them.
constexpr KeyPlace kChannelMoveKeys[] = {
    {&TForm1::Button11, "Button11", u"＋", {150, 182, 71, 42}, u"選局 上げ"},
    {&TForm1::Button12, "Button12", u"－", {150, 228, 71, 42}, u"選局 下げ"},
};

constexpr KeyPlace kBottomKeys[] = {
    {&TForm1::Button13, "Button13", u"終了", {4, 489, 71, 28}},
    {&TForm1::Button6, "Button6", u"設定", {79, 489, 71, 28}},
    {&TForm1::Button2, "Button2", u"TVガイド", {154, 489, 71, 28}},
};

void MakeKeys(TForm1& form, QWidget* parent, const auto& keys) {
    for (const KeyPlace& k : keys) {
        QPushButton* key = form.*k.member = Key(parent, QString::fromLatin1(k.name),
                                                QString::fromUtf16(k.caption), k.place);
        if (k.spoken) {
            key->setAccessibleName(QString::fromUtf16(k.spoken));
        }
    }
}

// The band group's choices, in the order of settingskeys::kBands, whose captions they show.
struct BandPlace {
    QRadioButton* TForm1::*member;
    const char* name;
    int x;
    int width;
};
constexpr BandPlace kBandChoices[settingskeys::kBandCount] = {
    {&TForm1::Analog, "Analog", 6, 60},
    {&TForm1::Digital, "Digital", 68, 60},
    {&TForm1::BS, "BS", 130, 44},
    {&TForm1::CS, "CS", 176, 42},
};

// The channel keys, three columns of four rows; and the tray menu's items for the same, the
// inputs and the bands, in the order of the panel's arrays.
constexpr QPushButton* TForm1::*kChannelKeys[] = {
    &TForm1::CH1, &TForm1::CH2, &TForm1::CH3, &TForm1::CH4,  &TForm1::CH5,  &TForm1::CH6,
    &TForm1::CH7, &TForm1::CH8, &TForm1::CH9, &TForm1::CH10, &TForm1::CH11, &TForm1::CH12};
constexpr QAction* TForm1::*kChannelItems[] = {
    &TForm1::C1, &TForm1::C2, &TForm1::C3, &TForm1::C4,  &TForm1::C5,  &TForm1::C6,
    &TForm1::C7, &TForm1::C8, &TForm1::C9, &TForm1::C10, &TForm1::C11, &TForm1::C12};
constexpr QAction* TForm1::*kInputItems[] = {&TForm1::IN1, &TForm1::IN2, &TForm1::IN3, &TForm1::IN4,
                                             &TForm1::IN5, &TForm1::IN6, &TForm1::IN7};
constexpr QAction* TForm1::*kBandItems[settingskeys::kBandCount] = {
    &TForm1::PAnalog, &TForm1::PDigital, &TForm1::PBS, &TForm1::PCS};

// A tray menu item of its own, not in a submenu: no caption makes a separator.
struct ItemPlace {
    QAction* TForm1::*member;
    const char* name;
    const char16_t* caption;
    bool checkable = false;
};
// Before the submenus, and after them.
constexpr ItemPlace kMenuHead[] = {
    {&TForm1::ShowPanel, "ShowPanel", u"パネルを表示(&S)"},
    {&TForm1::StartAtLogin, "StartAtLogin", u"ログイン時に起動(&L)", true},
    {&TForm1::ShowPanelSeparator, "ShowPanelSeparator", nullptr},
    {&TForm1::N1, "N1", u"電源(&P)"},
    {&TForm1::N23, "N23", nullptr},
};
constexpr ItemPlace kMenuTail[] = {
    {&TForm1::nyuuryoku1, "nyuuryoku1", nullptr},
    {&TForm1::N24, "N24", u"終了(&E)"},
};

QString FullWidthNumber(int n) {
    QString text = QString::number(n);
    for (QChar& c : text) {
        c = QChar(c.unicode() - u'0' + u'０');
    }
    return text;
}

} // namespace

TForm1::TForm1(QWidget* parent, SysIo* io) : QWidget(parent) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(ApplicationTitle());
    setWindowIcon(ApplicationIcon());
    setAccessibleName(ApplicationTitle());
    setFixedSize(kClientWidth, kClientHeight);

    setFont(FormFont());

    CreateControls(io);
    ConnectHandlers();

    PaintBackground(this, kStartFormColor);
    PaintBackground(Panel1, kStartManualColor);
    PaintBackground(Result, kStartResultColor);
    PaintBackground(TimePanel, kTimePanelColor);
}

TForm1::~TForm1() {
    // The port's workers report to OnReceive until the port is closed; none may reach a panel
    // that is half destroyed.
    Line->OnReceive = nullptr;
    Line->OnLineLost = nullptr;
    // The window's close below moves the focus, which the shortcuts follow.
    disconnect(qApp, nullptr, this, nullptr);
    Watch->Close();
    delete Popup;
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::UseSettingsFile(const QString& path) {
    SettingsFileOverride = path;
}

QString TForm1::SettingsPath() const {
    return SettingsFileOverride.isEmpty() ? SettingsFilePath() : SettingsFileOverride;
}

void TForm1::CreateControls(SysIo* io) {
    static_assert(std::size(kChannelKeys) == std::tuple_size_v<decltype(ChannelKeys)>);
    static_assert(std::size(kChannelItems) == std::tuple_size_v<decltype(ChannelItems)>);
    static_assert(std::size(kInputItems) == std::tuple_size_v<decltype(InputItems)>);
    // Power key, title, input keys, function keys.
    Label7 = Text(this, "Label7", QStringLiteral("ORBEL Controler Ver" ORBEL_VERSION),
                  {64, 3, 161, 14}, Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = font();
    bold.setBold(true);
    Label7->setFont(bold);
    QPalette blue = Label7->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label7->setPalette(blue);

    MakeKeys(*this, this, kTopKeys);
    InputKeys = {ModeIN1, ModeIN2, ModeIN3, ModeIN4, ModeIN5, ModeIN6, ModeIN7};

    // Band group.
    GroupBox1 = Named(new QGroupBox(QStringLiteral("放送切り替え"), this), "GroupBox1");
    GroupBox1->setAccessibleName(GroupBox1->title());
    GroupBox1->setGeometry(4, 119, 221, 40);
    using settingskeys::kBands;
    for (int b = 0; b < settingskeys::kBandCount; ++b) {
        const BandPlace& c = kBandChoices[b];
        auto* choice = this->*c.member = Named(new QRadioButton(GroupBox1), c.name);
        SetCaption(choice, QString::fromUtf16(kBands[b].caption));
        choice->setGeometry(c.x, 17, c.width, 18);
    }
    Digital->setChecked(true);

    // Channel keys: three columns, four rows, their captions come from the settings.
    for (int i = 0; i < int(std::size(kChannelKeys)); ++i) {
        QPushButton* key = ChannelKeys[i] =
            this->*kChannelKeys[i] = Key(this, QStringLiteral("CH%1").arg(i + 1), QString(),
                                         {4 + (i % 3) * 46, 165 + (i / 3) * 27, 44, 24});
        key->setAccessibleName(panelkeys::ChannelKeyName(i + 1, QString()));
    }
    Label6 = Text(this, "Label6", QStringLiteral("選局"), {150, 165, 71, 14}, Qt::AlignCenter);
    MakeKeys(*this, this, kChannelMoveKeys);

    // Volume row.
    Label4 = Text(this, "Label4", QStringLiteral("音量："), {4, 281, 38, 14});
    VolumeVal = Text(this, "VolumeVal", QStringLiteral("0"), {42, 281, 20, 14});
    Button4 = Key(this, "Button4", QStringLiteral("消音"), {62, 277, 42, 22});
    Volume = Named(new QSlider(Qt::Horizontal, this), "Volume");
    Volume->setRange(exchange::kVolumeMin, exchange::kVolumeMax);
    Volume->setSingleStep(1);
    Volume->setPageStep(1);
    Volume->setTickPosition(QSlider::NoTicks);
    Volume->setValue(0);
    // Read as "音量" with its value, which the slider itself tells.
    Volume->setAccessibleName(QStringLiteral("音量"));
    Volume->setAccessibleDescription(QStringLiteral("0 から 60"));
    Volume->setGeometry(108, 278, 117, 20);

    // Manual control panel.
    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setAccessibleName(QStringLiteral("マニュアルコントロール"));
    Panel1->setGeometry(4, 305, 221, 120);
    Label8 = Text(Panel1, "Label8", Panel1->accessibleName(), {2, 3, 217, 14}, Qt::AlignCenter);
    Label1 = Text(Panel1, "Label1", QStringLiteral("コマンド"), {6, 20, 82, 14});
    Label2 = Text(Panel1, "Label2", QStringLiteral("引数"), {92, 20, 50, 14});
    Apart = Named(new QComboBox(Panel1), "Apart");
    Apart->setEditable(true);
    // Typed text is sent as typed: it is neither completed from the list nor added to it.
    Apart->setInsertPolicy(QComboBox::NoInsert);
    Apart->setCompleter(nullptr);
    for (const std::string_view item : panelkeys::kCommandList) {
        Apart->addItem(QString::fromLatin1(item));
    }
    Apart->setCurrentIndex(-1);
    Apart->setEditText(QString());
    Apart->setAccessibleName(Label1->text());
    Apart->setGeometry(6, 35, 82, 22);
    Bpart = Named(new QLineEdit(Panel1), "Bpart");
    // Typing stops at four characters, but a key may write a longer channel number: a validator
    // limits only what is typed, where a maximum length would also cut what a key writes.
    Bpart->setValidator(new TypedLengthValidator(kBpartTyping, Bpart));
    Bpart->setAccessibleName(Label2->text());
    Bpart->setGeometry(92, 35, 50, 22);
    Button5 = Key(Panel1, "Button5", QStringLiteral("送信"), {148, 34, 66, 24});
    BtnSel = Named(new QCheckBox(Panel1), "BtnSel");
    SetCaption(BtnSel, QStringLiteral("コマンド・引数はボタンから選択"));
    BtnSel->setGeometry(6, 62, 210, 18);
    TimeSender = Named(new QCheckBox(Panel1), "TimeSender");
    SetCaption(TimeSender, QStringLiteral("時間指定"));
    TimeSender->setGeometry(5, 88, 73, 20);
    TimePanel = Named(new QFrame(Panel1), "TimePanel");
    TimePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    TimePanel->setAccessibleName(TimeSender->text());
    // The lists need room for two digits beside their arrows: the colons and the frame's inside
    // margin give up what they can.
    TimePanel->setGeometry(78, 84, 142, 28);
    Hour = TimeList(TimePanel, "Hour", 24, QStringLiteral("時"), {1, 3, 42, 22});
    Label3 = Text(TimePanel, "Label3", QStringLiteral("："), {43, 3, 6, 22}, Qt::AlignCenter);
    Min = TimeList(TimePanel, "Min", 60, QStringLiteral("分"), {49, 3, 42, 22});
    Label5 = Text(TimePanel, "Label5", QStringLiteral("："), {91, 3, 6, 22}, Qt::AlignCenter);
    Sec = TimeList(TimePanel, "Sec", 60, QStringLiteral("秒"), {97, 3, 42, 22});

    // Result area and bottom row.
    Result = Text(this, "Result", QString(), {4, 431, 221, 50}, Qt::AlignCenter);
    Result->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Result->setAccessibleDescription(QStringLiteral("結果"));
    MakeKeys(*this, this, kBottomKeys);

    // No visible form.
    Comm = Named(new TCommX(this, io), "Comm");
    SerialLine = Named(new TSerialLine(Comm, this), "SerialLine");
    NetLine = Named(new TNetLine(this), "NetLine");
    Line = Named(new TLineChoice(SerialLine, NetLine, this), "Line");
    auto timer = [this](const char* name, std::chrono::milliseconds interval) {
        auto* t = Named(new QTimer(this), name);
        t->setInterval(interval);
        return t;
    };
    Exchange = new exchange::CommandExchange(Line, this);
    Watch = new exchange::LineWatch(Line, this);
    PaintHoldTmr = timer("PaintHoldTmr", kPaintHold);
    PaintHoldTmr->setSingleShot(true);
    PaintHoldTmr->setTimerType(Qt::PreciseTimer);
    VolumeDelayTmr = timer("VolumeDelayTmr", kVolumeDelay);
    SendTmr = timer("SendTmr", kSendTick);

    // No child of the panel: Qt disables a disabled widget's child windows with it, and the menu
    // must stay usable while an exchange has disabled the panel. Deleted with the panel; its items
    // are the panel's own, so that they are found among its children.
    Popup = Named(new QMenu, "Popup");
    Popup->setFont(font());
    const auto items = [this](const auto& table) {
        for (const ItemPlace& i : table) {
            QAction* item = this->*i.member = i.caption ? Item(this, QString::fromLatin1(i.name),
                                                               QString::fromUtf16(i.caption))
                                                        : Separator(this, i.name);
            item->setCheckable(i.checkable);
            Popup->addAction(item);
        }
    };
    items(kMenuHead);
    V1 = Submenu(Popup, "V1", QStringLiteral("放送切り替え(&V)"));
    BandItems = Named(new QActionGroup(this), "BandItems");
    BandItems->setExclusive(true);
    // The band's caption with its letter as the accelerator: "地上A(&A)".
    for (int b = 0; b < settingskeys::kBandCount; ++b) {
        // The band's caption with its letter as the accelerator: "地上A(&A)".
        auto* item = this->*kBandItems[b] =
                         Item(this, QString::fromLatin1(kBandChoices[b].name).prepend(u'P'),
                              QString::fromUtf16(kBands[b].caption) + QStringLiteral("(&") +
                                  QChar(kBands[b].letter) + u')');
        item->setCheckable(true);
        BandItems->addAction(item);
        V1->addAction(item);
    }
    PDigital->setChecked(true);
    N11 = Submenu(Popup, "N11", QStringLiteral("入力切替(&I)"));
    for (int i = 0; i < int(std::size(kInputItems)); ++i) {
        InputItems[i] = this->*kInputItems[i] =
                            Item(this, QStringLiteral("IN%1").arg(i + 1),
                                 QStringLiteral("入力") + FullWidthNumber(i + 1));
        N11->addAction(InputItems[i]);
    }
    N21 = Submenu(Popup, "N21", QStringLiteral("チャンネル(&C)"));
    for (int i = 0; i < int(std::size(kChannelItems)); ++i) {
        ChannelItems[i] = this->*kChannelItems[i] =
                              Item(this, QStringLiteral("C%1").arg(i + 1), FullWidthNumber(i + 1));
        N21->addAction(ChannelItems[i]);
    }
    items(kMenuTail);

    TrayIcon1 = Named(new QSystemTrayIcon(this), "TrayIcon1");
    TrayIcon1->setIcon(ApplicationIcon());
    TrayIcon1->setToolTip(ApplicationTitle());
    TrayIcon1->setContextMenu(Popup);
    TrayIcon1->hide();
}

void TForm1::ConnectHandlers() {
    // Every handler runs through RunGuarded: no exception may cross the event loop.
    const auto guarded = GuardedBy(this);
    connect(Button13, &QPushButton::clicked, this, guarded(&TForm1::Button13Click));
    connect(Button6, &QPushButton::clicked, this, guarded(&TForm1::Button6Click));
    ConnectExchange();
    ConnectLineWatch();
    ConnectStateChanged();
    ConnectKeys();
    ConnectTray();
}

void TForm1::ShowResult(const QString& text) {
    // A text of the panel's own: why nothing went out, or what became of the line.
    ShowResult(text, text.isEmpty() ? exchange::ResultKind::None : exchange::ResultKind::Error);
}

void TForm1::ShowResult(const QString& text, exchange::ResultKind kind) {
    ResultKind_ = kind;
    Result->setText(text);
    // Setting the name tells a screen reader of the change (a name-changed event).
    Result->setAccessibleName(panelkeys::ResultSpoken(text));
    Q_EMIT ResultChanged(text);
}

std::pair<QSize, int> TForm1::FrameEstimate() const {
    const QRect frame = frameGeometry();
    const int titleBar = frame.top() < geometry().top() ? geometry().top() - frame.top() : 0;
    if (titleBar > 0) {
        return {frame.size(), titleBar};
    }
    const int estimate = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return {size() + QSize(0, estimate), estimate};
}

void TForm1::CentreOnScreen() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // A panel taller than the screen (a small one at a large scale) keeps its title bar on it.
    const auto [frame, titleBar] = FrameEstimate();
    move(windowplace::Centred(frame, titleBar, screen->availableGeometry()));
}

void TForm1::PlaceWindow(QPoint wanted) {
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->availableGeometry());
    }
    const auto [frame, titleBar] = FrameEstimate();
    move(windowplace::OnScreen(wanted, frame, titleBar, screens));
}

void TForm1::SaveWindowPlace() {
    // Only a window that was moved: the file is left byte for byte as it was otherwise.
    if (!PlacedOnScreen || StartPlace == pos()) {
        return;
    }
    try {
        panelsettings::WriteWindowPlace(SettingsPath(), pos());
        StartPlace = pos();
    } catch (const std::exception& error) {
        // On the way out: a box would keep the program from ending, and only the place is lost.
        qWarning("orbel-controler: the window's place is not kept: %s", error.what());
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends the show event before it maps the window, so the panel appears only once the
    // start-up sequence, with its two exchanges, has ended.
    if (!StartupDone) {
        CentreOnScreen();
    }
    RunGuarded([this] { FormShow(); });
    NoteStartPlace();
}

void TForm1::NoteStartPlace() {
    const bool placed = StartupDone && !Ending;
    if (placed && !PlacedOnScreen) {
        StartPlace = pos();
    }
    PlacedOnScreen = placed;
}

void TForm1::FormShow() {
    if (StartupDone) {
        return;
    }
    // Set before anything can fail, so that the sequence never runs twice.
    StartupDone = true;
    // However it ends: callers from outside wait for this.
    struct End {
        TForm1* form;
        ~End() { form->EndStartup(); }
    } end{this};
    const QString path = SettingsPath();
    PaintBackground(this, kStartFormColor);
    PaintBackground(Panel1, kStartManualColor);
    PaintBackground(Result, kStartResultColor);
    PaintBackground(TimePanel, kTimePanelColor);
    ResetStartupState();
    // A file beside the program that is not used is said at once: the run would otherwise look
    // like a first run, or use other settings, without a word why.
    if (SettingsFileOverride.isEmpty()) {
        ReportSettingsProblem(UnusedSettingsFileProblem());
    }
    const QFileInfo settingsFile(path);
    if (!settingsFile.exists() || settingsFile.isDir()) {
        ShowMessage(
            QStringLiteral("初回起動です。\r\n設定画面で設定後メイン画面が表示されます。\r\n[キ"
                           "ャンセル]は押せません。"));
        ShowSettingsDialog();
        if (Ending) {
            return;
        }
    }
    OpenSettingsPort();
    // A refusal told in the tray holds the line: the queries would only be refused again, as
    // they do not run after the box either.
    if (Watch->Held()) {
        return;
    }
    SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    SendCommand(QStringLiteral("VOLM"), QStringLiteral("?"));
}

void TForm1::ResetStartupState() {
    LineSettings.portNumber = 1;
    OffTimerStep = 0;
    VolumeArmed = false;
    PowerState = 255;
}

void TForm1::OpenSettingsPort() {
    LoadSettings();
    if (SavedPlace) {
        PlaceWindow(*SavedPlace);
    }
    ChooseLine();
    OpenLine();
}

void TForm1::EndStartup() {
    StartupEndedFlag = true;
    Q_EMIT StartupEnded();
}

void TForm1::Button6Click() {
    const lineconfig::LineConfig previous = LineSettings;
    // Whatever the dialog's outcome, the file is read again.
    ShowSettingsDialog();
    if (Ending) {
        return;
    }
    LoadSettings();
    // A port number changed behind a network address leaves the line as it is. A line held by
    // a refused login opens again once a new password has been typed.
    const bool newPassword = Watch->Held() && LinePassword::Stores() != StoresAtRefusal;
    if (!lineconfig::SameLine(previous, LineSettings) || newPassword) {
        // The old line is no longer watched, lost or not.
        Watch->Close();
        ForgetTheSet();
        ChooseLine();
        OpenLine();
        // Another set, maybe: asked as at start-up, so that the panel shows the one it talks to
        // now and counts a move of the volume from that set's. A port that did not open skips
        // them as at start-up; a line that comes later asks as it comes (LineBack).
        if (Watch->State() == exchange::LineState::Open) {
            QueryTheSet({});
        }
    }
}

void TForm1::ShowSettingsDialog() {
    // A panel built on its own, as in the panel's tests, has no dialog beside it.
    if (OpenSettingsDialog && !Ending) {
        OpenSettingsDialog();
    }
}

void TForm1::EndWithoutAsking() {
    // A logout ends the program this way: the place is kept as on a confirmed exit.
    SaveWindowPlace();
    Ending = true;
    AbandonExchanges();
    if (ExitConfirmed) {
        ExitConfirmed();
    }
    Watch->Close();
    // Hiding a modal dialog ends its wait, as its own keys would; a bounded loop, since a box
    // could in principle refuse to go.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            break;
        }
        modal->hide();
    }
}

void TForm1::Button13Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = false;
    RunGuarded([this, &canClose] {
        bool answer = true;
        FormCloseQuery(answer);
        canClose = answer;
    });
    if (canClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::FormCloseQuery(bool& CanClose) {
    if (AskingToClose) {
        CanClose = false;
        return;
    }
    AskingToClose = true;
    const bool yes = ConfirmExit();
    AskingToClose = false;
    if (!yes) {
        CanClose = false;
        return;
    }
    SaveWindowPlace();
    AbandonExchanges();
    if (ExitConfirmed) {
        ExitConfirmed();
    }
    Watch->Close();
}
