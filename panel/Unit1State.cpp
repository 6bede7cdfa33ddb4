// What the panel shows, as those outside the window read it (Unit1Remote): the widgets stay
// the panel's own.

#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include <iterator>

#include "SettingsKeys.h"
#include "Unit1.h"

int TForm1::CurrentVolume() const {
    return VolumeReported ? Volume->value() : -1;
}

QString TForm1::CurrentBandKey() const {
    // The band keys in the order of the band table; the band itself is read where the keys
    // read it.
    const QRadioButton* const keys[] = {Analog, Digital, BS, CS};
    static_assert(std::size(keys) == settingskeys::kBandCount);
    const int index = settingskeys::BandIndex(CurrentBand());
    return index < 0 ? QString() : keys[index]->objectName();
}

QString TForm1::ResultText() const {
    return Result->text();
}

exchange::LineState TForm1::CurrentLine() const {
    return Watch->State();
}

QString TForm1::LineReason() const {
    // A line held by a refusal, or awaited since its first open failed, says why too.
    if (Watch->State() != exchange::LineState::Closed) {
        return Watch->HeldReason();
    }
    return QString::fromStdString(Line->OpenFailure());
}

QString TForm1::LineName() const {
    return Line->Name();
}

void TForm1::ConnectStateChanged() {
    connect(Volume, &QSlider::valueChanged, this, &TForm1::StateChanged);
    connect(Watch, &exchange::LineWatch::StateChanged, this, &TForm1::StateChanged);
    connect(Watch, &exchange::LineWatch::OpenFailed, this, &TForm1::StateChanged);
    for (QRadioButton* button : {Analog, Digital, BS, CS}) {
        connect(button, &QRadioButton::toggled, this, &TForm1::StateChanged);
    }
}
