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
#include <utility>

#include <unistd.h>

#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "LineWatch.h"
#include "ManualCommand.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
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
    connect(form->Volume, &QSlider::valueChanged, this, &ScriptingService::ScheduleCheck);
    connect(form->Watch, &exchange::LineWatch::StateChanged, this,
            &ScriptingService::ScheduleCheck);
    for (QRadioButton* button : {form->Analog, form->Digital, form->BS, form->CS}) {
        connect(button, &QRadioButton::toggled, this, &ScriptingService::ScheduleCheck);
    }
    published_ = Properties();
}

ScriptingService::~ScriptingService() {
    for (const PendingCall& waiting : calls_) {
        waiting.connection.send(waiting.call.createErrorReply(
            QString::fromLatin1(bus::kErrorClosing), QStringLiteral("the program is closing")));
    }
}

bool ScriptingService::Publish(const QDBusConnection& connection, QString* error) {
    connection_ = connection;
    // The object first, so that whoever sees the name finds it.
    if (!connection_.registerObject(QString::fromLatin1(bus::kPath), this,
                                    QDBusConnection::ExportScriptableSlots |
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

QString ScriptingService::line() const {
    return exchange::LineStateName(form_ ? form_->Watch->State() : exchange::LineState::Closed);
}

bool ScriptingService::CallerAllowed() {
    // The bus normally admits only its own user; a bus that admits others must not let them
    // drive this user's television.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid()) {
        return true;
    }
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("only the user who runs the program may use it"));
    return false;
}

QString ScriptingService::Send(const QString& code, const QString& parameter) {
    if (!calledFromDBus() || !CallerAllowed()) {
        return QString();
    }
    if (const QString problem = ScriptedCommandProblem(code, parameter); !problem.isEmpty()) {
        sendErrorReply(QDBusError::InvalidArgs, problem);
        return QString();
    }
    setDelayedReply(true);
    PendingCall send{false, QString(), code, parameter, message(), connection()};
    if (calls_.empty() && !pressing_) {
        QueueSend(send);
    } else {
        calls_.push_back(std::move(send));
    }
    return QString();
}

QString ScriptingService::Press(const QString& key) {
    if (!calledFromDBus() || !CallerAllowed()) {
        return QString();
    }
    setDelayedReply(true);
    calls_.push_back({true, key, QString(), QString(), message(), connection()});
    ScheduleCalls();
    return QString();
}

void ScriptingService::SetVolume(int volume) {
    if (calledFromDBus()) {
        if (!CallerAllowed()) {
            return;
        }
        if (const QString problem = ScriptedVolumeProblem(volume); !problem.isEmpty()) {
            sendErrorReply(QDBusError::InvalidArgs, problem);
            return;
        }
    }
    if (form_) {
        QSlider* slider = form_->Volume;
        slider->setValue(std::clamp(volume, slider->minimum(), slider->maximum()));
    }
}

void ScriptingService::Show() {
    if (calledFromDBus() && !CallerAllowed()) {
        return;
    }
    if (!form_) {
        return;
    }
    RunGuarded([form = form_.data()] { form->BringToFront(); });
}

bool ScriptingService::eventFilter(QObject* watched, QEvent* event) {
    // The panel is enabled again when the exchanges have ended: a waiting press may run now.
    if (watched == form_ && event->type() == QEvent::EnabledChange && form_->isEnabled()) {
        ScheduleCalls();
    }
    return false;
}

void ScriptingService::QueueSend(const PendingCall& send) {
    auto reply = [call = send.call,
                  connection = send.connection](const std::optional<QString>& outcome) mutable {
        connection.send(outcome ? call.createReply(*outcome)
                                : call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                                        QStringLiteral("the program is closing")));
    };
    if (!exchange_) {
        reply(std::nullopt);
        return;
    }
    const ManualCommand command = PrepareManualCommand(send.code, send.parameter);
    exchange_->QueueCommand(command.code, command.parameter, std::move(reply));
}

void ScriptingService::ScheduleCalls() {
    if (pressing_ || runScheduled_ || calls_.empty()) {
        return;
    }
    // From the event loop, not from inside the bus dispatch or the exchange's handlers.
    runScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        runScheduled_ = false;
        RunCalls();
    });
}

void ScriptingService::RunCalls() {
    while (!calls_.empty() && !pressing_) {
        if (!calls_.front().press) {
            const PendingCall send = std::move(calls_.front());
            calls_.pop_front();
            QueueSend(send);
            continue;
        }
        // A disabled panel means an exchange runs; its EnabledChange brings us back.
        if (form_ && !form_->isEnabled()) {
            return;
        }
        const PendingCall press = std::move(calls_.front());
        calls_.pop_front();
        RunPress(press);
    }
}

void ScriptingService::RunPress(const PendingCall& press) {
    if (!form_) {
        press.connection.send(press.call.createErrorReply(
            QString::fromLatin1(bus::kErrorClosing), QStringLiteral("the program is closing")));
        return;
    }
    pressing_ = true;
    resultShownInPress_ = false;
    resultInPress_.clear();
    if (exchange_) {
        exchange_->TakeLastOutcome();
    }
    // Stays true when the handler throws: the key was pressed and its error is on screen.
    bool known = TForm1::ScriptableKey(press.key);
    QPointer<TForm1> form = form_;
    QPointer<exchange::CommandExchange> exchange = exchange_;
    if (known) {
        RunGuarded([&] { known = form->PressKey(press.key); });
    }
    pressing_ = false;

    QDBusMessage reply;
    if (!known) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorUnknownKey),
                                            QStringLiteral("unknown key \"%1\"").arg(press.key));
    } else if (!form || !exchange) {
        reply = press.call.createErrorReply(QString::fromLatin1(bus::kErrorClosing),
                                            QStringLiteral("the program is closing"));
    } else if (const std::optional<QString> outcome = exchange->TakeLastOutcome()) {
        reply = press.call.createReply(*outcome);
    } else {
        reply = press.call.createReply(resultShownInPress_ ? resultInPress_ : QString());
    }
    press.connection.send(reply);
}

QVariantMap ScriptingService::Properties() const {
    return {{QStringLiteral("PowerState"), powerState()},
            {QStringLiteral("Volume"), volume()},
            {QStringLiteral("Band"), band()},
            {QStringLiteral("Result"), result()},
            {QStringLiteral("Line"), line()}};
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
