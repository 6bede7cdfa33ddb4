#include "Unit2.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "BgrColor.h"
#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "FormFont.h"
#include "IniFile.h"
#include "IniText.h"
#include "Line.h"
#include "LineConfig.h"
#include "LinePassword.h"
#include "LineSettings.h"
#include "PlainToolTip.h"
#include "PortInfo.h"
#include "PortName.h"
#include "SettingsKeys.h"
#include "SettingsPath.h"
#include "TabOrder.h"
#include "TabRows.h"
#include "TvSearch.h"

using namespace settingskeys;

namespace {

constexpr int kClientWidth = 362;
constexpr int kClientHeight = 534;
constexpr int kPortCount = portname::kHighestPort;
// The room below a note, at the foot of its tab's page.
constexpr int kNoteMargin = 8;

constexpr int kGridColumnX[kBandCount] = {35, 102, 169, 236};

// The network rows of the communication tab.
constexpr int kNetEditX = 96;
constexpr int kAddressY = 94;
constexpr int kUserY = 118;
constexpr int kTimeOutY = 170;

template <typename W> W* Named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

QLabel* Text(QWidget* parent, const QString& caption, QRect place) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setAccessibleName(caption);
    label->setGeometry(place);
    return label;
}

QPushButton* Key(QWidget* parent, const char* name, const QString& caption, QRect place) {
    auto* key = Named(new QPushButton(parent), QString::fromLatin1(name));
    key->setText(caption);
    key->setAccessibleName(caption);
    key->setGeometry(place);
    // Neither Enter nor Escape leaves the dialog: only a click on OK or cancel does.
    key->setAutoDefault(false);
    key->setDefault(false);
    return key;
}

QLineEdit* Edit(QWidget* parent, const QString& name, const QString& accessibleName, QRect place) {
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setAccessibleName(accessibleName);
    edit->setGeometry(place);
    return edit;
}

QWidget* Tab(TabbedPages* page, const char* name, const QString& caption) {
    auto* tab = Named(new QWidget, QString::fromLatin1(name));
    tab->setAccessibleName(caption);
    page->addTab(tab, caption);
    return tab;
}

// The note at the foot of a tab, one label per line, so that no line breaks where the text
// does not.
void Note(QWidget* tab, int bottom, std::initializer_list<const char16_t*> lines) {
    constexpr int kLineHeight = 16;
    const int height = kLineHeight * int(lines.size()) + 20;
    auto* box = new QGroupBox(tab);
    box->setGeometry(6, bottom - height, 327, height);
    QStringList all;
    for (const char16_t* text : lines) {
        const QString line = QString::fromUtf16(text);
        Text(box, line, {8, 12 + kLineHeight * int(all.size()), 315, kLineHeight});
        all << line;
    }
    box->setAccessibleName(all.join(QString()));
}

// A choice whose fields stand under it, before the next choice: Tab stops at each choice in
// turn, so that it reads the tab as it stands. Qt keeps a stop on the focused one of a group only.
class ChoiceButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void focusInEvent(QFocusEvent* event) override {
        QRadioButton::focusInEvent(event);
        for (auto* choice :
             parentWidget()->findChildren<ChoiceButton*>(Qt::FindDirectChildrenOnly)) {
            choice->setFocusPolicy(Qt::StrongFocus);
        }
    }
};

QRadioButton* Choice(QWidget* parent, const char* name, const QString& caption, QRect place) {
    auto* choice = Named(new ChoiceButton(parent), QString::fromLatin1(name));
    choice->setText(caption);
    choice->setAccessibleName(caption);
    choice->setGeometry(place);
    return choice;
}

QComboBox* List(QWidget* parent, const char* name, const QString& accessibleName, QRect place) {
    auto* list = Named(new QComboBox(parent), QString::fromLatin1(name));
    list->setAccessibleName(accessibleName);
    list->setGeometry(place);
    return list;
}

// The dialog's controls, made from tables where they come in kinds.

