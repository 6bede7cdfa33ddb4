// The panel's part in a line that goes away and comes back (exchange/LineWatch.h), and its choice
// of line: the network address of the settings, or else COMn. On a loss the
// running exchange ends at once, the line is closed, and Result and the tray's tool tip say so;
// no message box, since the user may be away and one per loss would pile up. While the line is
// lost each exchange first tries the port once and ends at once when it is still missing. When
// the line is back the start-up queries run again, and Result says so once they have ended: each
// exchange empties it as it starts. A panel away in the tray tells the loss and the return
// through the desktop's notifications instead, once each. A refusal that holds the line (a refused
// login or option) is said the same way, with its reason and what to do; the line is then tried
// only at the user's next key, or when the settings change.

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

#include "Appearance.h"
#include "CommTypes.h"
#include "CommX.h"
#include "ErrorDisplay.h"
#include "LineChoice.h"
#include "LinePassword.h"
#include "NetLine.h"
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
    connect(Watch, &exchange::LineWatch::Refused, this, [this](const QString& text) {
        RunGuarded([this, &text] {
            NoteRefusal();
            ShowResult(text);
            if (InTray) {
                NotifyTray(text, QSystemTrayIcon::Warning);
            }
            Q_EMIT StateChanged();
        });
    });
    connect(Watch, &exchange::LineWatch::Reconnected, this,
            [this] { RunGuarded([this] { LineBack(); }); });
    // The tool tip says so for as long as the line is lost or held, whatever ends that.
    connect(Watch, &exchange::LineWatch::StateChanged, this, [this](exchange::LineState) {
        RunGuarded([this] {
            const QString problem = Watch->ProblemText();
            TrayIcon1->setToolTip(problem.isEmpty() ? ApplicationTitle() : problem);
        });
    });
    LinePassword::SetStoreFailedNotice([self = QPointer<TForm1>(this)](const QString& text) {
        RunGuarded([&self, &text] {
            if (self) {
                self->ShowResult(text);
                if (self->InTray) {
                    self->NotifyTray(text, QSystemTrayIcon::Warning);
                }
            }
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
        const TLineFailure kind = error.Kind();
        const bool awaited =
            Line->NetworkChosen() ? IsTransient(kind) : kind == TLineFailure::NotThere;
        if (!IsTransient(kind)) {
            NoteRefusal();
            ShowResult(Watch->ProblemText());
        }
        if (awaited) {
            Watch->AwaitDevice();
        }
        // Away in the tray, as at a login: a notification rather than a box, for a line the
        // watch awaits or a refusal that waits for the user's next key.
        if (InTray && (awaited || Watch->Held())) {
            QString text = WithFullStop(QString::fromStdString(error.Message()));
            if (!error.Detail().empty()) {
                text += u'\n' + QString::fromStdString(error.Detail());
            }
            NotifyTray(text, QSystemTrayIcon::Warning);
            return;
        }
        throw;
    }
}

void TForm1::NoteRefusal() {
    // A password the set refused is not given again: the next open asks the user afresh, unless
    // a new one is typed on the settings tab first.
    if (Line->NetworkChosen() && NetLine->LoginRefused()) {
        LinePassword::Refused(LineSettings.addressText, LineSettings.user);
        StoresAtRefusal = LinePassword::Stores();
    }
}

std::optional<QString> TForm1::LinePasswordNow(QString& reason) {
    // The store answers from the event loop; the line's open waits there anyway.
    std::optional<std::optional<QString>> answer;
    LinePassword::Fetch(LineSettings.addressText, LineSettings.user, this,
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
    Comm->SetPortNo(LineSettings.portNumber);
    lineconfig::Configure(*NetLine, LineSettings);
    Line->Choose(LineSettings.network);
}

void TForm1::LineBack() {
    const unsigned opens = Watch->Opens();
    // The note says the television is there again: a set that answered neither query (the
    // port is back, the set is not) leaves their "レスポンス異常" instead.
    QueryTheSet([this, opens](bool answered) {
        // Not when the line went again meanwhile. A key's exchange queued behind the queries
        // clears the note as it starts.
        if (!answered || Watch->Opens() != opens || Watch->State() != exchange::LineState::Open) {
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

void TForm1::QueryTheSet(std::function<void(bool answered)> whenDone) {
    // The two are queued side by side, so the exchange after the power query is the volume
    // query.
    auto answered = std::make_shared<bool>(false);
    // A reply is judged; a time-out, an overflow and a lost line are not.
    const auto isReply = [](const std::optional<exchange::Outcome>& outcome) {
        return outcome && outcome->judgement.has_value();
    };
    Exchange->QueueCommand(
        QStringLiteral("POWR"), QStringLiteral("?"),
        [this, answered, isReply](const std::optional<exchange::Outcome>& outcome) {
            ReturnVolumeQuery = outcome.has_value();
            *answered = isReply(outcome);
        });
    Exchange->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"),
                           [this, answered, isReply, whenDone = std::move(whenDone)](
                               const std::optional<exchange::Outcome>& outcome) {
                               ReturnVolumeQuery = false;
                               // Not when the program closes.
                               if (outcome && whenDone) {
                                   whenDone(*answered || isReply(outcome));
                               }
                           });
}

void TForm1::ForgetTheSet() {
    PowerState = 255;
    PublishPower(255);
    if (VolumeReported) {
        VolumeReported = false;
        Q_EMIT StateChanged();
    }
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
