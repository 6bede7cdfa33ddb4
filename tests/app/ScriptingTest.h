#pragma once
// The session-bus remote with real callers on a private bus, the panel on the offscreen
// platform and the simulated television on a pseudo-terminal: the callers and what they record,
// and the fixture that puts the remote of a panel on the bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PanelTvTest.h"
#include "ResultTexts.h"
#include "ScriptingService.h"
#include "SessionBus.h"
#include "SessionBusFixture.h"
#include "Unit1Remote.h"

namespace scriptingtest {

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

using orbeltest::kResponseError;
const QString kFilled = QString::fromUtf8(bus::kManualPanelFilled);
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Keeps every PropertiesChanged signal of one interface (the remote's unless told), as a caller
// sees it.
class ChangeRecorder : public QObject {
    Q_OBJECT
public:
    explicit ChangeRecorder(QString interface = QString::fromLatin1(bus::kInterface))
        : interface_(std::move(interface)) {}
    std::vector<QVariantMap> changes;
    // The last value announced for a property.
    QVariant last(const QString& name) const {
        const auto found = std::find_if(changes.rbegin(), changes.rend(),
                                        [&](const QVariantMap& c) { return c.contains(name); });
        return found == changes.rend() ? QVariant() : found->value(name);
    }

public Q_SLOTS:
    void changed(const QString& interface, const QVariantMap& values, const QStringList&) {
        if (interface == interface_) {
            changes.push_back(values);
        }
    }

private:
    QString interface_;
};

// The program's Exchanged signals, each as "code parameter|reply|outcome".
class ExchangeRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> exchanges;
    std::vector<uint> durations;

public Q_SLOTS:
    void exchanged(const QString& code, const QString& parameter, const QString& reply,
                   const QString& outcome, uint durationMs) {
        exchanges.push_back(
            (code + u' ' + parameter + u'|' + reply + u'|' + outcome).toStdString());
        durations.push_back(durationMs);
    }
};

// One caller: a connection of its own to the bus, hence its own unique name.
class Caller {
public:
    Caller(const QString& address, const QString& name)
        : name_(name), connection_(QDBusConnection::connectToBus(address, name)) {}
    ~Caller() { QDBusConnection::disconnectFromBus(name_); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool connected() const { return connection_.isConnected(); }
    QString uniqueName() const { return connection_.baseService(); }
    // Leaves the bus, as a script that is stopped does.
    void leave() {
        // The connection stays open while an object refers to it.
        connection_ = QDBusConnection(QStringLiteral("none"));
        QDBusConnection::disconnectFromBus(name_);
    }

    QDBusPendingCall call(const QString& method, const QVariantList& args = {},
                          const QString& interface = QString::fromLatin1(bus::kInterface)) {
        return callAt(QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
                      interface, method, args);
    }
    // A call of another name's object: the program's media player.
    QDBusPendingCall callAt(const QString& service, const QString& path, const QString& interface,
                            const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        return connection_.asyncCall(message, 60000);
    }
    QDBusPendingCall property(const QString& name) {
        return call(QStringLiteral("Get"), {QString::fromLatin1(bus::kInterface), name},
                    kProperties);
    }
    void watch(ChangeRecorder* recorder,
               const QString& service = QString::fromLatin1(bus::kService),
               const QString& path = QString::fromLatin1(bus::kPath)) {
        connection_.connect(service, path, kProperties, QStringLiteral("PropertiesChanged"),
                            recorder, SLOT(changed(QString, QVariantMap, QStringList)));
    }

    bool watch(ExchangeRecorder* recorder) {
        return connection_.connect(
            QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
            QString::fromLatin1(bus::kInterface), QStringLiteral("Exchanged"), recorder,
            SLOT(exchanged(QString, QString, QString, QString, uint)));
    }

private:
    QString name_;
    QDBusConnection connection_;
};

class ScriptingTest : public PanelTvTest {
protected:
    void SetUp() override {
        PanelTvTest::SetUp();
        bus_ = std::make_unique<orbeltest::PrivateSessionBus>(
            QString::fromStdString(home().runtimeDir().string()));
        if (!bus_->running()) {
            GTEST_SKIP() << bus_->error();
        }
        QString error;
        const QDBusConnection server = bus::ConnectSessionBus(kServer, &error);
        ASSERT_TRUE(server.isConnected()) << error.toStdString();
        service_ = std::make_unique<ScriptingService>(new Unit1Remote(form()), form().Exchange);
        ASSERT_TRUE(service_->Publish(server, &error)) << error.toStdString();
    }
    void TearDown() override {
        callers_.clear();
        service_.reset();
        QDBusConnection::disconnectFromBus(kServer);
        bus_.reset();
        PanelTvTest::TearDown();
    }

