/*
 * Answers a remote caller by forwarding to the panel's own methods; nothing is cached here, so an
 * answer is the panel's at the moment of the call. News goes the other way: the constructor ties
 * the panel's signals to those of PanelRemote, and an event filter on the panel tells when it
 * takes keys again.
 */
#include "Unit1Remote.h"

#include <QEvent>

#include <utility>

#include "Unit1.h"

Unit1Remote::Unit1Remote(TForm1& form) : PanelRemote(&form), form_(form) {
    form.installEventFilter(this);
    connect(&form, &TForm1::ResultChanged, this, &PanelRemote::ResultShown);
    connect(&form, &TForm1::ManualPanelFilled, this, &PanelRemote::ManualPanelFilled);
    connect(&form, &TForm1::StartupEnded, this, &PanelRemote::StartupEnded);
    connect(&form, &TForm1::StateChanged, this, &PanelRemote::Changed);
}

int Unit1Remote::PowerState() const {
    return form_.PublishedPowerState();
}

// -1 until the panel counts a volume as reported, and again after ForgetTheSet.
int Unit1Remote::Volume() const {
    return form_.CurrentVolume();
}

QString Unit1Remote::Band() const {
    return form_.CurrentBandKey();
}

QString Unit1Remote::Result() const {
    return form_.ResultText();
}

QString Unit1Remote::ResultKind() const {
    return exchange::ResultKindName(form_.ResultKind());
}

exchange::LineState Unit1Remote::Line() const {
    return form_.CurrentLine();
}

// The open failure while the line is Closed, the watch's held reason in the other states.
QString Unit1Remote::LineReason() const {
    return form_.LineReason();
}

QString Unit1Remote::LineName() const {
    return form_.LineName();
}

QString Unit1Remote::LostText() const {
    return form_.LineLostText();
}

PanelRemote::Tuned Unit1Remote::LastTuned() const {
    return form_.CurrentTuned();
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

QStringList Unit1Remote::ScriptableKeyNames() const {
    return TForm1::ScriptableKeyNames();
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

// Qt sends EnabledChange after the flag has changed, so isEnabled() tells a panel just enabled
// from one just disabled.
bool Unit1Remote::eventFilter(QObject* watched, QEvent* event) {
    // The panel is enabled again when its exchanges have ended.
    if (watched == &form_ && event->type() == QEvent::EnabledChange && form_.isEnabled()) {
        Q_EMIT KeysFree();
    }
    // False lets the panel handle the event itself; true would swallow it.
    return false;
}
