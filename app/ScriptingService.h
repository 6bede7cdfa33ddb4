#pragma once
// The running program's remote on the user's session bus: one object (bus::kPath) with one
// interface (bus::kInterface), registered under bus::kService.
//
// Nothing here waits inside a bus call: each is answered later, when its work has ended. Calls
// keep their order. A Send goes to the exchange's queue at once unless a press waits before it.
// A press runs from the event loop, never inside the bus dispatch, only while the panel takes
// keys (no exchange running) and only after the press before it has returned, so one caller's
// wait never runs inside another's. Every call runs on the main thread.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <deque>

class TForm1;
namespace exchange {
class CommandExchange;
}

class ScriptingService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orbel.Controler")
    Q_PROPERTY(int PowerState READ powerState)
    Q_PROPERTY(int Volume READ volume)
    Q_PROPERTY(QString Band READ band)
    Q_PROPERTY(QString Result READ result)
    // "open", "lost" (the device went away; the program opens it again when it is back) or
    // "closed".
    Q_PROPERTY(QString Line READ line)

public:
    // Presses keys and moves the slider through `form`; sends through `exchange`, the panel's.
    ScriptingService(TForm1* form, exchange::CommandExchange* exchange, QObject* parent = nullptr);
    // Answers the presses still waiting with an error, so that no caller waits for ever.
    ~ScriptingService() override;

    // Registers the object, then the name, on `connection`; false with the reason otherwise.
    bool Publish(const QDBusConnection& connection, QString* error);

    int powerState() const;
    int volume() const;
    QString band() const;
    QString result() const;
    QString line() const;

public Q_SLOTS:
    // One exchange as the manual panel's send makes it; the reply is the text Result shows.
    // Arguments that could not go on the line as they are get InvalidArgs, and nothing is sent.
    Q_SCRIPTABLE QString Send(const QString& code, const QString& parameter);
    // Presses a key by its control name; replies when the key's handler has returned, with the
    // outcome of the key's last exchange, the text it left in Result when it made none but
    // showed one, or an empty text.
    Q_SCRIPTABLE QString Press(const QString& key);
    // Moves the volume slider as a user's move does; from the bus, a value outside 0 to 60 gets
    // InvalidArgs and moves nothing.
    Q_SCRIPTABLE void SetVolume(int volume);
    // Brings the panel up, also from the tray.
    Q_SCRIPTABLE void Show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingCall {
        bool press = false;
        QString key;       // a press
        QString code;      // a send
        QString parameter; // a send
        QDBusMessage call;
        QDBusConnection connection;
    };

    bool CallerAllowed();
    void QueueSend(const PendingCall& send);
    void RunPress(const PendingCall& press);
    void ScheduleCalls();
    void RunCalls();
    void ScheduleCheck();
    void CheckProperties();
    QVariantMap Properties() const;

    QPointer<TForm1> form_;
    QPointer<exchange::CommandExchange> exchange_;
    QDBusConnection connection_{QString()};
    // Calls held behind a press that has not run yet.
    std::deque<PendingCall> calls_;
    bool pressing_ = false;
    bool runScheduled_ = false;
    // Set while a press runs: the last text the key put in Result, exchanges aside.
    bool resultShownInPress_ = false;
    QString resultInPress_;
    bool checkScheduled_ = false;
    QVariantMap published_;
};
