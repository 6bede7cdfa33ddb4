// The panel's part in a line that goes away and comes back (exchange/LineWatch.h), and its choice
// of line: the network address of the settings, or else COMn. On a loss the
// running exchange ends at once, the line is closed, and Result and the tray's tool tip say so;
// no message box, since the user may be away and one per loss would pile up. While the line is
// lost each exchange first tries the port once and ends at once when it is still missing. When
// the line is back the start-up queries run again, and Result says so once they have ended: each
// exchange empties it as it starts. A panel away in the tray tells the loss and the return
// through the desktop's notifications instead, once each.

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

#include "Appearance.h"
#include "ErrorDisplay.h"
#include "LinePassword.h"
#include "Unit1.h"

void TForm1::ConnectLineWatch() {
    Watch->ReportError = [](std::exception_ptr error) {
        RunGuarded([&error] { std::rethrow_exception(error); });
    };
    Watch->EndRunning = [this](const QString& text) { Exchange->FailRunning(text); };
    Watch->ExchangeRunning = [this] { return Exchange->Running(); };
    connect(Watch, &exchange::LineWatch::Lost, this, [this](const QString& text, bool first) {
        RunGuarded([this, &text, first] {
            ShowResult(text);
            if (first && InTray) {
                NotifyTray(text, QSystemTrayIcon::Warning);
            }
        });
    });
    connect(Watch, &exchange::LineWatch::Reconnected, this,
            [this] { RunGuarded([this] { LineBack(); }); });
    // The tool tip says so for as long as the line is lost, whatever ends the loss.
    connect(Watch, &exchange::LineWatch::StateChanged, this, [this](exchange::LineState state) {
        RunGuarded([this, state] {
            TrayIcon1->setToolTip(state == exchange::LineState::Lost ? Watch->LostText()
                                                                     : ApplicationTitle());
        });
    });
    Exchange->LineCheck = [this] { return Watch->Check(); };
    connect(Exchange, &exchange::CommandExchange::Exchanged, this,
            [this](const exchange::ExchangeRecord& record) {
                RunGuarded([this, &record] { Watch->ExchangeEnded(record.ending); });
            });
    NetLine->Password = [this](QString& reason) { return LinePasswordNow(reason); };
}

void TForm1::OpenLine() {
    try {
        Watch->Open();
    } catch (const ECommError& error) {
        // At a login the adapter or the network may come after the program: a port with nothing
        // behind it, or an address that does not answer yet, is waited for. A port that is there
        // and refused (no permission, held by another program), a refused login or a text that
        // is no address stays closed, as the error says what to do.
        const bool awaited = Line->NetworkChosen()
                                 ? NetLine->HasAddress() && !NetLine->LoginRefused()
                                 : !Line->MayOpen();
        if (awaited) {
            Watch->AwaitDevice();
            // Away in the tray, as at a login: a notification rather than a box.
            if (InTray) {
                QString text = WithFullStop(QString::fromStdString(error.Message()));
                if (!error.Detail().empty()) {
                    text += u'\n' + QString::fromStdString(error.Detail());
                }
                NotifyTray(text, QSystemTrayIcon::Warning);
                return;
            }
        }
        throw;
    }
}

std::optional<QString> TForm1::LinePasswordNow(QString& reason) {
    // A password the set refused last time is not given again: the user is asked afresh.
    if (NetLine->LoginRefused()) {
        LinePassword::ForgetForRun(LineAddressText, LineUser);
    }
    // The store answers from the event loop; the line's open waits there anyway.
    std::optional<std::optional<QString>> answer;
    LinePassword::Fetch(LineAddressText, LineUser, this,
                        [&answer, &reason](std::optional<QString> password, QString why) {
                            reason = std::move(why);
                            answer = std::move(password);
                        });
    while (!answer) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return *answer;
}

void TForm1::ChooseLine() {
    Comm->SetPortNo(PortNumber);
    const bool network = !LineAddressText.trimmed().isEmpty();
    if (network) {
        NetLine->SetAddress(LineAddressText);
        NetLine->SetUser(LineUser);
    }
    Line->Choose(network);
}

void TForm1::LineBack() {
    const unsigned opens = Watch->Opens();
    // The two are queued side by side, so the exchange after the power query is the volume
    // query.
    // The note says the television is there again: a set that answered neither query (the
    // port is back, the set is not) leaves their "レスポンス異常" instead.
    auto answered = std::make_shared<bool>(false);
    const auto isReply = [this](const std::optional<QString>& outcome) {
        return outcome && *outcome != exchange::NoReplyText() && *outcome != Watch->LostText();
    };
    Exchange->QueueCommand(QStringLiteral("POWR"), QStringLiteral("?"),
                           [this, answered, isReply](const std::optional<QString>& outcome) {
                               ReturnVolumeQuery = outcome.has_value();
                               *answered = isReply(outcome);
                           });
    Exchange->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"),
                           [this, opens, answered, isReply](const std::optional<QString>& outcome) {
                               ReturnVolumeQuery = false;
                               // Not when the line went again meanwhile, nor when the program
                               // closes. A key's exchange queued behind the queries clears the note
                               // as it starts.
                               if (!outcome || !(*answered || isReply(outcome)) ||
                                   Watch->Opens() != opens ||
                                   Watch->State() != exchange::LineState::Open) {
                                   return;
                               }
                               RunGuarded([this] {
                                   const QString text = Watch->ReconnectedText();
                                   ShowResult(text);
                                   Result->repaint();
                                   if (InTray) {
                                       NotifyTray(text, QSystemTrayIcon::Information);
                                   }
                               });
                           });
}

void TForm1::FollowReturnedVolume(int volume) {
    // A move of the user's not yet sent, or on its way behind this query, wins: the television
    // gets it next, and the slider already shows it.
    if (VolumeDelayTmr->isActive() || VolumeSends > 0) {
        return;
    }
    // As at start-up, the television's own volume is shown and not sent back.
    VolumeArmed = false;
    Volume->setValue(volume);
    VolumeArmed = true;
}
