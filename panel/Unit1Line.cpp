// The panel's part in a line that goes away and comes back (exchange/LineWatch.h). On a loss the
// running exchange ends at once, the port is closed, and Result and the tray's tool tip say so;
// no message box, since the user may be away and one per loss would pile up. While the line is
// lost each exchange first tries the port once and ends at once when it is still missing. When
// the line is back the start-up queries run again.

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>

#include "Appearance.h"
#include "ErrorDisplay.h"
#include "Unit1.h"

void TForm1::ConnectLineWatch() {
    Comm->OnLineLost = [this](TCustomCommX*) {
        // Reported from inside the component's receive call or its notification: the port is
        // closed once that has returned. The settings key may have opened another port by then,
        // whose line is not the one lost.
        QMetaObject::invokeMethod(
            this,
            [this, opens = Watch->Opens()] {
                RunGuarded([this, opens] {
                    if (Watch->Opens() == opens) {
                        LineLost();
                    }
                });
            },
            Qt::QueuedConnection);
    };
    connect(Watch->RetryTmr, &QTimer::timeout, this,
            [this] { RunGuarded([this] { Watch->TryNow(); }); });
    connect(Watch, &exchange::LineWatch::Reconnected, this,
            [this] { RunGuarded([this] { LineBack(); }); });
    // The tool tip says so for as long as the line is lost, whatever ends the loss.
    connect(Watch, &exchange::LineWatch::StateChanged, this, [this](exchange::LineState state) {
        RunGuarded([this, state] {
            TrayIcon1->setToolTip(state == exchange::LineState::Lost ? Watch->LostText()
                                                                     : ApplicationTitle());
        });
    });
    Exchange->LineCheck = [this]() -> std::optional<QString> {
        if (Watch->State() != exchange::LineState::Lost || Watch->TryNow()) {
            return std::nullopt;
        }
        return Watch->LostText();
    };
}

void TForm1::LineLost() {
    Watch->LineLost();
    if (Watch->State() != exchange::LineState::Lost) {
        return;
    }
    const QString text = Watch->LostText();
    Exchange->FailRunning(text);
    ShowResult(text);
}

void TForm1::LineBack() {
    ShowResult(Watch->ReconnectedText());
    // As at start-up, the volume the query learns is the television's own and is not sent back.
    // Armed again once the query has ended: the slider most often holds that volume already,
    // and then no change comes to use up the disarming, which would swallow the user's next move.
    VolumeArmed = false;
    Exchange->QueueCommand(QStringLiteral("POWR"), QStringLiteral("?"),
                           [](const std::optional<QString>&) {});
    Exchange->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"),
                           [this](const std::optional<QString>&) { VolumeArmed = true; });
}
