#include "ScriptingService.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include <unistd.h>

#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "LineWatch.h"
#include "ManualCommand.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "Traffic.h"
#include "Unit1.h"

ScriptingService::ScriptingService(TForm1* form, exchange::CommandExchange* exchange,
                                   QObject* parent)
    : QObject(parent), form_(form), exchange_(exchange) {
    form->installEventFilter(this);
    connect(form, &TForm1::ResultChanged, this, [this](const QString& text) {
        if (pressing_) {
            resultShownInPress_ = true;
            resultInPress_ = text;
        }
        ScheduleCheck();
    });
    connect(form, &TForm1::ManualPanelFilled, this, [this] {
        if (pressing_) {
            filledInPress_ = true;
        }
    });
    connect(form->Volume, &QSlider::valueChanged, this, &ScriptingService::ScheduleCheck);
    connect(form->Watch, &exchange::LineWatch::StateChanged, this,
            &ScriptingService::ScheduleCheck);
    connect(form->Watch, &exchange::LineWatch::OpenFailed, this, &ScriptingService::ScheduleCheck);
    for (QRadioButton* button : {form->Analog, form->Digital, form->BS, form->CS}) {
        connect(button, &QRadioButton::toggled, this, &ScriptingService::ScheduleCheck);
    }
    published_ = Properties();
    if (exchange) {
        connect(exchange, &exchange::CommandExchange::Exchanged, this,
                [this](const exchange::ExchangeRecord& record) {
                    Q_EMIT Exchanged(record.code, record.parameter, record.reply, record.outcome,
                                     static_cast<uint>(record.duration.count()));
                });
    }
}

namespace {

// The reply to a call, told to orbel.bus with the call and its caller.
void SendReply(const QDBusConnection& connection, const QDBusMessage& call,
               const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCDebug(lcBus).noquote() << call.member() << call.arguments() << "from" << call.service()
                                 << "failed:" << reply.errorName() << reply.errorMessage();
    } else {
        qCDebug(lcBus).noquote() << call.member() << call.arguments() << "from" << call.service()
                                 << "answered" << reply.arguments();
    }
    connection.send(reply);
}

void ReplyClosing(const QueuedCall& call) {
    SendReply(call.connection, call.call,
              call.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                         QStringLiteral("the program is closing")));
}

QString FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    } catch (...) {
    }
    return QStringLiteral("the key failed");
}

} // namespace

ScriptingService::~ScriptingService() {
    for (const QueuedCall& waiting : queue_.TakeAll()) {
        ReplyClosing(waiting);
    }
    if (volumeCall_) {
        ReplyClosing(*volumeCall_);
    }
}

bool ScriptingService::Publish(const QDBusConnection& connection, QString* error) {
    connection_ = connection;
    // The object first, so that whoever sees the name finds it.
    if (!connection_.registerObject(QString::fromLatin1(bus::kPath), this,
                                    QDBusConnection::ExportScriptableSlots |
                                        QDBusConnection::ExportScriptableSignals |
                                        QDBusConnection::ExportScriptableProperties)) {
        *error =
            QStringLiteral("cannot register the object: %1").arg(connection_.lastError().message());
        return false;
    }
    if (!connection_.registerService(QString::fromLatin1(bus::kService))) {
        *error = QStringLiteral("cannot own the name %1: %2")
                     .arg(QString::fromLatin1(bus::kService), connection_.lastError().message());
        connection_.unregisterObject(QString::fromLatin1(bus::kPath));
        return false;
    }
    return true;
}

int ScriptingService::powerState() const {
    return form_ ? form_->CurrentPowerState() : 255;
}

int ScriptingService::volume() const {
    return form_ ? form_->Volume->value() : 0;
}

QString ScriptingService::band() const {
    if (form_) {
        for (const QRadioButton* button : {form_->Analog, form_->Digital, form_->BS, form_->CS}) {
            if (button->isChecked()) {
                return button->objectName();
            }
        }
    }
    return QString();
}

QString ScriptingService::result() const {
    return form_ ? form_->Result->text() : QString();
}

QString ScriptingService::lineReason() const {
    if (!form_ || form_->Watch->State() != exchange::LineState::Closed) {
        return {};
    }
    return QString::fromStdString(form_->Comm->OpenFailure());
}

QString ScriptingService::line() const {
    return exchange::LineStateName(form_ ? form_->Watch->State() : exchange::LineState::Closed);
}

bool ScriptingService::CallerAllowed() {
    // The bus normally admits only its own user; a bus that admits others must not let them
    // drive this user's television.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid()) {
        qCDebug(lcBus).noquote() << "call" << message().member() << message().arguments() << "from"
                                 << message().service();
        return true;
    }
    Refuse(QDBusError::AccessDenied,
           QStringLiteral("only the user who runs the program may use it"));
    return false;
}

