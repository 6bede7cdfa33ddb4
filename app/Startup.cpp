#include "Startup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <exception>
#include <memory>

#include "Appearance.h"
#include "CommX.h"
#include "ErrorDisplay.h"
#include "ProgramInfo.h"
#include "ScriptingService.h"
#include "SessionBus.h"
#include "SignalExit.h"
#include "Unit1.h"
#include "Unit1Remote.h"
#include "Unit2.h"

std::optional<Refusal> RefusalFor(GuardResult result) {
    switch (result) {
    case GuardResult::Acquired:
        break;
    case GuardResult::AlreadyExists:
        return Refusal{QStringLiteral("二重起動です！！"), QStringLiteral("起動不可"), 1};
    case GuardResult::CreationFailed:
        return Refusal{QStringLiteral("MUTEXの作成に失敗しましたので起動できません！！"),
                       QStringLiteral("異常"), 0};
    }
    return std::nullopt;
}

void ShowRefusal(const Refusal& refusal) {
    QMessageBox box(QMessageBox::Warning, refusal.caption, refusal.text, QMessageBox::Ok);
    box.exec();
}

MainFormCloseWatcher::MainFormCloseWatcher(QApplication& app, QWidget* form) : form_(form) {
    app.setQuitOnLastWindowClosed(false);
    form->installEventFilter(this);
}

bool MainFormCloseWatcher::eventFilter(QObject* watched, QEvent* event) {
    // A close request made while the form still answers the first one goes to the form as it is.
    if (watched != form_ || event->type() != QEvent::Close || dispatching_) {
        return false;
    }
    // The form answers first (its close query may say no); only then is it known whether the
    // run ends. The event's accepted flag travels back to Qt, which hides the form on yes.
    dispatching_ = true;
    QCoreApplication::sendEvent(form_, event);
    dispatching_ = false;
    if (event->isAccepted()) {
        // exit(), not quit(): quit() would first ask every visible window to close.
        QCoreApplication::exit(0);
    }
    return true;
}

bool PublishScripting(ScriptingService& service, const QString& connectionName) {
    QString error;
    const QDBusConnection connection = bus::ConnectSessionBus(connectionName, &error);
    // Without the bus the program runs as ever, only not scriptable.
    if (!connection.isConnected() || !service.Publish(connection, &error)) {
        QTextStream(stderr) << "orbel-controler: scripting is off: " << error << Qt::endl;
    }
    return connection.isConnected();
}

int RunApplication(QApplication& app, InstanceGuard& guard, const QString& guardPath) {
    if (const auto refusal =
            RefusalFor(guard.Acquire(QFile::encodeName(guardPath).toStdString()))) {
        ShowRefusal(*refusal);
        return refusal->exitCode;
    }

    // The title is ApplicationTitle(): not the application display name, which X11 would append
    // to every window's caption. The panel is a top-level window and owns the taskbar entry.
    // The serial component cannot show a box itself; what its event handlers let escape is shown
    // here like any other handler's error.
    TCustomCommX::UnhandledException = ShowException;
    // Desktops match the program's windows to its desktop entry, and take the icon from there.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORBEL_APP_ID));
    QApplication::setWindowIcon(ApplicationIcon());
    try {
        auto form1 = std::make_unique<TForm1>();
        auto form2 = std::make_unique<TForm2>();
        form1->OpenSettingsDialog = [dialog = form2.get()] { dialog->exec(); };
        MainFormCloseWatcher watcher(app, form1.get());
        // exit(), not quit(): it ends every wait on the stack, a modal dialog's too.
        SignalExit endOnSignal([form = form1.get()] {
            form->EndWithoutAsking();
            QCoreApplication::exit(0);
        });
        // Calls that come before the start-up has ended wait for it.
        ScriptingService scripting(new Unit1Remote(*form1), form1->Exchange);
        const QString busName = QStringLiteral("orbel-controler");
        struct Disconnect {
            QString name;
            bool connected;
            ~Disconnect() {
                if (connected) {
                    QDBusConnection::disconnectFromBus(name);
                }
            }
        } disconnect{busName, PublishScripting(scripting, busName)};
        // The loop's first event shows the panel, whose show event runs the start-up sequence.
        QTimer::singleShot(0, form1.get(),
                           [form = form1.get()] { RunGuarded([form] { form->show(); }); });
        app.exec();
    } catch (const std::exception& error) {
        ShowException(&error);
    } catch (...) {
        ShowException(nullptr);
    }
    return 0;
}
