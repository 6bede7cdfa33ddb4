// The keys of the remote panel: power, inputs, functions, bands and channels. What a key sends is
// data (PanelKeys.h); the handlers here are thin entries that read it. The table of keys says
// which a click, a tray item or a script may press.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <utility>

#include "CaptionFit.h"
#include "ErrorDisplay.h"
#include "PanelKeys.h"
#include "PanelSettings.h"
#include "Unit1.h"

namespace {

using Handler = void (TForm1::*)();

} // namespace

struct TForm1::KeyEntry {
    // A band runs when its button becomes the checked one, not on every click.
    enum Kind { Click, Band };
    // Scripts may press the remote's own keys. The manual send has the bus's Send; the TV-guide
    // key opens a window, which a script has no business doing.
    enum Reach { Scripted, PanelOnly };

    const char* name;
    Handler handler;
    Kind kind;
    Reach reach;
};

std::span<const TForm1::KeyEntry> TForm1::Keys() {
    // Every key that a click, a tray item or a script may press, by the name of its control.
    // The volume slider is no key; the settings and exit keys belong to the shell.
    using K = KeyEntry;
    static const KeyEntry keys[] = {
        {"Power", &TForm1::PowerClick, K::Click, K::Scripted},
        {"ModeTV", &TForm1::ModeTVClick, K::Click, K::Scripted},
        {"ModeIN1", &TForm1::ModeIN1Click, K::Click, K::Scripted},
        {"ModeIN2", &TForm1::ModeIN2Click, K::Click, K::Scripted},
        {"ModeIN3", &TForm1::ModeIN3Click, K::Click, K::Scripted},
        {"ModeIN4", &TForm1::ModeIN4Click, K::Click, K::Scripted},
        {"ModeIN5", &TForm1::ModeIN5Click, K::Click, K::Scripted},
        {"ModeIN6", &TForm1::ModeIN6Click, K::Click, K::Scripted},
        {"ModeIN7", &TForm1::ModeIN7Click, K::Click, K::Scripted},
        {"Button1", &TForm1::Button1Click, K::Click, K::Scripted},
        {"Button3", &TForm1::Button3Click, K::Click, K::Scripted},
        {"Button7", &TForm1::Button7Click, K::Click, K::Scripted},
        {"Button8", &TForm1::Button8Click, K::Click, K::Scripted},
        {"Button9", &TForm1::Button9Click, K::Click, K::Scripted},
        {"Button10", &TForm1::Button10Click, K::Click, K::Scripted},
        {"Button4", &TForm1::Button4Click, K::Click, K::Scripted},
        {"Button11", &TForm1::Button11Click, K::Click, K::Scripted},
        {"Button12", &TForm1::Button12Click, K::Click, K::Scripted},
        {"CH1", &TForm1::CH1Click, K::Click, K::Scripted},
        {"CH2", &TForm1::CH2Click, K::Click, K::Scripted},
        {"CH3", &TForm1::CH3Click, K::Click, K::Scripted},
        {"CH4", &TForm1::CH4Click, K::Click, K::Scripted},
        {"CH5", &TForm1::CH5Click, K::Click, K::Scripted},
        {"CH6", &TForm1::CH6Click, K::Click, K::Scripted},
        {"CH7", &TForm1::CH7Click, K::Click, K::Scripted},
        {"CH8", &TForm1::CH8Click, K::Click, K::Scripted},
        {"CH9", &TForm1::CH9Click, K::Click, K::Scripted},
        {"CH10", &TForm1::CH10Click, K::Click, K::Scripted},
        {"CH11", &TForm1::CH11Click, K::Click, K::Scripted},
        {"CH12", &TForm1::CH12Click, K::Click, K::Scripted},
        {"Analog", &TForm1::AnalogClick, K::Band, K::Scripted},
        {"Digital", &TForm1::DigitalClick, K::Band, K::Scripted},
        {"BS", &TForm1::BSClick, K::Band, K::Scripted},
        {"CS", &TForm1::CSClick, K::Band, K::Scripted},
        {"Button5", &TForm1::Button5Click, K::Click, K::PanelOnly},
        {"Button2", &TForm1::Button2Click, K::Click, K::PanelOnly},
    };
    return keys;
}

