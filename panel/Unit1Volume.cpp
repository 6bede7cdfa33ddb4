// The volume slider and the mute key. A change of the slider sends "VOLM" only after the slider
// has been still for a while, so that a drag ends in one command with its final value.

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include "Appearance.h"
#include "PanelKeys.h"
#include "Unit1.h"

void TForm1::VolumeChange() {
    SetCaption(VolumeVal, QString::number(Volume->value()));
    // The first change of a run is the television's own volume, learnt by the start-up query:
    // sending it back would be pointless.
    if (!VolumeArmed) {
        VolumeArmed = true;
        return;
    }
    VolumeDelayTmr->start();
}

void TForm1::VolumeDelayTmrTimer() {
    // Stopped first: the exchange below keeps the event loop running.
    VolumeDelayTmr->stop();
    const int position = Volume->value();
    SetCaption(VolumeVal, QString::number(position));
    SendCommand(QStringLiteral("VOLM"), panelkeys::VolumeParameter(position));
}

void TForm1::Button4Click() {
    FixedKey("Button4");
}