    QString serverName() const { return QDBusConnection(kServer).baseService(); }
    ScriptingService& service() { return *service_; }
    // The connection the service is on, for another object of the program's beside it.
    static QDBusConnection serverConnection() { return QDBusConnection(kServer); }
    // Has the service's connection ask the daemon something of its own.
    void serverAsksOwnerOf(const QString& name) {
        QDBusConnection(kServer).interface()->serviceOwner(name);
    }
    const QString& busAddress() const { return bus_->address(); }

    Caller& caller() {
        if (callers_.empty()) {
            return newCaller();
        }
        return *callers_.front();
    }
    Caller& newCaller() {
        callers_.push_back(std::make_unique<Caller>(
            bus_->address(), QStringLiteral("caller%1").arg(callers_.size())));
        EXPECT_TRUE(callers_.back()->connected());
        return *callers_.back();
    }

    // Waits for the call's reply and gives its text; fails the test on an error.
    QString textOf(const QDBusPendingCall& call) {
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        QDBusPendingReply<QString> reply = call;
        EXPECT_FALSE(reply.isError())
            << reply.error().name().toStdString() << ": " << reply.error().message().toStdString();
        return reply.value();
    }
    // A SendWithKind's or PressWithKind's reply: the kind, then the text.
    std::pair<QString, QString> kindAndText(const QDBusPendingCall& call) {
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        QDBusPendingReply<QString, QString> reply = call;
        EXPECT_FALSE(reply.isError())
            << reply.error().name().toStdString() << ": " << reply.error().message().toStdString();
        return {reply.argumentAt<0>(), reply.argumentAt<1>()};
    }
    // Waits for the call's reply and gives its error's name, empty when it succeeded.
    QString errorOf(const QDBusPendingCall& call) {
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        return call.isError() ? call.error().name() : QString();
    }
    // Answered behind the caller's calls before it (the bus may first be asked who the caller
    // is): once it is, those are in the queue, or answered.
    void behindItsCalls(Caller& calls) {
        EXPECT_EQ(errorOf(calls.call(QStringLiteral("SetVolume"), {61})),
                  QDBusError::errorString(QDBusError::InvalidArgs));
    }
    QVariant propertyOf(const QString& name) {
        const QDBusPendingCall call = caller().property(name);
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        QDBusPendingReply<QDBusVariant> reply = call;
        EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
        return reply.value().variant();
    }

    // Shows the panel as the program does at start, and waits for its start-up queries, which
    // also arm the volume slider.
    void showPanel(const QString& settings = QString::fromLatin1(kShortTimeout)) {
        writeSettings(settings);
        form().show();
        ASSERT_TRUE(
            pumpUntil([&] { return form().isEnabled() && sim().frames().size() >= 2; }, kWait));
        sim().clearFrames();
    }

    QString send(const char* code, const char* parameter) {
        return textOf(caller().call(QStringLiteral("Send"),
                                    {QString::fromUtf8(code), QString::fromUtf8(parameter)}));
    }

private:
    static inline const QString kServer = QStringLiteral("orbel-test-server");
    std::unique_ptr<orbeltest::PrivateSessionBus> bus_;
    std::unique_ptr<ScriptingService> service_;
    std::vector<std::unique_ptr<Caller>> callers_;
};

} // namespace scriptingtest