const TForm1::KeyEntry* TForm1::FindKey(QStringView name) {
    // A script's "power" is the Power key: no two keys differ in case alone.
    for (const KeyEntry& key : Keys()) {
        if (name.compare(QLatin1StringView(key.name), Qt::CaseInsensitive) == 0) {
            return &key;
        }
    }
    return nullptr;
}

QStringList TForm1::ScriptableKeyNames() {
    QStringList names;
    for (const KeyEntry& key : Keys()) {
        if (key.reach == KeyEntry::Scripted) {
            names.append(QString::fromLatin1(key.name));
        }
    }
    return names;
}

bool TForm1::ScriptableKey(QStringView name) {
    const KeyEntry* key = FindKey(panelkeys::KeyControlName(name.toString()));
    return key != nullptr && key->reach == KeyEntry::Scripted;
}

void TForm1::RunKey(const KeyEntry& key) {
    // Only the key that PressKey runs hands its failure back: a tray item run during its wait
    // shows its own.
    std::exception_ptr* failure = std::exchange(PressFailure, nullptr);
    if (failure == nullptr) {
        RunGuarded([this, handler = key.handler] { (this->*handler)(); });
        return;
    }
    try {
        (this->*key.handler)();
    } catch (...) {
        *failure = std::current_exception();
    }
}

void TForm1::ConnectKeys() {
    const auto guarded = GuardedBy(this);
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        const KeyEntry* key = FindKey(button->objectName());
        if (key == nullptr) {
            continue;
        }
        if (key->kind == KeyEntry::Band) {
            connect(button, &QAbstractButton::toggled, this, [this, key](bool checked) {
                if (checked) {
                    RunKey(*key);
                }
            });
        } else {
            connect(button, &QAbstractButton::clicked, this, [this, key] { RunKey(*key); });
        }
    }
    // A change of value comes with every step of a drag, every arrow or page key and every
    // different value the exchange sets; the release that ends a drag counts as a change too,
    // even when it leaves the value as it was.
    connect(Volume, &QSlider::valueChanged, this, guarded(&TForm1::VolumeChange));
    connect(Volume, &QSlider::sliderReleased, this, guarded(&TForm1::VolumeChange));
    connect(Volume, &QSlider::actionTriggered, this,
            [this](int action) { RunGuarded([this, action] { VolumeScrolled(action); }); });
    connect(Volume, &QSlider::sliderMoved, this, guarded(&TForm1::ShowVolumeTip));
    connect(VolumeDelayTmr, &QTimer::timeout, this, guarded(&TForm1::VolumeDelayTmrTimer));
    // Runs on every change of the tick, the timed send's own included.
    connect(TimeSender, &QCheckBox::toggled, this, guarded(&TForm1::TimeSenderClick));
    connect(SendTmr, &QTimer::timeout, this, guarded(&TForm1::SendTmrTimer));
    // Enter in the parameter edit sends, as the send key does.
    connect(Bpart, &QLineEdit::returnPressed, this, guarded(&TForm1::Button5Click));
    ConnectShortcuts();
    ConnectBands();
}

void TForm1::ConnectShortcuts() {
    QHash<QWidget*, QStringList> named;
    for (const panelkeys::Shortcut& row : panelkeys::kShortcuts) {
        auto* control = findChild<QWidget*>(QLatin1StringView(row.control));
        if (control == nullptr) {
            throw std::logic_error(std::string("no control for a shortcut: ") + row.control);
        }
        for (const char* key : {row.key, row.alternative}) {
            if (key == nullptr) {
                continue;
            }
            named[control].append(QString::fromLatin1(key));
            auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key)), this);
            shortcut->setContext(Qt::WindowShortcut);
            shortcut->setAutoRepeat(row.action != panelkeys::Shortcut::Click);
            Shortcuts.push_back(shortcut);
            connect(shortcut, &QShortcut::activated, this, [this, control, action = row.action] {
                // A greyed panel takes no click, and no key either.
                if (!isEnabled()) {
                    return;
                }
                switch (action) {
                case panelkeys::Shortcut::Click:
                    // What a click does, through the key's own signal and guard.
                    static_cast<QAbstractButton*>(control)->click();
                    break;
                case panelkeys::Shortcut::VolumeUp:
                    Volume->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                    break;
                case panelkeys::Shortcut::VolumeDown:
                    Volume->triggerAction(QAbstractSlider::SliderSingleStepSub);
                    break;
                }
            });
        }
    }
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        SetShortcutTip(it.key(),
                       QStringLiteral("ショートカット: ") + it.value().join(QStringLiteral(" / ")));
    }
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FollowFocus(now); });
}

