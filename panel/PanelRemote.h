#pragma once
// What a caller from outside the window (the session bus) may see and do of the main panel:
// read its state, press its keys, move its volume, bring it up. No widget shows through; the
// panel's side is Unit1Remote.

#include <QObject>
#include <QString>
#include <QStringView>

#include <exception>
#include <functional>

#include "LineWatch.h"

class PanelRemote : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The channel key or input key that the set last answered "OK" to, by its control names and
    // its captions as they read then. `key` is empty while none is known: nothing tuned yet, or
    // a tuning since that leaves the channel unknown (a step up or down, a manual command).
    struct Tuned {
        QString key;         // "CH3", "ModeIN1"
        QString band;        // a channel key's band ("Digital"); empty for an input
        QString caption;     // the key's caption
        QString bandCaption; // the band's caption ("地上D"); empty for an input
        bool operator==(const Tuned&) const = default;
    };

    // The set's power as it last told it: a power query's value, or a power command answered
    // "OK" (what it was sent). 0 off, 1 on, 255 not known. Changed tells its changes.
    virtual int PowerState() const = 0;
    virtual int Volume() const = 0;
    // The control name of the checked band ("Analog", "Digital", "BS", "CS").
    virtual QString Band() const = 0;
    virtual QString Result() const = 0;
    // Result's kind: "ok", "refused", "value", "error" or "" (exchange::ResultKindName).
    virtual QString ResultKind() const = 0;
    virtual exchange::LineState Line() const = 0;
    // Why the port did not open, while the line is closed for it; empty otherwise.
    virtual QString LineReason() const = 0;
    // The line as the user names it: "COM3", or the network address (never a password).
    virtual QString LineName() const = 0;
    // What a lost line shows: "COM3 との接続が切れました." (or the network address).
    virtual QString LostText() const = 0;
    virtual Tuned LastTuned() const = 0;

    // The start-up sequence's two queries have ended (or the sequence gave up).
    virtual bool StartupHasEnded() const = 0;
    // No exchange runs: a key pressed now runs at once.
    virtual bool TakesKeys() const = 0;

    // Whether a caller may press the key of this name (in any case).
    virtual bool ScriptableKey(QStringView name) const = 0;
    // The control names a caller may press, in the panel's order.
    virtual QStringList ScriptableKeyNames() const = 0;
    // Runs the key's handler as a click does; its failure goes to `failure`. False for a name
    // that is no key.
    virtual bool PressKey(const QString& name, std::exception_ptr* failure) = 0;
    // Moves the volume slider as a user's move does (within its range); `whenDone` runs when the
    // command that the move makes has ended, or at once when it makes none.
    virtual void MoveVolume(int volume, std::function<void()> whenDone) = 0;
    // From the tray, the taskbar or behind other windows.
    virtual void BringToFront() = 0;

Q_SIGNALS:
    // The power state, the volume, the band, the line or the tuning may read differently now.
    void Changed();
    // The result area was given this text, whether or not it differs from the last one.
    void ResultShown(const QString& text);
    // A key filled the manual panel instead of sending.
    void ManualPanelFilled();
    // The panel takes keys again after its exchanges.
    void KeysFree();
    void StartupEnded();
};
