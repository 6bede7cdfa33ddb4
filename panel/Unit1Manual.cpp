// The manual panel: a command typed or picked by hand, sent now or at a set time of day; and the
// TV-guide key.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QTimer>

#include "ManualCommand.h"
#include "TvGuide.h"
#include "Unit1.h"

void TForm1::Button5Click() {
    const ManualCommand command = PrepareManualCommand(Apart->currentText(), Bpart->text());
    SendCommand(command.code, command.parameter);
}

void TForm1::TimeSenderClick() {
    const bool armed = TimeSender->isChecked();
    if (armed) {
        SendTmr->start();
    } else {
        SendTmr->stop();
    }
    TimePanel->setEnabled(!armed);
}

void TForm1::SendTmrTimer() {
    const QTime now = TimeOfDay();
    if (Hour->currentIndex() != now.hour() || Min->currentIndex() != now.minute() ||
        Sec->currentIndex() != now.second()) {
        return;
    }
    SendTmr->stop();
    // A failed send disarms as well, even one that throws: the set time has passed.
    try {
        Button5Click();
    } catch (...) {
        TimeSender->setChecked(false);
        throw;
    }
    TimeSender->setChecked(false);
}

void TForm1::Button2Click() {
    const TvGuideTarget target = CheckTvGuideAddress(TvGuideUrl);
    if (target.url) {
        if (!OpenTvGuide(*target.url)) {
            ShowResult(NoHandlerText());
        }
    } else if (!target.refusal.isEmpty()) {
        ShowResult(target.refusal);
    }
}
