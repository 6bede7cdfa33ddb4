#include "Startup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

#include <exception>
#include <memory>
#include <utility>

#include "Appearance.h"
#include "CommX.h"
#include "CommandLine.h"
#include "ErrorDisplay.h"
#include "MprisPlayer.h"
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

MainFormCloseWatcher::MainFormCloseWatcher(QApplication& app, QWidget* form,
                                           std::function<void()> confirmed)
    : form_(form), confirmed_(std::move(confirmed)) {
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
        if (confirmed_) {
            confirmed_();
        }
        // exit(), not quit(): quit() would first ask every visible window to close.
        QCoreApplication::exit(0);
    }
    return true;
}

bool LoadQtTranslations(QTranslator& translator) {
    // The interface is Japanese whatever the locale: Qt's own buttons and dialogs follow it.
    if (!translator.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    return QCoreApplication::installTranslator(&translator);
}

bool BringRunningInstanceForward() {
    const QString name = QStringLiteral("orbel-controler-second");
    QString why;
    QDBusConnection connection = bus::ConnectSessionBus(name, &why);
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{name};
    if (!connection.isConnected()) {
        return false;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(
        QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
        QString::fromLatin1(bus::kInterface), QStringLiteral("Show"));
    // Only the instance that holds the guard may answer; none is started for it.
    show.setAutoStartService(false);
    const QDBusMessage reply =
        connection.call(show, QDBus::Block, static_cast<int>(kShowTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool PublishScripting(ScriptingService& service, const QString& connectionName) {
    QString error;
    const QDBusConnection connection = bus::ConnectSessionBus(connectionName, &error);
    // Without the bus the program runs as ever, only not scriptable.
    if (!connection.isConnected() || !service.Publish(connection, &error)) {
        QTextStream(stderr) << "orbel-controler: スクリプトからの呼び出しは受け付けません: "
                            << error << Qt::endl;
    }
    return connection.isConnected();
}

void PublishPlayer(MprisPlayer& player, const QDBusConnection& connection) {
    QString error;
    if (!player.Publish(connection, &error)) {
        QTextStream(stderr) << "orbel-controler: デスクトップのメディア操作からは使えません: "
                            << error << Qt::endl;
    }
}

int RunApplication(QApplication& app, InstanceGuard& guard, const QString& guardPath) {
    // Before the first box: its button is Qt's too.
    QTranslator qtTexts;
    if (!LoadQtTranslations(qtTexts)) {
        QTextStream(stderr) << "orbel-controler: Qt's Japanese texts are missing "
                               "(qt6-translations-l10n); its buttons read in English"
                            << Qt::endl;
    }
    const std::string path = QFile::encodeName(guardPath).toStdString();
    GuardResult guarded = guard.Acquire(path);
    const bool inTray = app.arguments().contains(QLatin1String(cli::kTrayOption));
    // A run whose exit is confirmed is still closing its port: this start waits for it and goes
    // on. The user wants the remote: a run that goes on comes forward, and the box is only for
    // when it cannot be reached. A start with the session finds it running and leaves it where
    // it is.
    if (guarded == GuardResult::AlreadyExists && !InstanceGuard::HolderEnding(path) &&
        (inTray || BringRunningInstanceForward())) {
        return RefusalFor(guarded)->exitCode;
    }
    // Asked again: the run may have begun to end while it was asked to come forward.
    if (guarded == GuardResult::AlreadyExists && InstanceGuard::HolderEnding(path)) {
        guarded = guard.AcquireWithin(path, kEndingWait);
    }
    if (const auto refusal = RefusalFor(guarded)) {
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
        // Calls that come before the start-up has ended wait for it.
        auto* remote = new Unit1Remote(*form1);
        ScriptingService scripting(remote, form1->Exchange);
        MprisPlayer player(scripting, remote);
        const QString busName = QStringLiteral("orbel-controler");
        struct Disconnect {
            QString name;
            bool connected;
            void Now() {
                if (!connected) {
                    return;
                }
                connected = false;
                // Answered by the bus before it returns, and after every reply sent before it
                // (the callers the close answered): the name is free once this returns. Closing
                // the connection gives up any other name it holds.
                QDBusConnection(name).unregisterService(QString::fromLatin1(bus::kService));
                QDBusConnection::disconnectFromBus(name);
            }
            ~Disconnect() { Now(); }
        } disconnect{busName, PublishScripting(scripting, busName)};
        if (disconnect.connected) {
            PublishPlayer(player, QDBusConnection(busName));
        }
        // As the exit is confirmed: a start from now on waits for this run rather than refusing,
        // and the bus name is free for it at once.
        form1->ExitConfirmed = [&disconnect, &guard] {
            guard.MarkEnding();
            disconnect.Now();
        };
        // Once the confirmed close has closed the port: the rest touches nothing a new start uses.
        MainFormCloseWatcher watcher(app, form1.get(), [&guard] { guard.Release(); });
        // exit(), not quit(): it ends every wait on the stack, a modal dialog's too.
        SignalExit endOnSignal([form = form1.get(), &guard] {
            form->EndWithoutAsking();
            guard.Release();
            QCoreApplication::exit(0);
        });
        // The loop's first event shows the panel, whose show event runs the start-up sequence;
        // started with the session, it runs the sequence in the tray.
        QTimer::singleShot(0, form1.get(), [form = form1.get(), inTray] {
            RunGuarded([form, inTray] {
                if (inTray) {
                    form->StartInTray();
                } else {
                    form->show();
                }
            });
        });
        app.exec();
    } catch (const std::exception& error) {
        ShowException(&error);
    } catch (...) {
        ShowException(nullptr);
    }
    return 0;
}