void ScriptingService::Refuse(QDBusError::ErrorType type, const QString& why) {
    qCDebug(lcBus).noquote() << message().member() << message().arguments() << "from"
                             << message().service() << "refused:" << QDBusError::errorString(type)
                             << why;
    sendErrorReply(type, why);
}

QString ScriptingService::Send(const QString& code, const QString& parameter) {
    if (!calledFromDBus() || !CallerAllowed()) {
        return QString();
    }
    if (const QString problem = ScriptedCommandProblem(code, parameter); !problem.isEmpty()) {
        Refuse(QDBusError::InvalidArgs, problem);
        return QString();
    }
    QueuedCall send;
    send.kind = QueuedCall::Kind::Send;
    send.code = code;
    send.parameter = parameter;
    Enqueue(send);
    return QString();
}

QString ScriptingService::Press(const QString& key) {
    if (!calledFromDBus() || !CallerAllowed()) {
        return QString();
    }
    QueuedCall press;
    press.kind = QueuedCall::Kind::Press;
    press.key = key;
    Enqueue(press);
    return QString();
}

void ScriptingService::SetVolume(int volume) {
    if (!calledFromDBus()) {
        if (form_) {
            QSlider* slider = form_->Volume;
            slider->setValue(std::clamp(volume, slider->minimum(), slider->maximum()));
        }
        return;
    }
    if (!CallerAllowed()) {
        return;
    }
    if (const QString problem = ScriptedVolumeProblem(volume); !problem.isEmpty()) {
        Refuse(QDBusError::InvalidArgs, problem);
        return;
    }
    QueuedCall setVolume;
    setVolume.kind = QueuedCall::Kind::SetVolume;
    setVolume.volume = volume;
    Enqueue(setVolume);
}

void ScriptingService::Show() {
    if (!calledFromDBus()) {
        if (form_) {
            RunGuarded([form = form_.data()] { form->BringToFront(); });
        }
        return;
    }
    if (!CallerAllowed()) {
        return;
    }
    QueuedCall show;
    show.kind = QueuedCall::Kind::Show;
    Enqueue(show);
}

bool ScriptingService::eventFilter(QObject* watched, QEvent* event) {
    // The panel is enabled again when the exchanges have ended: a waiting press may run now.
    if (watched == form_ && event->type() == QEvent::EnabledChange && form_->isEnabled()) {
        ScheduleCalls();
    }
    return false;
}

void ScriptingService::Enqueue(const QueuedCall& call) {
    QueuedCall admitted = call;
    admitted.call = message();
    admitted.connection = connection();
    // A send whose turn is now goes to the exchange at once: it waits for nothing there that
    // could run inside this dispatch.
    if (!busy_ && queue_.Empty() && admitted.kind == QueuedCall::Kind::Send) {
        setDelayedReply(true);
        RunSend(admitted);
        return;
    }
    if (!queue_.Admit(admitted)) {
        Refuse(QDBusError::LimitsExceeded,
               QStringLiteral("%1 calls wait already").arg(CallQueue::kMaxWaiting));
        return;
    }
    setDelayedReply(true);
    ScheduleCalls();
}

bool ScriptingService::SenderOnBus(const QueuedCall& call) const {
    const QDBusReply<bool> registered =
        call.connection.interface()->isServiceRegistered(call.Sender());
    // A bus that cannot say leaves the call its turn.
    return !registered.isValid() || registered.value();
}

void ScriptingService::ScheduleCalls() {
    if (busy_ || runScheduled_ || queue_.Empty()) {
        return;
    }
    // From the event loop, not from inside the bus dispatch or the exchange's handlers.
    runScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        runScheduled_ = false;
        RunGuarded([this] { RunCalls(); });
    });
}

void ScriptingService::RunCalls() {
    while (!busy_ && !queue_.Empty()) {
        // A disabled panel means an exchange runs; its EnabledChange brings us back.
        if (queue_.Front()->kind == QueuedCall::Kind::Press && form_ && !form_->isEnabled()) {
            return;
        }
        const QueuedCall next = queue_.Pop();
        // Nobody waits for its reply, and nobody would learn what it did.
        if (!SenderOnBus(next)) {
            continue;
        }
        switch (next.kind) {
        case QueuedCall::Kind::Send:
            RunSend(next);
            break;
        case QueuedCall::Kind::Press:
            RunPress(next);
            break;
        case QueuedCall::Kind::SetVolume:
            RunSetVolume(next);
            break;
        case QueuedCall::Kind::Show:
            RunShow(next);
            break;
        }
    }
}

