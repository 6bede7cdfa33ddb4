// The keys of the remote panel: power, inputs, functions, bands and channels. What a key sends is
// data (PanelKeys.h); the handlers here are thin entries that read it.

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <stdexcept>

#include "ErrorDisplay.h"
#include "PanelKeys.h"
#include "PanelSettings.h"
#include "Unit1.h"

namespace {

using Handler = void (TForm1::*)();

struct KeyEntry {
    const char* name;
    Handler handler;
};

template <std::size_t N> Handler Find(const KeyEntry (&table)[N], QStringView name) {
    for (const KeyEntry& key : table) {
        if (name == QLatin1StringView(key.name)) {
            return key.handler;
        }
    }
    return nullptr;
}

} // namespace

TForm1::KeyHandler TForm1::FindKeyHandler(QStringView name) {
    // Every key that a click, a tray item or a script may press, by the name of its control.
    // The volume slider is no key; the settings and exit keys belong to the shell.
    static const KeyEntry keys[] = {
        {"Power", &TForm1::PowerClick},       {"ModeTV", &TForm1::ModeTVClick},
        {"ModeIN1", &TForm1::ModeIN1Click},   {"ModeIN2", &TForm1::ModeIN2Click},
        {"ModeIN3", &TForm1::ModeIN3Click},   {"ModeIN4", &TForm1::ModeIN4Click},
        {"ModeIN5", &TForm1::ModeIN5Click},   {"ModeIN6", &TForm1::ModeIN6Click},
        {"ModeIN7", &TForm1::ModeIN7Click},   {"Button1", &TForm1::Button1Click},
        {"Button3", &TForm1::Button3Click},   {"Button7", &TForm1::Button7Click},
        {"Button8", &TForm1::Button8Click},   {"Button9", &TForm1::Button9Click},
        {"Button10", &TForm1::Button10Click}, {"Button4", &TForm1::Button4Click},
        {"Button11", &TForm1::Button11Click}, {"Button12", &TForm1::Button12Click},
        {"CH1", &TForm1::CH1Click},           {"CH2", &TForm1::CH2Click},
        {"CH3", &TForm1::CH3Click},           {"CH4", &TForm1::CH4Click},
        {"CH5", &TForm1::CH5Click},           {"CH6", &TForm1::CH6Click},
        {"CH7", &TForm1::CH7Click},           {"CH8", &TForm1::CH8Click},
        {"CH9", &TForm1::CH9Click},           {"CH10", &TForm1::CH10Click},
        {"CH11", &TForm1::CH11Click},         {"CH12", &TForm1::CH12Click},
        {"Button5", &TForm1::Button5Click},   {"Button2", &TForm1::Button2Click},
    };
    return Find(keys, name);
}

TForm1::KeyHandler TForm1::FindBandHandler(QStringView name) {
    static const KeyEntry bands[] = {
        {"Analog", &TForm1::AnalogClick},
        {"Digital", &TForm1::DigitalClick},
        {"BS", &TForm1::BSClick},
        {"CS", &TForm1::CSClick},
    };
    return Find(bands, name);
}

void TForm1::ConnectKeys() {
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        const QString name = button->objectName();
        if (KeyHandler band = FindBandHandler(name)) {
            // A band runs when its button becomes the checked one, not on every click.
            connect(button, &QAbstractButton::toggled, this, [this, band](bool checked) {
                if (checked) {
                    RunGuarded([this, band] { (this->*band)(); });
                }
            });
        } else if (KeyHandler key = FindKeyHandler(name)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, key] { RunGuarded([this, key] { (this->*key)(); }); });
        }
    }
    auto guarded = [this](Handler handler) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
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
}

bool TForm1::PressKey(const QString& name) {
    if (KeyHandler band = FindBandHandler(name)) {
        auto* button = findChild<QRadioButton*>(name);
        if (button->isChecked()) {
            RunGuarded([this, band] { (this->*band)(); });
        } else {
            // Checking it runs its handler, as a click on it would.
            button->setChecked(true);
        }
        return true;
    }
    if (KeyHandler key = FindKeyHandler(name)) {
        RunGuarded([this, key] { (this->*key)(); });
        return true;
    }
    return false;
}

void TForm1::FillManualPanel(int apartIndex, const QString& parameter) {
    Apart->setCurrentIndex(apartIndex);
    Bpart->setText(parameter);
}

void TForm1::FixedKey(const char* name) {
    const panelkeys::KeyCommand* key = panelkeys::FindFixedKey(QLatin1StringView(name));
    if (key == nullptr) {
        throw std::logic_error(std::string("no such key: ") + name);
    }
    if (BtnSel->isChecked()) {
        FillManualPanel(key->apartIndex, QString::fromLatin1(key->bpart));
        return;
    }
    SendCommand(QString::fromLatin1(key->code), QString::fromLatin1(key->parameter));
    // Whatever the outcome of the input command: the volume may have changed with the input.
    if (key->queriesVolume) {
        SendCommand(QStringLiteral("VOLM"), QStringLiteral("?"));
    }
}

void TForm1::PowerClick() {
    // The query runs in both modes: the key must know which way to switch.
    SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    const QString parameter = panelkeys::PowerParameter(PowerState);
    if (BtnSel->isChecked()) {
        FillManualPanel(panelkeys::kPowerApartIndex, parameter);
        return;
    }
    SendCommand(QStringLiteral("POWR"), parameter);
}

void TForm1::Button10Click() {
    const QString parameter = panelkeys::OffTimerParameter(OffTimerStep);
    if (BtnSel->isChecked()) {
        FillManualPanel(panelkeys::kOffTimerApartIndex, parameter);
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
    const panelkeys::Band& band = panelkeys::BandFor(panelsettings::BandLetter(
        Analog->isChecked(), Digital->isChecked(), BS->isChecked(), CS->isChecked()));
    if (BtnSel->isChecked()) {
        // The first key has always left the result area as it was.
        if (n != 1) {
            ShowResult(QString());
        }
        FillManualPanel(band.apartIndex, number);
        return;
    }
    SendCommand(QString::fromLatin1(band.code), number);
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
