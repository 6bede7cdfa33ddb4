#pragma once
// The entry point's steps: the single-instance guard's refusals, the two windows, the event loop
// and the exit code.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "SingleInstance.h"

class QApplication;
class QWidget;

// What the entry point shows when it refuses to start, and the exit code it then ends with.
struct Refusal {
    QString text;
    QString caption;
    int exitCode;
};

// Nothing for an acquired guard.
std::optional<Refusal> RefusalFor(GuardResult result);

// A modal box with the refusal's text and caption, the warning icon and OK.
void ShowRefusal(const Refusal& refusal);

// Makes `form` the main form: closing it (its close query agreeing) ends the event loop, and
// nothing else does. Qt's own rule, quit when the last window closes, would also end the run when
// a message box closes while the panel is hidden in the tray.
// `confirmed`, when given, runs once the form has agreed to close, just before the loop is told
// to end.
class MainFormCloseWatcher : public QObject {
public:
    MainFormCloseWatcher(QApplication& app, QWidget* form, std::function<void()> confirmed = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* form_;
    std::function<void()> confirmed_;
    bool dispatching_ = false;
};

class MprisPlayer;
class QDBusConnection;
class QTranslator;
class ScriptingService;

// Installs Qt's own texts (its buttons, its dialogs) in the interface's language, Japanese, from
// Qt's translations folder. False when they are not installed.
bool LoadQtTranslations(QTranslator& translator);

// A call waits behind the running instance's start-up and its exchanges; longer than that, and it
// counts as not reached.
inline constexpr std::chrono::milliseconds kShowTimeout{5000};

// Asks the running instance, over the session bus, to bring its panel forward (out of the tray
// too). False when it cannot be reached: no bus, no such name, or no answer in time.
bool BringRunningInstanceForward();

// Offers the panel on the user's session bus under `connectionName`; a bus that cannot be reached
// or a name that is taken leaves the program unscriptable, with one line on standard error. True
// when the connection was made (and must be let go at the end).
bool PublishScripting(ScriptingService& service, const QString& connectionName);
// Offers the media player on the remote's connection; failing, the program runs on without it,
// with one line on standard error.
void PublishPlayer(MprisPlayer& player, const QDBusConnection& connection);

// Everything after the application object exists: `guard` taken on `guardPath`, the panel and
// the settings dialog, the event loop. Returns the exit code. The guard is the caller's. Once the
// exit is confirmed (or a signal ends the run) and the port and the window's place are done with,
// the guard and the bus names are let go at once: what is left (stopping the workers, taking the
// windows down, about a second) touches nothing a new instance uses, and a start made meanwhile
// starts rather than meeting "二重起動です！！".
int RunApplication(QApplication& app, InstanceGuard& guard, const QString& guardPath);