// The tabs in their order, each with the note at its foot.
struct TabPlace {
    QWidget* TForm2::*member;
    const char* name;
    const char16_t* caption;
    std::initializer_list<const char16_t*> note;
};
const TabPlace kTabs[] = {
    {&TForm2::INName,
     "INName",
     u"入力切替ボタン名称",
     {u"入力切替ボタンの名称をお好み合わせて決めてください。",
      u"ORBEL側の設定と同じ内容をお勧めします。"}},
    {&TForm2::CH, "CH", u"チャンネルボタン名称", {u"各チャンネルボタンの名称を入力してください。"}},
    {&TForm2::CHNum,
     "CHNum",
     u"チャンネル番号",
     {u"各チャンネルボタンをクリックした時のチャンネル番号を", u"入力してください。（半角数字）"}},
    {&TForm2::Url, "Url", u"TVガイドURL", {u"お気に入りのTVガイドサイトのURLを入力してください。"}},
    {&TForm2::TabSheet1,
     "TabSheet1",
     u"通信設定",
     {u"ORBELと接続するCOMポートとタイムアウト時間を", u"選択してください。",
      u"※［－］はポートが存在していませんので選択しないでください。",
      u"※COM21以降は選択できませんので、ポートのフォルダの",
      u"リンク comN を作り直してCOMポートの変更を行ってください。",
      u"※タイムアウト時間は標準３秒ですが、ORBELの状態により",
      u"タイムアウトになってしまいます、この値を調整してください。"}},
    {&TForm2::TabSheet2,
     "TabSheet2",
     u"色",
     {u"色を変更したい箇所をクリックし、色を選択してください。"}},
};

// The communication tab's captions beside their fields.
struct TextPlace {
    const char16_t* caption;
    QRect place;
};
constexpr TextPlace kLineTexts[] = {
    {u"アドレス", {32, kAddressY + 2, kNetEditX - 36, 16}},
    {u"ユーザー名", {32, kUserY + 2, kNetEditX - 36, 16}},
    {u"パスワード", {190, kUserY + 2, 58, 16}},
    {u"タイムアウト時間", {16, kTimeOutY + 3, 100, 16}},
};

// The colour picture: the main panel, and inside it the manual panel and the result area.
struct PanelPlace {
    TPanel* TForm2::*member;
    TPanel* TForm2::*inside; // none: on the colour tab itself
    const char* name;
    QRect place;
    const char16_t* spoken;
};
constexpr PanelPlace kColorPanels[] = {
    {&TForm2::Panel1, nullptr, "Panel1", {81, 16, 169, 301}, u"メイン画面の色"},
    {&TForm2::Panel2, &TForm2::Panel1, "Panel2", {16, 148, 141, 89}, u"マニュアルコントロールの色"},
    {&TForm2::Panel3, &TForm2::Panel1, "Panel3", {16, 243, 141, 30}, u"結果表示欄の色"},
};

void ShowPortError(QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("COMポート選択エラー"),
                    QStringLiteral("COMポートの選択に誤りがあります。"), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowAddressError(QWidget* parent, const QString& problem) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("アドレス入力エラー"),
                    QStringLiteral("アドレスに誤りがあります。\n") + problem, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowUserError(QWidget* parent, const QString& problem) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("ユーザー名入力エラー"),
                    QStringLiteral("ユーザー名に誤りがあります。\n") + problem +
                        QStringLiteral(" 設定ファイルに同じ名前で保存できません."),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

void TPanel::SetColor(int bgr) {
    color_ = bgr;
    QPalette p = palette();
    p.setColor(QPalette::Window, ColorFromBgr(bgr));
    setPalette(p);
}

void TPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        event->accept();
        if (rect().contains(event->position().toPoint()) && OnClick) {
            OnClick();
        }
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void TPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && OnClick) {
        OnClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    // A caption bar without buttons; a close from the window manager still leaves the dialog, as
    // cancel does (closeEvent).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("設定"));
    setAccessibleName(windowTitle());
    setFixedSize(kClientWidth, kClientHeight);
    setModal(true);

    setFont(FormFont());

    ExecuteColor = [](QColorDialog& dialog) { return dialog.exec(); };
    CreateControls();
    ConnectHandlers();
    OrderTabStops();
}

