// The volume slider and the mute key. A change of the slider sends "VOLM" only after the slider
// has been still for a while, so that a drag ends in one command with its final value.

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "Appearance.h"
#include "ErrorDisplay.h"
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

// The design's slider reports the end of every scroll as one more change, also when the scroll
// left the position as it was; Qt's reports only the change of value. Without it, the first key
// press of a run whose start-up query brought no volume would only arm, and a step past either
// end would send nothing where the design sends the same value again. A drag ends with its
// release instead.
void TForm1::VolumeScrolled(int action) {
    if (action == QAbstractSlider::SliderNoAction || Volume->isSliderDown()) {
        return;
    }
    // Queued: the signal comes before the action's own change of value.
    QMetaObject::invokeMethod(
        this, [this] { RunGuarded([this] { VolumeChange(); }); }, Qt::QueuedConnection);
}

void TForm1::VolumeDelayTmrTimer() {
    // Stopped first: the exchange below keeps the event loop running.
    VolumeDelayTmr->stop();
    // Taken now: a move made during the exchange below waits for its own command. Told also
    // when the command fails, or its callers would wait for ever.
    struct Tell {
        std::vector<std::function<void()>> waiters;
        ~Tell() {
            for (const auto& waiter : waiters) {
                waiter();
            }
        }
    } tell{std::exchange(VolumeWaiters, {})};
    const int position = Volume->value();
    SetCaption(VolumeVal, QString::number(position));
    // Counted until its exchange has ended: a line's return meanwhile must not take the slider
    // back to the television's older volume.
    struct Sending {
        int& count;
        explicit Sending(int& c) : count(c) { ++count; }
        ~Sending() { --count; }
    } sending{VolumeSends};
    SendCommand(QStringLiteral("VOLM"), panelkeys::VolumeParameter(position));
}

void TForm1::MoveVolume(int volume, std::function<void()> whenDone) {
    Volume->setValue(std::clamp(volume, Volume->minimum(), Volume->maximum()));
    if (!VolumeDelayTmr->isActive()) {
        if (whenDone) {
            whenDone();
        }
        return;
    }
    if (whenDone) {
        VolumeWaiters.push_back(std::move(whenDone));
    }
}

void TForm1::Button4Click() {
    FixedKey("Button4");
}

void TForm1::ShowVolumeTip() {
    // Beside the handle, to its right, so that the finger on the mouse does not hide it.
    QStyleOptionSlider option;
    option.initFrom(Volume);
    option.orientation = Volume->orientation();
    option.minimum = Volume->minimum();
    option.maximum = Volume->maximum();
    option.sliderPosition = Volume->sliderPosition();
    option.sliderValue = Volume->value();
    const QRect handle = Volume->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, Volume);
    QToolTip::showText(Volume->mapToGlobal(QPoint(handle.right() + 1, handle.top())),
                       QString::number(Volume->sliderPosition()), Volume);
}
