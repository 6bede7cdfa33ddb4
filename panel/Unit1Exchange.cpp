// The panel's part in the command exchange (exchange/CommandExchange.h): SendCommand, the
// receive handler and the reply timers' handlers as entries into the exchange, and what the panel
// does as an exchange starts and ends. The panel is greyed while exchanges run, the outcome goes
// to Result, and a value reply to "VOLM" or "POWR" moves the slider or sets PowerState.

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <utility>

#include "ErrorDisplay.h"
#include "Unit1.h"

void TForm1::ConnectExchange() {
    auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(Exchange->RxStartTmr, &QTimer::timeout, this, guarded(&TForm1::RxStartTmrTimer));
    connect(Exchange->RxEndTmr, &QTimer::timeout, this, guarded(&TForm1::RxEndTmrTimer));
    connect(PaintHoldTmr, &QTimer::timeout, this, guarded(&TForm1::ReleasePaint));
    Comm->OnReceive = [this](TCustomCommX* sender, int receiveSize) {
        RunGuarded([this, sender, receiveSize] { CommReceive(sender, receiveSize); });
    };
    connect(Exchange, &exchange::CommandExchange::ExchangeStarted, this, [this] {
        RunGuarded([this] {
            setEnabled(false);
            HoldPaint();
            ShowResult(QString());
        });
    });
    connect(Exchange, &exchange::CommandExchange::ExchangeEnded, this,
            [this](const exchange::Outcome& outcome) {
                ReleasePaint();
                if (HeldError == nullptr) {
                    RunGuarded([this, &outcome] { ShowOutcome(outcome); });
                    return;
                }
                try {
                    ShowOutcome(outcome);
                } catch (...) {
                    if (!*HeldError) {
                        *HeldError = std::current_exception();
                    }
                }
            });
    connect(Exchange, &exchange::CommandExchange::Idle, this,
            [this] { RunGuarded([this] { setEnabled(true); }); });
}

// The next request starts even when showing an outcome fails, or its caller would wait for ever:
// what the panel's part threw is held while the exchange goes on, and thrown here after it, to the
// handler's error display.
void TForm1::InExchange(const std::function<void()>& step) {
    std::exception_ptr held;
    struct Restore {
        std::exception_ptr*& slot;
        std::exception_ptr* outer;
        ~Restore() { slot = outer; }
    } restore{HeldError, std::exchange(HeldError, &held)};
    step();
    if (held) {
        std::rethrow_exception(held);
    }
}

void TForm1::SendCommand(const QString& code, const QString& parameter) {
    Exchange->SendCommand(code, parameter);
}

void TForm1::CommReceive(TCustomCommX* Sender, int ReceiveSize) {
    InExchange([this, Sender, ReceiveSize] { Exchange->CommReceive(Sender, ReceiveSize); });
}

void TForm1::RxStartTmrTimer() {
    InExchange([this] { Exchange->RxStartTmrTimer(); });
}

void TForm1::RxEndTmrTimer() {
    InExchange([this] { Exchange->RxEndTmrTimer(); });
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
    ShowResult(outcome.text);
    Result->repaint();
    if (!outcome.judgement) {
        return;
    }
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
    }
}

void TForm1::AbandonExchanges() {
    ReleasePaint();
    Exchange->AbandonExchanges();
}