void TForm2::OrderTabStops() {
    // The tab bar, then each page as it reads; Tab skips the pages not shown. OK and cancel last.
    QWidget* previous = Page->tabRows();
    for (int i = 0; i < Page->count(); ++i) {
        for (QWidget* stop : TabStopsAsShown(Page->widget(i))) {
            setTabOrder(previous, stop);
            previous = stop;
        }
    }
    setTabOrder(previous, OK);
    setTabOrder(OK, Button1);
}

void TForm2::FocusFirstStop() {
    // On the first control of the tab in front, where it shows. Left to Qt, it would go to the
    // first key of the window's chain, and only a faint frame on OK would tell.
    for (QWidget* stop : TabStopsAsShown(Page->widget(Page->currentIndex()))) {
        if (stop->isEnabled()) {
            stop->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    Page->tabRows()->setFocus(Qt::TabFocusReason);
}

void TForm2::UseSettingsFile(const QString& path) {
    settingsFileOverride_ = path;
}

QString TForm2::SettingsPath() const {
    return settingsFileOverride_.isEmpty() ? SettingsFilePath() : settingsFileOverride_;
}

void TForm2::CreateControls() {
    Page = Named(new TabbedPages(this), QStringLiteral("Page"));
    Page->setGeometry(8, 8, 345, 478);
    Page->setAccessibleName(windowTitle());
    Page->tabRows()->setAccessibleName(QStringLiteral("設定の項目"));
    for (const TabPlace& t : kTabs) {
        this->*t.member = Tab(Page, t.name, QString::fromUtf16(t.caption));
    }

    // The two grids' headers and row labels; their edits come from the table below.
    for (QWidget* grid : {CH, CHNum}) {
        for (int b = 0; b < kBandCount; ++b) {
            Text(grid, QString::fromUtf16(kBands[b].caption), {kGridColumnX[b], 15, 62, 16})
                ->setAlignment(Qt::AlignCenter);
        }
        for (int n = 1; n <= kChannelCount; ++n) {
            // Wide enough for "CH10" in the fallback face, up to the first column's edits.
            Text(grid, QStringLiteral("CH%1").arg(n), {1, 33 + 27 * (n - 1), 34, 20});
        }
    }
    for (int n = 1; n <= kInputCount; ++n) {
        Text(INName, QStringLiteral("入力") + QChar(char16_t(u'０' + n)),
             {112, 70 + 27 * (n - 1), 36, 20});
    }
    Text(Url, QStringLiteral("URL"), {8, 16, 318, 16});

    for (const SettingKey& k : DialogKeys()) {
        QLineEdit* edit = nullptr;
        switch (k.place) {
        case Place::InputName:
            edit = Edit(INName, k.control, QStringLiteral("入力") + QChar(char16_t(u'０' + k.row)),
                        {148, 70 + 27 * (k.row - 1), 121, 20});
            break;
        case Place::ChannelName:
        case Place::ChannelNumber:
            edit = Edit(k.place == Place::ChannelName ? CH : CHNum, k.control,
                        QStringLiteral("CH%1 ").arg(k.row) +
                            QString::fromUtf16(kBands[k.column].caption),
                        {kGridColumnX[k.column], 33 + 27 * (k.row - 1), 62, 20});
            break;
        case Place::GuideUrl:
            edit = GuideUrl = Edit(Url, k.control, QStringLiteral("URL"), {8, 34, 318, 20});
            break;
        case Place::Address:
            edit = Address = Edit(TabSheet1, k.control, QStringLiteral("アドレス"),
                                  {kNetEditX, kAddressY, 331 - kNetEditX, 20});
            break;
        case Place::User:
            edit = User = Edit(TabSheet1, k.control, QStringLiteral("ユーザー名"),
                               {kNetEditX, kUserY, 90, 20});
            break;
        default:
            break;
        }
        keyEdits_.push_back(edit);
    }

    // The two lines one under the other, each under its own choice; the time-out and the
    // search below serve both.
    ComPortChoice =
        Choice(TabSheet1, "ComPortChoice", QStringLiteral("COMポート"), {16, 10, 150, 18});
    ComPort = List(TabSheet1, "ComPort", QStringLiteral("COMポート"), {32, 30, 100, 22});
    FindTv = Key(TabSheet1, "FindTv", QStringLiteral("テレビを探す"), {140, 29, 100, 24});
    ComPortInfo =
        Named(Text(TabSheet1, QString(), {32, 54, 299, 16}), QStringLiteral("ComPortInfo"));
    NetworkChoice =
        Choice(TabSheet1, "NetworkChoice", QStringLiteral("ネットワーク"), {16, 74, 150, 18});
    for (const TextPlace& t : kLineTexts) {
        Text(TabSheet1, QString::fromUtf16(t.caption), t.place);
    }
    Password = Edit(TabSheet1, QStringLiteral("Password"), QStringLiteral("パスワード"),
                    {250, kUserY, 81, 20});
    // Masked on screen and in screenshots; never read back into the field.
    Password->setEchoMode(QLineEdit::Password);
    PasswordNote = Named(Text(TabSheet1, QString(), {32, kUserY + 22, 299, 28}),
                         QStringLiteral("PasswordNote"));
    PasswordNote->setWordWrap(true);
    PasswordNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TimeOut =
        List(TabSheet1, "TimeOut", QStringLiteral("タイムアウト時間"), {124, kTimeOutY, 100, 22});
    FindState = Named(Text(TabSheet1, QString(), {16, kTimeOutY + 26, 315, 32}),
                      QStringLiteral("FindState"));
    FindState->setWordWrap(true);
    FindState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FindResults = Named(new QListWidget(TabSheet1), QStringLiteral("FindResults"));
    FindResults->setAccessibleName(QStringLiteral("探した結果"));
    FindResults->setSelectionMode(QAbstractItemView::NoSelection);
    FindResults->setFocusPolicy(Qt::NoFocus);
    TimeOut->addItems({QStringLiteral("３秒"), QStringLiteral("３．５秒"), QStringLiteral("４秒"),
                       QStringLiteral("４．５秒"), QStringLiteral("５秒")});

    for (const PanelPlace& p : kColorPanels) {
        auto* panel =
            this->*p.member =
                Named(new TPanel(p.inside ? static_cast<QWidget*>(this->*p.inside) : TabSheet2),
                      QString::fromLatin1(p.name));
        panel->setGeometry(p.place);
        panel->setAccessibleName(QString::fromUtf16(p.spoken));
    }
    Button2 = Key(TabSheet2, "Button2", QStringLiteral("初期色に戻す"), {124, 323, 85, 29});

    // The rows of tabs take what room they need; the pages have the rest.
    const int noteBottom = Page->pageRect().height() - kNoteMargin;
    for (const TabPlace& t : kTabs) {
        Note(this->*t.member, noteBottom, t.note);
    }
    // The outcomes fill the room down to the note.
    if (auto* note = TabSheet1->findChild<QGroupBox*>()) {
        const int top = FindState->geometry().bottom() + 2;
        FindResults->setGeometry(16, top, 315, std::max(40, note->y() - 4 - top));
    }

    OK = Key(this, "OK", QStringLiteral("OK"), {93, 492, 81, 34});
    Button1 = Key(this, "Button1", QStringLiteral("キャンセル"), {181, 492, 77, 34});
}

void TForm2::ConnectHandlers() {
    // Every handler runs through RunGuarded: no exception may cross the event loop.
    const auto guarded = GuardedBy(this);
    connect(OK, &QPushButton::clicked, this, guarded(&TForm2::OKClick));
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm2::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm2::Button2Click));
    Panel1->OnClick = guarded(&TForm2::Panel1Click);
    Panel2->OnClick = guarded(&TForm2::Panel2Click);
    Panel3->OnClick = guarded(&TForm2::Panel3Click);
    Search = new TTvSearch(FindTv, FindState, FindResults, this);
    Search->LineToAsk = [this] {
        FillPortList();
        ComPortChange();
        return LineChosen();
    };
    Search->TypedPassword = [this] { return Password->text(); };
    Search->FoundAtPort = [this](int port) {
        ComPortChoice->setChecked(true);
        // It answered, so it is there, whatever the list said when it was made.
        ComPort->setItemText(port - 1, QStringLiteral("COM%1").arg(port));
        ComPort->setCurrentIndex(port - 1);
    };
    Search->KeepPanelsPort = [this](int port) { ComPort->setCurrentIndex(port - 1); };
    connect(ComPort, &QComboBox::currentIndexChanged, this, guarded(&TForm2::ComPortChange));
    connect(NetworkChoice, &QRadioButton::toggled, this, guarded(&TForm2::LineChoiceChange));
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored from minimised gets a spontaneous show event too; reading the file then
    // would throw away what the user has typed and chosen.
    if (event->spontaneous()) {
        return;
    }
    RunGuarded([this] { FormShow(); });
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->ignore();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TForm2::closeEvent(QCloseEvent* event) {
    // A close from the window manager (Alt+F4) is a cancel: nothing is written. On a first run
    // whose file cannot be written it is the way out, and the panel goes on with the defaults.
    if (event->spontaneous()) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm2::FormShow() {
    const QString path = SettingsPath();
    const QFileInfo file(path);
    Button1->setEnabled(true);
    if (!file.exists() || file.isDir()) {
        Button1->setEnabled(false);
    }

    Search->Clear();
    ComPort->clear();
    FillPortList();

    QString problem;
    const std::vector<SettingValue> values = ReadDialogSettings(path, &problem);
    const std::vector<SettingKey>& keys = DialogKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        const int number = values[i].number;
        switch (keys[i].place) {
        case Place::Port:
            ComPort->setCurrentIndex(number >= 1 && number <= ComPort->count() ? number - 1 : -1);
            // A first run whose default COM1 has no device, on a machine with one port that
            // has: that one is offered. The user still confirms it with OK.
            if (!file.exists() && number == 1 && ComPort->itemText(0) == u"-") {
                std::vector<int> present;
                for (int n = 1; n <= ComPort->count(); ++n) {
                    if (ComPort->itemText(n - 1) != u"-") {
                        present.push_back(n);
                    }
                }
                if (present.size() == 1) {
                    ComPort->setCurrentIndex(present.front() - 1);
                }
            }
            break;
        case Place::TimeOut:
            TimeOut->setCurrentIndex(number >= 0 && number < TimeOut->count() ? number : -1);
            break;
        case Place::FormColor:
            Panel1->SetColor(number);
            break;
        case Place::ManualColor:
            Panel2->SetColor(number);
            break;
        case Place::ResultColor:
            Panel3->SetColor(number);
            break;
        default:
            keyEdits_[i]->setText(values[i].text);
        }
    }
    (linesettings::NamesNetwork(Address->text()) ? NetworkChoice : ComPortChoice)->setChecked(true);
    Password->clear();
    PasswordNote->clear();
    PasswordNote->setToolTip(QString());
    storeProbed_ = false;
    LineChoiceChange();
    Page->setCurrentIndex(0);
    FocusFirstStop();
    ComPortChange();
    ReportSettingsProblem(problem);
}

void TForm2::FillPortList() {
    const std::string notice = portname::numberNewAdaptersNotice();
    if (!notice.empty()) {
        FindState->setText(QString::fromStdString(notice));
    }
    const int chosen = ComPort->currentIndex();
    for (int i = 1; i <= kPortCount; ++i) {
        const QString caption =
            portname::portExists(i) ? QStringLiteral("COM%1").arg(i) : QStringLiteral("-");
        if (ComPort->count() < i) {
            ComPort->addItem(caption);
        } else {
            ComPort->setItemText(i - 1, caption);
        }
    }
    ComPort->setCurrentIndex(chosen);
}

void TForm2::ComPortChange() {
    const int index = ComPort->currentIndex();
    if (index < 0) {
        ComPortInfo->clear();
        return;
    }
    const QString text = QString::fromStdString(portinfo::Describe(index + 1).text);
    ComPortInfo->setText(text);
    ComPortInfo->setToolTip(PlainToolTip(text));
}

void TForm2::LineChoiceChange() {
    const bool network = NetworkChoice->isChecked();
    ComPort->setEnabled(!network);
    ComPortInfo->setEnabled(!network);
    Address->setEnabled(network);
    User->setEnabled(network);
    Password->setEnabled(network);
    // The store is asked only for a network line: a COM port's user never meets it.
    if (network && !storeProbed_) {
        storeProbed_ = true;
        LinePassword::Probe([self = QPointer<TForm2>(this)](bool available, const QString& reason) {
            if (self && !available) {
                self->PasswordNote->setText(LinePassword::NoStoreNote());
                self->PasswordNote->setToolTip(PlainToolTip(reason));
            }
        });
    }
}

lineconfig::LineConfig TForm2::LineChosen() const {
    return linesettings::LineConfigFrom(NetworkChoice->isChecked(), ComPort->currentIndex() + 1,
                                        Address->text(), User->text(), TimeOut->currentIndex());
}

void TForm2::done(int result) {
    Search->End();
    QDialog::done(result);
}

void TForm2::OKClick() {
    const lineconfig::LineConfig chosen = LineChosen();
    const bool network = chosen.network;
    if (!network && ComPort->currentText() == QStringLiteral("-")) {
        ShowPortError(this);
        return;
    }
    if (network) {
        QString problem = chosen.addressError;
        if (problem.isEmpty()) {
            problem = initext::ValueProblem(chosen.addressText);
        }
        if (!problem.isEmpty()) {
            ShowAddressError(this, problem);
            Address->setFocus();
            return;
        }
        // The file and the store's key ("USER@ADDRESS") must name the same user.
        if (const QString userProblem = initext::ValueProblem(User->text());
            !userProblem.isEmpty()) {
            ShowUserError(this, userProblem);
            User->setFocus();
            return;
        }
    }
    const std::vector<SettingKey>& keys = DialogKeys();
    std::vector<SettingValue> values(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        switch (keys[i].place) {
        case Place::Port:
            values[i].number = ComPort->currentIndex() + 1;
            break;
        case Place::TimeOut:
            values[i].number = TimeOut->currentIndex();
            break;
        case Place::FormColor:
            values[i].number = Panel1->Color();
            break;
        case Place::ManualColor:
            values[i].number = Panel2->Color();
            break;
        case Place::ResultColor:
            values[i].number = Panel3->Color();
            break;
        case Place::Address:
            // The COM port chosen: no address, whatever the field still holds.
            values[i].text = chosen.addressText;
            break;
        default:
            values[i].text = keyEdits_[i]->text();
        }
    }
    // All or nothing: on failure the error is shown and the dialog stays open with the edits.
    try {
        WriteDialogSettings(SettingsPath(), values);
    } catch (const Exception& error) {
        if (Button1->isEnabled()) {
            throw;
        }
        // A first run, whose cancel is disabled: the user must learn the way out.
        throw Exception(error.Message(),
                        error.Detail() + " ウィンドウを閉じる (Alt+F4) と既定の設定で続けます.");
    }
    // An empty field keeps the password stored before. Where no store takes it, it is kept for
    // this run: the note on the tab has said so.
    if (network && !Password->text().isEmpty()) {
        LinePassword::Store(Address->text().trimmed(), User->text(), Password->text(),
                            [](bool, const QString&) {});
        Password->clear();
    }
    accept();
}

void TForm2::Button1Click() {
    reject();
}

void TForm2::ChooseColor(TPanel* panel) {
    // Preset to the colour last confirmed in it, not the clicked area's: the chooser remembers
    // for the run, so that one colour chosen can be given to a second area with a single OK.
    // Made on first use, then kept for the run (its custom colours too).
    if (Color == nullptr) {
        Color = Named(new QColorDialog(this), QStringLiteral("Color"));
    }
    Color->setCurrentColor(confirmedColor_);
    if (ExecuteColor(*Color) != QDialog::Accepted) {
        return;
    }
    confirmedColor_ = Color->currentColor();
    panel->SetColor(BgrFromColor(confirmedColor_));
}

void TForm2::Panel1Click() {
    ChooseColor(Panel1);
}

void TForm2::Panel2Click() {
    ChooseColor(Panel2);
}

void TForm2::Panel3Click() {
    ChooseColor(Panel3);
}

void TForm2::Button2Click() {
    Panel1->SetColor(kDefaultFormColor);
    Panel2->SetColor(kDefaultManualColor);
    Panel3->SetColor(kDefaultResultColor);
}