panelkeys::FocusKind TForm1::FocusKindOf(QWidget* focus) const {
    using panelkeys::FocusKind;
    if (focus == nullptr) {
        return FocusKind::Other;
    }
    if (focus == Apart || Apart->isAncestorOf(focus) || focus == Bpart ||
        TimePanel->isAncestorOf(focus)) {
        return FocusKind::Typing;
    }
    if (focus == Volume) {
        return FocusKind::Slider;
    }
    if (focus->parentWidget() == GroupBox1) {
        return FocusKind::Band;
    }
    return FocusKind::Other;
}

void TForm1::FollowFocus(QWidget* now) {
    // A shortcut gives way where the focused control uses its key: Up moves among the bands on a
    // band, Page Up steps the slider on the slider, digits go into the edit being typed in.
    const panelkeys::FocusKind kind = FocusKindOf(now);
    for (QShortcut* shortcut : Shortcuts) {
        const QKeySequence key = shortcut->key();
        shortcut->setEnabled(key.count() != 1 || !panelkeys::ControlOwnsKey(kind, key[0]));
    }
}

void TForm1::ConnectBands() {
    for (QRadioButton* band : {Analog, Digital, BS, CS}) {
        band->installEventFilter(this);
        connect(band, &QAbstractButton::toggled, this, &TForm1::FollowBandStop);
    }
    FollowBandStop();
}

