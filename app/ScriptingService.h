#pragma once
// The running program's remote on the user's session bus: one object (bus::kPath) with one
// interface (bus::kInterface), registered under bus::kService.
//
// Nothing here waits inside a bus call: each is answered later, when its work has ended. The
// callers' identity (CallerIdentity), the calls' turns (CallTurns) and the properties
// (PublishedProperties) are units of their own; this class is what the bus sees of them. At
// most CallQueue::kMaxWaiting calls wait for their turn, at most half of them one caller's; the
// calls of a caller that has left the bus are dropped.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>

#include "CallQueue.h"
#include "CallTurns.h"
#include "CallerIdentity.h"
#include "PublishedProperties.h"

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
    // Result's kind, as SendWithKind tells it: "ok", "refused", "value", "error" or "".
    Q_PROPERTY(QString ResultKind READ resultKind)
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

    // A call of another interface of the program's (its media player), whose reply is sent by
    // hand: it takes its place among this interface's calls, under the same rules.
    void Take(QueuedCall call);
    // The state the properties publish, and when it changed (PublishedProperties::Published).
    const PublishedProperties& Properties() const { return properties_; }

    int powerState() const;
    int volume() const;
    QString band() const;
    QString result() const;
    QString resultKind() const;
    QString line() const;
    QString lineReason() const;
    QString lineName() const;

public Q_SLOTS:
    // One exchange as the manual panel's send makes it; the reply is the text Result shows.
    // Arguments that could not go on the line as they are get InvalidArgs, and nothing is sent.
    Q_SCRIPTABLE QString Send(const QString& code, const QString& parameter);
    // Presses a key by its control name or an alias of it (panelkeys::kKeyAliases); a name that
    // is no key a script may press gets InvalidArgs at once. Replies when the key's handler has
    // returned, with the outcome of the key's own last command (not of the volume query that
    // follows an input key), the text it left in Result when it made none but showed one, or an
    // empty text. A key that filled the manual panel instead of sending replies
    // bus::kManualPanelFilled; one whose handler failed gets bus::kErrorKeyFailed at once, and
    // the error box follows from the event loop.
    Q_SCRIPTABLE QString Press(const QString& key);
    // Send and Press, answered with the reply's kind beside its text: "ok" ("OK"), "refused"
    // ("ERR"), "value" (a value reply), "error" (no usable reply, or the key's own message,
    // such as an undefined channel number or the manual panel filled) or "" (a key that made
    // no exchange). The text is the one Send and Press answer.
    Q_SCRIPTABLE QString SendWithKind(const QString& code, const QString& parameter, QString& text);
    Q_SCRIPTABLE QString PressWithKind(const QString& key, QString& text);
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
    // Takes the current call in: checks the size of its arguments, then hands it to the
    // identity check, which admits it to its turn.
    void Arrive(QueuedCall call);
    // The call as the bus made it: its reply comes when its turn has ended.
    void QueueSend(const QString& code, const QString& parameter, bool withKind);
    void QueuePress(const QString& key, bool withKind);

    QPointer<PanelRemote> panel_;
    QDBusConnection connection_{QString()};
    CallTurns turns_;
    CallerIdentity callers_;
    PublishedProperties properties_;
};
