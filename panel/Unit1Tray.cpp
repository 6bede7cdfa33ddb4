// The tray: minimising puts the panel away behind the tray icon, a double click on the icon
// brings it back, and the icon's pop-up menu runs the panel's own keys.

#include <QAction>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <QCoreApplication>
#include <QMenu>

#include "Autostart.h"
#include "ErrorDisplay.h"
#include "Unit1.h"

namespace {

// How often a panel in the tray checks that the tray host is still there.
constexpr std::chrono::seconds kTrayWatch{1};

} // namespace

void TForm1::ConnectTray() {
    TrayWatchTmr = new QTimer(this);
    TrayWatchTmr->setObjectName(QStringLiteral("TrayWatchTmr"));
    TrayWatchTmr->setInterval(kTrayWatch);

    const auto guarded = GuardedBy(this);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                RunGuarded([this, reason] { TrayIcon1Activated(reason); });
            });
    connect(TrayWatchTmr, &QTimer::timeout, this, guarded(&TForm1::FollowTray));
    connect(ShowPanel, &QAction::triggered, this, guarded(&TForm1::BringToFront));
    connect(StartAtLogin, &QAction::triggered, this, guarded(&TForm1::StartAtLoginClick));
    // The entry may have been changed by the desktop's own settings meanwhile.
    connect(Popup, &QMenu::aboutToShow, this,
            [this] { RunGuarded([this] { StartAtLogin->setChecked(autostart::IsOn()); }); });
    StartAtLogin->setChecked(autostart::IsOn());

    const std::pair<QAction*, void (TForm1::*)()> items[] = {
        {N1, &TForm1::N1Click},           {IN1, &TForm1::IN1Click},
        {IN2, &TForm1::IN2Click},         {IN3, &TForm1::IN3Click},
        {IN4, &TForm1::IN4Click},         {IN5, &TForm1::IN5Click},
        {IN6, &TForm1::IN6Click},         {IN7, &TForm1::IN7Click},
        {C1, &TForm1::C1Click},           {C2, &TForm1::C2Click},
        {C3, &TForm1::C3Click},           {C4, &TForm1::C4Click},
        {C5, &TForm1::C5Click},           {C6, &TForm1::C6Click},
        {C7, &TForm1::C7Click},           {C8, &TForm1::C8Click},
        {C9, &TForm1::C9Click},           {C10, &TForm1::C10Click},
        {C11, &TForm1::C11Click},         {C12, &TForm1::C12Click},
        {PAnalog, &TForm1::PAnalogClick}, {PDigital, &TForm1::PDigitalClick},
        {PBS, &TForm1::PBSClick},         {PCS, &TForm1::PCSClick},
        {N24, &TForm1::N24Click},
    };
    for (const auto& [item, handler] : items) {
        connect(item, &QAction::triggered, this, guarded(handler));
    }
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() ||
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized)) {
        return;
    }
    // Without a tray the panel stays minimised in the taskbar: hidden, it could not be reached.
    // Hiding is left to the event loop: the window system is still busy minimising the window.
    QTimer::singleShot(0, this, [this] {
        RunGuarded([this] {
            if (isMinimized() && !InTray && TrayAvailable()) {
                ApplicationEvents1Minimize();
            }
        });
    });
}

void TForm1::StartInTray() {
    if (!TrayAvailable()) {
        showMinimized();
        return;
    }
    // Placed as a first show would place it, for when it is brought up.
    CentreOnScreen();
    ApplicationEvents1Minimize();
    RunGuarded([this] { FormShow(); });
    NoteStartPlace();
}

void TForm1::ApplicationEvents1Minimize() {
    TrayIcon1->setVisible(true);
    InTray = true;
    hide();
    TrayWatchTmr->start();
}

void TForm1::TrayIcon1Activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        TrayClicks.DoubleClicked();
        TrayIcon1DblClick();
    } else if (reason == QSystemTrayIcon::Trigger) {
        const std::chrono::milliseconds interval{
            QGuiApplication::styleHints()->mouseDoubleClickInterval()};
        if (TrayClicks.Activated(TrayActivation::Clock::now(), interval)) {
            TrayIcon1DblClick();
        }
    }
}

void TForm1::TrayIcon1DblClick() {
    if (!InTray) {
        return;
    }
    InTray = false;
    TrayWatchTmr->stop();
    // Shown in the normal state: a window shown while still marked minimised would map iconic.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    TrayIcon1->setVisible(false);
    raise();
    activateWindow();
}

void TForm1::BringToFront() {
    if (InTray) {
        TrayIcon1DblClick();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::FollowTray() {
    if (!InTray || TrayAvailable()) {
        return;
    }
    // The tray host went away: the panel goes back to the taskbar, minimised as the user left it.
    InTray = false;
    TrayWatchTmr->stop();
    TrayIcon1->setVisible(false);
    showMinimized();
}

void TForm1::StartAtLoginClick() {
    struct Follow {
        QAction* item;
        ~Follow() { item->setChecked(autostart::IsOn()); }
    } follow{StartAtLogin};
    if (StartAtLogin->isChecked()) {
        autostart::TurnOn(QCoreApplication::applicationFilePath());
    } else {
        autostart::TurnOff();
    }
}

void TForm1::N1Click() {
    PowerClick();
}
void TForm1::IN1Click() {
    ModeIN1Click();
}
void TForm1::IN2Click() {
    ModeIN2Click();
}
void TForm1::IN3Click() {
    ModeIN3Click();
}
void TForm1::IN4Click() {
    ModeIN4Click();
}
void TForm1::IN5Click() {
    ModeIN5Click();
}
void TForm1::IN6Click() {
    ModeIN6Click();
}
void TForm1::IN7Click() {
    ModeIN7Click();
}
void TForm1::C1Click() {
    CH1Click();
}
void TForm1::C2Click() {
    CH2Click();
}
void TForm1::C3Click() {
    CH3Click();
}
void TForm1::C4Click() {
    CH4Click();
}
void TForm1::C5Click() {
    CH5Click();
}
void TForm1::C6Click() {
    CH6Click();
}
void TForm1::C7Click() {
    CH7Click();
}
void TForm1::C8Click() {
    CH8Click();
}
void TForm1::C9Click() {
    CH9Click();
}
void TForm1::C10Click() {
    CH10Click();
}
void TForm1::C11Click() {
    CH11Click();
}
void TForm1::C12Click() {
    CH12Click();
}

// Pressing a band checks its radio button and runs its handler, which reloads the settings and
// marks the item.
void TForm1::PAnalogClick() {
    PressKey(QStringLiteral("Analog"));
}
void TForm1::PDigitalClick() {
    PressKey(QStringLiteral("Digital"));
}
void TForm1::PBSClick() {
    PressKey(QStringLiteral("BS"));
}
void TForm1::PCSClick() {
    PressKey(QStringLiteral("CS"));
}

void TForm1::N24Click() {
    close();
}