void ScriptingService::EndTurn() {
    busy_ = false;
    ScheduleCalls();
}

void ScriptingService::RunSend(const QueuedCall& send) {
    if (!exchange_) {
        ReplyClosing(send);
        return;
    }
    busy_ = true;
    QPointer<ScriptingService> self(this);
    auto reply = [self, send](const std::optional<QString>& outcome) {
        if (outcome) {
            SendReply(send.connection, send.call, send.call.createReply(*outcome));
        } else {
            ReplyClosing(send);
        }
        if (self) {
            self->EndTurn();
        }
    };
    const ManualCommand command = PrepareManualCommand(send.code, send.parameter);
    exchange_->QueueCommand(command.code, command.parameter, std::move(reply));
}

void ScriptingService::RunPress(const QueuedCall& press) {
    if (!form_) {
        ReplyClosing(press);
        return;
    }
    busy_ = true;
    pressing_ = true;
    resultShownInPress_ = false;
    resultInPress_.clear();
    filledInPress_ = false;
    if (exchange_) {
        exchange_->TakeLastOutcome();
    }
    QPointer<TForm1> form = form_;
    QPointer<exchange::CommandExchange> exchange = exchange_;
    std::exception_ptr failure;
    const bool known = TForm1::ScriptableKey(press.key) && form->PressKey(press.key, &failure);
    pressing_ = false;

    QDBusMessage reply;
    if (failure) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorKeyFailed),
                                            FailureText(failure));
    } else if (!known) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorUnknownKey),
                                            QStringLiteral("unknown key \"%1\"").arg(press.key));
    } else if (!form || !exchange) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                            QStringLiteral("the program is closing"));
    } else if (filledInPress_) {
        // Whatever the power key's query answered, nothing the key stands for was sent.
        exchange->TakeLastOutcome();
        reply = press.call.createReply(QString::fromUtf8(bus::kManualPanelFilled));
    } else if (const std::optional<QString> outcome = exchange->TakeLastOutcome()) {
        reply = press.call.createReply(*outcome);
    } else {
        reply = press.call.createReply(resultShownInPress_ ? resultInPress_ : QString());
    }
    SendReply(press.connection, press.call, reply);
    if (failure) {
        // The box waits for someone at the screen; the caller has had its answer.
        QTimer::singleShot(0, [failure] { RunGuarded([&] { std::rethrow_exception(failure); }); });
    }
    EndTurn();
}

void ScriptingService::RunSetVolume(const QueuedCall& setVolume) {
    if (!form_) {
        ReplyClosing(setVolume);
        return;
    }
    QSlider* slider = form_->Volume;
    slider->setValue(std::clamp(setVolume.volume, slider->minimum(), slider->maximum()));
    if (!form_->VolumeDelayTmr->isActive()) {
        // The same value, or the first change of a run, which only arms the slider.
        SendReply(setVolume.connection, setVolume.call, setVolume.call.createReply());
        return;
    }
    // The panel's own handler of the timer was connected first: it has sent the command and
    // waited for its end when this one runs.
    busy_ = true;
    volumeCall_ = setVolume;
    connect(
        form_->VolumeDelayTmr, &QTimer::timeout, this,
        [this] {
            const QueuedCall done = *std::exchange(volumeCall_, std::nullopt);
            SendReply(done.connection, done.call, done.call.createReply());
            EndTurn();
        },
        Qt::SingleShotConnection);
}

void ScriptingService::RunShow(const QueuedCall& show) {
    if (form_) {
        RunGuarded([form = form_.data()] { form->BringToFront(); });
    }
    SendReply(show.connection, show.call, show.call.createReply());
}

QVariantMap ScriptingService::Properties() const {
    return {{QStringLiteral("PowerState"), powerState()},
            {QStringLiteral("Volume"), volume()},
            {QStringLiteral("Band"), band()},
            {QStringLiteral("Result"), result()},
            {QStringLiteral("Line"), line()},
            {QStringLiteral("LineReason"), lineReason()}};
}

void ScriptingService::ScheduleCheck() {
    if (checkScheduled_) {
        return;
    }
    // Later, so that what the same handler changes next (the power state after its reply is
    // shown) goes out in the same signal.
    checkScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        checkScheduled_ = false;
        CheckProperties();
    });
}

void ScriptingService::CheckProperties() {
    const QVariantMap now = Properties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        if (published_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    published_ = now;
    if (changed.isEmpty() || !connection_.isConnected()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(bus::kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(bus::kInterface) << changed << QStringList();
    connection_.send(signal);
}
