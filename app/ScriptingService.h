#pragma once
// The running program's remote on the user's session bus: one object (bus::kPath) with one
// interface (bus::kInterface), registered under bus::kService.
//
// Nothing here waits inside a bus call: each is answered later, when its work has ended. Calls
// take their turns one at a time in the order they came, so that a SetVolume or a Show acts
// after the calls before it and before those after it; none has its turn before the panel's
// start-up has ended (its settings dialog of a first run, its two queries). A Send's turn hands
// it to the exchange's queue, where the panel's own commands wait too; a press runs from the
// event loop, never inside the bus dispatch, and only while the panel takes keys (no exchange
// running), so one caller's wait never runs inside another's. At most CallQueue::kMaxWaiting
// calls wait for their turn, at most half of them one caller's; the calls of a caller that has
// left the bus are dropped. Every call runs on the main thread.
//
// Only the user who runs the program may call. Each caller's user is asked of the bus once,
// without waiting for the answer in the dispatch, and kept while the caller stays on the bus;
// the bus's NameOwnerChanged tells when it leaves.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <optional>

#include "CallQueue.h"

class PanelRemote;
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
    // While Line is "closed" because the port would not open: why, and what to do; else empty.
    Q_PROPERTY(QString LineReason READ lineReason)
    Q_PROPERTY(QString LineName READ lineName)

public:
    // Presses keys and moves the slider through `panel`; sends through `exchange`, the panel's.
    ScriptingService(PanelRemote* panel, exchange::CommandExchange* exchange,
                     QObject* parent = nullptr);
    // Answers the calls still waiting with an error, so that no caller waits for ever.
    ~ScriptingService() override;

    // Registers the object, then the name, on `connection`; false with the reason otherwise.
    bool Publish(const QDBusConnection& connection, QString* error);

    int powerState() const;
    int volume() const;
    QString band() const;
    QString result() const;
    QString line() const;
    QString lineReason() const;
    QString lineName() const;

public Q_SLOTS:
    // One exchange as the manual panel's send makes it; the reply is the text Result shows.
    // Arguments that could not go on the line as they are get InvalidArgs, and nothing is sent.
    Q_SCRIPTABLE QString Send(const QString& code, const QString& parameter);
    // Presses a key by its control name; a name that is no key a script may press gets
    // InvalidArgs at once. Replies when the key's handler has returned, with the outcome of the
    // key's last exchange, the text it left in Result when it made none but showed one, or an
    // empty text. A key that filled the manual panel instead of sending replies
    // bus::kManualPanelFilled; one whose handler failed gets bus::kErrorKeyFailed at once, and
    // the error box follows from the event loop.
    Q_SCRIPTABLE QString Press(const QString& key);
    // Moves the volume slider as a user's move does; from the bus, a value outside 0 to 60 gets
    // InvalidArgs and moves nothing, and the reply comes when the slider's command has ended.
    Q_SCRIPTABLE void SetVolume(int volume);
    // Brings the panel up, also from the tray.
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    // After every exchange, whoever started it: the reply as received (empty when none came),
    // the outcome the result area shows, and the milliseconds since the frame went out.
    Q_SCRIPTABLE void Exchanged(const QString& code, const QString& parameter, const QString& reply,
                                const QString& outcome, uint durationMs);

private Q_SLOTS:
    // From the bus daemon; not on the bus's interface.
    void NameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    // Takes the current call in: checks the size of its arguments, then learns its caller's user
    // unless known, then admits it.
    void Arrive(QueuedCall call);
    void LearnUser(const QueuedCall& call);
    void UserLearnt(const QString& sender, std::optional<uint> uid);
    // Checks the call's arguments and queues it; answers LimitsExceeded when there is no room.
    void Admit(const QueuedCall& call);
    // Answers the call with an error, and tells orbel.bus.
    static void Refuse(const QueuedCall& call, QDBusError::ErrorType type, const QString& why);
    void ScheduleCalls();
    void RunCalls();
    void RunSend(const QueuedCall& send);
    void RunPress(const QueuedCall& press);
    void RunSetVolume(const QueuedCall& setVolume);
    void RunShow(const QueuedCall& show);
    void EndTurn();
    void ScheduleCheck();
    void CheckProperties();
    QVariantMap Properties() const;

    QPointer<PanelRemote> panel_;
    QPointer<exchange::CommandExchange> exchange_;
    QDBusConnection connection_{QString()};
    CallQueue queue_;
    // Each caller's user, by its unique name, while it stays on the bus.
    QHash<QString, uint> users_;
    // Calls whose caller's user is being asked, in the order they came; at most
    // CallQueue::kMaxWaiting.
    std::deque<QueuedCall> unchecked_;
    // A call has its turn and has not ended yet.
    bool busy_ = false;
    // The SetVolume whose turn waits for the slider's command.
    std::optional<QueuedCall> volumeCall_;
    bool pressing_ = false;
    bool runScheduled_ = false;
    // Set while a press runs: the last text the key put in Result, exchanges aside, and whether
    // it filled the manual panel.
    bool resultShownInPress_ = false;
    QString resultInPress_;
    bool filledInPress_ = false;
    bool checkScheduled_ = false;
    QVariantMap published_;
};
