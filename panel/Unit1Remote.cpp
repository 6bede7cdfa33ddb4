#include "Unit1Remote.h"

#include <QEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include <iterator>
#include <utility>

#include "SettingsKeys.h"
#include "Unit1.h"

Unit1Remote::Unit1Remote(TForm1& form) : PanelRemote(&form), form_(form) {
    form.installEventFilter(this);
    connect(&form, &TForm1::ResultChanged, this, &PanelRemote::ResultShown);
    connect(&form, &TForm1::ManualPanelFilled, this, &PanelRemote::ManualPanelFilled);
    connect(&form, &TForm1::StartupEnded, this, &PanelRemote::StartupEnded);
    connect(form.Volume, &QSlider::valueChanged, this, &PanelRemote::Changed);
    connect(form.Watch, &exchange::LineWatch::StateChanged, this, &PanelRemote::Changed);
    connect(form.Watch, &exchange::LineWatch::OpenFailed, this, &PanelRemote::Changed);
    for (QRadioButton* button : {form.Analog, form.Digital, form.BS, form.CS}) {
        connect(button, &QRadioButton::toggled, this, &PanelRemote::Changed);
    }
}

int Unit1Remote::PowerState() const {
    return form_.CurrentPowerState();
}

int Unit1Remote::Volume() const {
    return form_.Volume->value();
}

QString Unit1Remote::Band() const {
    // The band keys in the order of the band table; the band itself is the panel's to read.
    const QRadioButton* const keys[] = {form_.Analog, form_.Digital, form_.BS, form_.CS};
    static_assert(std::size(keys) == settingskeys::kBandCount);
    const int index = settingskeys::BandIndex(form_.CurrentBand());
    return index < 0 ? QString() : keys[index]->objectName();
}

QString Unit1Remote::Result() const {
    return form_.Result->text();
}

exchange::LineState Unit1Remote::Line() const {
    return form_.Watch->State();
}

QString Unit1Remote::LineReason() const {
    if (form_.Watch->State() != exchange::LineState::Closed) {
        return {};
    }
    return QString::fromStdString(form_.Line->OpenFailure());
}

QString Unit1Remote::LineName() const {
    return form_.Line->Name();
}

bool Unit1Remote::StartupHasEnded() const {
    return form_.StartupHasEnded();
}

bool Unit1Remote::TakesKeys() const {
    return form_.isEnabled();
}

bool Unit1Remote::ScriptableKey(QStringView name) const {
    return TForm1::ScriptableKey(name);
}

bool Unit1Remote::PressKey(const QString& name, std::exception_ptr* failure) {
    return form_.PressKey(name, failure);
}

void Unit1Remote::MoveVolume(int volume, std::function<void()> whenDone) {
    form_.MoveVolume(volume, std::move(whenDone));
}

void Unit1Remote::BringToFront() {
    form_.BringToFront();
}

bool Unit1Remote::eventFilter(QObject* watched, QEvent* event) {
    // The panel is enabled again when its exchanges have ended.
    if (watched == &form_ && event->type() == QEvent::EnabledChange && form_.isEnabled()) {
        Q_EMIT KeysFree();
    }
    return false;
}
