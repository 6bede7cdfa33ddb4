// What the panel shows, as those outside the window read it (Unit1Remote): the widgets stay
// the panel's own.

#include <QAbstractButton>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include <iterator>
#include <optional>

#include "CommandExchange.h"
#include "LineChoice.h"
#include "PanelKeys.h"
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

QString TForm1::LineLostText() const {
    return Watch->LostText();
}

namespace {

bool IsBandCode(const QString& code) {
    for (const settingskeys::BandName& band : settingskeys::kBands) {
        if (code == QLatin1StringView(panelkeys::BandFor(QChar(band.letter)).code)) {
            return true;
        }
    }
    return false;
}

bool IsInputCode(const QString& code) {
    return code == u"ITVD" || code == u"IAVD";
}

// The commands after which the set shows another channel or input.
bool Tunes(const QString& code) {
    return IsBandCode(code) || IsInputCode(code) || code == u"ITGD" || code == u"CHUP" ||
           code == u"CHDW";
}

bool Accepted(const std::optional<exchange::Outcome>& outcome) {
    return outcome && outcome->judgement &&
           outcome->judgement->kind == exchange::ReplyKind::Accepted;
}

} // namespace

void TForm1::ForgetTuning(const QString& code) {
    if (LastTune.key.isEmpty() || !Tunes(code)) {
        return;
    }
    LastTune = {};
    Q_EMIT StateChanged();
}

void TForm1::FollowTuning(const QString& key, const QString& code) {
    // Only a key that names what the set shows: a channel key or one input; the last command's
    // outcome is this key's own, SendCommand having just returned.
    if (!IsBandCode(code) && !IsInputCode(code)) {
        return;
    }
    const std::optional<exchange::Outcome>& last = Exchange->LastResult();
    if (!Accepted(last) || last->code != code) {
        return;
    }
    const auto* button = findChild<QAbstractButton*>(key);
    PanelRemote::Tuned now{key, QString(), button ? button->text() : QString(), QString()};
    if (IsBandCode(code)) {
        now.band = CurrentBandKey();
        if (const int index = settingskeys::BandIndex(CurrentBand()); index >= 0) {
            now.bandCaption = QString::fromUtf16(settingskeys::kBands[index].caption);
        }
    }
    if (now != LastTune) {
        LastTune = now;
        Q_EMIT StateChanged();
    }
}

void TForm1::ConnectStateChanged() {
    connect(Volume, &QSlider::valueChanged, this, &TForm1::StateChanged);
    connect(Watch, &exchange::LineWatch::StateChanged, this, &TForm1::StateChanged);
    connect(Watch, &exchange::LineWatch::OpenFailed, this, &TForm1::StateChanged);
    for (QRadioButton* button : {Analog, Digital, BS, CS}) {
        connect(button, &QRadioButton::toggled, this, &TForm1::StateChanged);
    }
}