void TForm1::FollowBandStop() {
    // The group is one stop of Tab, on the chosen band, as a radio group is on the design's
    // platform: Tab and Space there then leave the band as it is. A click still reaches any.
    for (QRadioButton* band : {Analog, Digital, BS, CS}) {
        band->setFocusPolicy(band->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || watched->parent() != GroupBox1) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    // Each arrow chooses the band before or after, round from the last to the first: Qt's own
    // handling moves only left and right and stops at the ends.
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return false;
    }
    const std::array<QRadioButton*, 4> bands = {Analog, Digital, BS, CS};
    const auto at = std::find(bands.begin(), bands.end(), watched);
    if (at == bands.end()) {
        return false;
    }
    const int n = int(bands.size());
    QRadioButton* next = bands[std::size_t(((at - bands.begin()) + step + n) % n)];
    next->setFocus(Qt::OtherFocusReason);
    // What a click on it does: the band is chosen and its handler runs.
    next->click();
    return true;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused key as Space does; the keys are no dialog's default buttons.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
            button != nullptr && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool TForm1::PressKey(const QString& keyName, std::exception_ptr* failure) {
    const QString name = panelkeys::KeyControlName(keyName);
    const KeyEntry* key = FindKey(name);
    if (key == nullptr) {
        return false;
    }
    // A band's handler runs from its toggled signal, so the slot is handed over through a member.
    struct Clear {
        std::exception_ptr*& slot;
        ~Clear() { slot = nullptr; }
    } clear{PressFailure};
    PressFailure = failure;
    if (key->kind == KeyEntry::Band) {
        auto* button = findChild<QRadioButton*>(name);
        if (!button->isChecked()) {
            // Checking it runs its handler, as a click on it would.
            button->setChecked(true);
            return true;
        }
    }
    RunKey(*key);
    return true;
}

void TForm1::FillManualPanel(const char* code, const QString& parameter) {
    Apart->setCurrentIndex(panelkeys::CommandListItem(code));
    Bpart->setText(parameter);
    Q_EMIT ManualPanelFilled();
}

void TForm1::FixedKey(const char* name) {
    const panelkeys::KeyCommand* key = panelkeys::FindFixedKey(QLatin1StringView(name));
    if (key == nullptr) {
        throw std::logic_error(std::string("no such key: ") + name);
    }
    if (BtnSel->isChecked()) {
        FillManualPanel(key->code, QString::fromLatin1(key->bpart));
        return;
    }
    SendCommand(QString::fromLatin1(key->code), QString::fromLatin1(key->parameter));
    FollowTuning(QString::fromLatin1(name), QString::fromLatin1(key->code));
    // Whatever the outcome of the input command: the volume may have changed with the input.
    // A script that pressed the key learns how its own command went, not the query's.
    if (key->queriesVolume) {
        Exchange->SendFollowUp(QStringLiteral("VOLM"), QStringLiteral("?"));
    }
}

void TForm1::PowerClick() {
    // The query runs in both modes: the key must know which way to switch.
    SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    const QString parameter = panelkeys::PowerParameter(PowerState);
    if (BtnSel->isChecked()) {
        FillManualPanel(panelkeys::kPowerCode, parameter);
        return;
    }
    SendCommand(QStringLiteral("POWR"), parameter);
}

void TForm1::Button10Click() {
    const QString parameter = panelkeys::OffTimerParameter(OffTimerStep);
    if (BtnSel->isChecked()) {
        FillManualPanel(panelkeys::kOffTimerCode, parameter);
        return;
    }
    SendCommand(QStringLiteral("OFTM"), parameter);
    // The step follows what was sent, not what the television answered.
    OffTimerStep = panelkeys::NextOffTimerStep(OffTimerStep);
}

void TForm1::ChannelKey(int n) {
    const QString number = ChannelNumbers.at(static_cast<std::size_t>(n - 1));
    if (number.isEmpty()) {
        ShowResult(QStringLiteral("チャンネル番号未定義です."));
        return;
    }
    // The number comes from a file that anyone may have written: it goes nowhere unchecked, not
    // even into the manual panel, whose send would take it as it stands.
    if (const QString problem = panelkeys::ChannelNumberProblem(number); !problem.isEmpty()) {
        ShowResult(problem);
        return;
    }
    const panelkeys::Band band = panelkeys::BandFor(CurrentBand());
    if (BtnSel->isChecked()) {
        // The first key has always left the result area as it was.
        if (n != 1) {
            ShowResult(QString());
        }
        FillManualPanel(band.code, number);
        return;
    }
    SendCommand(QString::fromLatin1(band.code), number);
    FollowTuning(QStringLiteral("CH%1").arg(n), QString::fromLatin1(band.code));
}

void TForm1::BandChosen(QAction* item) {
    LoadSettings();
    item->setChecked(true);
}

void TForm1::ModeTVClick() {
    FixedKey("ModeTV");
}
void TForm1::ModeIN1Click() {
    FixedKey("ModeIN1");
}
void TForm1::ModeIN2Click() {
    FixedKey("ModeIN2");
}
void TForm1::ModeIN3Click() {
    FixedKey("ModeIN3");
}
void TForm1::ModeIN4Click() {
    FixedKey("ModeIN4");
}
void TForm1::ModeIN5Click() {
    FixedKey("ModeIN5");
}
void TForm1::ModeIN6Click() {
    FixedKey("ModeIN6");
}
void TForm1::ModeIN7Click() {
    FixedKey("ModeIN7");
}
void TForm1::Button1Click() {
    FixedKey("Button1");
}
void TForm1::Button3Click() {
    FixedKey("Button3");
}
void TForm1::Button7Click() {
    FixedKey("Button7");
}
void TForm1::Button8Click() {
    FixedKey("Button8");
}
void TForm1::Button9Click() {
    FixedKey("Button9");
}
void TForm1::Button11Click() {
    FixedKey("Button11");
}
void TForm1::Button12Click() {
    FixedKey("Button12");
}

void TForm1::AnalogClick() {
    BandChosen(PAnalog);
}
void TForm1::DigitalClick() {
    BandChosen(PDigital);
}
void TForm1::BSClick() {
    BandChosen(PBS);
}
void TForm1::CSClick() {
    BandChosen(PCS);
}

void TForm1::CH1Click() {
    ChannelKey(1);
}
void TForm1::CH2Click() {
    ChannelKey(2);
}
void TForm1::CH3Click() {
    ChannelKey(3);
}
void TForm1::CH4Click() {
    ChannelKey(4);
}
void TForm1::CH5Click() {
    ChannelKey(5);
}
void TForm1::CH6Click() {
    ChannelKey(6);
}
void TForm1::CH7Click() {
    ChannelKey(7);
}
void TForm1::CH8Click() {
    ChannelKey(8);
}
void TForm1::CH9Click() {
    ChannelKey(9);
}
void TForm1::CH10Click() {
    ChannelKey(10);
}
void TForm1::CH11Click() {
    ChannelKey(11);
}
void TForm1::CH12Click() {
    ChannelKey(12);
}
