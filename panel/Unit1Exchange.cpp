// The panel's part in the command exchange (exchange/CommandExchange.h): SendCommand, and what
// the panel does as an exchange starts and ends. The panel is greyed while exchanges run, the
// outcome goes to Result, and a value reply to "VOLM" or "POWR" moves the slider or sets
// PowerState; the power published beside it follows also a power command answered "OK". The
// exchange takes the port's receive event and its timers itself; what escapes them comes to the
// panel's error display.

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <utility>

#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "PanelKeys.h"
#include "Unit1.h"

void TForm1::ConnectExchange() {
    Exchange->ReportError = [](std::exception_ptr error) {
        RunGuarded([&error] { std::rethrow_exception(error); });
    };
    connect(PaintHoldTmr, &QTimer::timeout, this, GuardedBy(this)(&TForm1::ReleasePaint));
    connect(Exchange, &exchange::CommandExchange::ExchangeStarted, this, [this] {
        RunGuarded([this] {
            if (isEnabled()) {
                FocusBeforeExchange = focusWidget();
            }
            setEnabled(false);
            HoldPaint();
            ShowResult(QString());
        });
    });
    // Kept for the outcome: an "OK" to a power command tells what the set now is.
    connect(Exchange, &exchange::CommandExchange::ExchangeStarted, this,
            [this](const QString& /*code*/, const QString& parameter) {
                RunningParameter = parameter;
            });
    connect(Exchange, &exchange::CommandExchange::ExchangeEnded, this,
            [this](const exchange::Outcome& outcome) {
                ReleasePaint();
                // The next request starts even when showing an outcome fails, or its caller
                // would wait for ever: the exchange reports the failure after it has gone on.
                Exchange->Guarded([this, &outcome] { ShowOutcome(outcome); });
            });
    connect(Exchange, &exchange::CommandExchange::Idle, this, [this] {
        RunGuarded([this] {
            setEnabled(true);
            if (QWidget* focus = FocusBeforeExchange.data();
                focus != nullptr && focus->isEnabled()) {
                focus->setFocus(Qt::OtherFocusReason);
            }
            FocusBeforeExchange = nullptr;
        });
    });
}

void TForm1::SendCommand(const QString& code, const QString& parameter) {
    Exchange->SendCommand(code, parameter);
}

// Greying the panel repaints every key, about a millisecond of work. Done at once, it takes the
// processor from the transmit worker while the frame is on its way, and where the two share a core
// the frame waits for it. The panel refuses input from the start; only the paint waits a moment.
void TForm1::HoldPaint() {
    setUpdatesEnabled(false);
    PaintHoldTmr->start();
}

void TForm1::ReleasePaint() {
    PaintHoldTmr->stop();
    setUpdatesEnabled(true);
}

void TForm1::ShowOutcome(const exchange::Outcome& outcome) {
    // Painted at once: enabling the panel again repaints every key, and the result would
    // otherwise reach the screen only at the end of that.
    ShowResult(outcome.text, exchange::KindOf(outcome));
    Result->repaint();
    if (!outcome.judgement) {
        return;
    }
    if (outcome.judgement->kind == exchange::ReplyKind::Accepted) {
        ForgetTuning(outcome.code);
    }
    const bool volumeTaken = outcome.code == u"VOLM" && VolumeSends > 0 &&
                             outcome.judgement->kind == exchange::ReplyKind::Accepted;
    const bool firstReport = (outcome.judgement->volume || volumeTaken) && !VolumeReported;
    VolumeReported = VolumeReported || firstReport;
    if (outcome.judgement->volume) {
        // The slider holds the value within its range.
        if (ReturnVolumeQuery) {
            FollowReturnedVolume(*outcome.judgement->volume);
        } else {
            Volume->setValue(*outcome.judgement->volume);
        }
    }
    if (outcome.judgement->power) {
        PowerState = *outcome.judgement->power;
        PublishPower(*outcome.judgement->power);
    } else if (outcome.judgement->kind == exchange::ReplyKind::Accepted) {
        // The set did as it was told. PowerState stays as the last query found it: the power
        // key asks afresh before it switches.
        if (const std::optional<int> power =
                panelkeys::PowerCommanded(outcome.code, RunningParameter)) {
            PublishPower(*power);
        }
    }
    // Also when the value stays as the slider showed it.
    if (firstReport) {
        Q_EMIT StateChanged();
    }
}

void TForm1::PublishPower(int power) {
    if (PublishedPower == power) {
        return;
    }
    PublishedPower = power;
    Q_EMIT StateChanged();
}

void TForm1::AbandonExchanges() {
    ReleasePaint();
    Exchange->AbandonExchanges();
}
