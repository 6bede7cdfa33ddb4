#pragma once
// The main panel: a narrow window laid out like a hand-held remote control. This file holds its
// controls and state; construction and layout are in Unit1.cpp, its part in the command exchange
// (exchange/CommandExchange.h) in Unit1Exchange.cpp, the loading of the settings file in
// Unit1Settings.cpp, the keys in Unit1Keys.cpp, the volume slider in Unit1Volume.cpp, the manual
// panel, the timed send and the TV guide in Unit1Manual.cpp, the tray icon and its menu in
// Unit1Tray.cpp, and a line that goes away and comes back (exchange/LineWatch.h) in
// Unit1Line.cpp.

#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <QPointer>
#include <QTime>
#include <QUrl>

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The lines, the exchange and the watch are only pointed to here: a change to the line's seam
// rebuilds the files that use them, not everything that includes the panel.
#include "LineConfig.h"
#include "LineWatch.h"
#include "PanelKeys.h"
#include "PanelRemote.h"
#include "Reply.h"
#include "TrayActivation.h"
#include "TvGuide.h"

class SysIo;
class TCommX;
class TLineChoice;
class TNetLine;
class TSerialLine;
namespace exchange {
class CommandExchange;
} // namespace exchange

class QAction;
class QActionGroup;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QKeyEvent;
class QShortcut;
class QSlider;
class QTimer;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // io: the serial port's system calls, the process's own when null (tests shorten the
    // component's fixed delays through it).
    explicit TForm1(QWidget* parent = nullptr, SysIo* io = nullptr);
    ~TForm1() override;

    // The settings file to read instead of the one beside the executable; for tests, which must
    // not share a file with each other.
    void UseSettingsFile(const QString& path);

    // The set's power as those outside the window are told it (the bus, the desktop's media
    // controls): a power query's value, and also a power command that the set answered "OK",
    // with what it was sent. 0 off, 1 on, 255 not known. StateChanged tells its changes.
    // PowerState, which the power key reads, follows value replies alone.
    int PublishedPowerState() const { return PublishedPower; }
    // The letter of the band whose radio button is checked ('A', 'D', 'B', 'C').
    QChar CurrentBand() const;
    // The start-up sequence has sent its two queries and they have ended, or it gave up.
    bool StartupHasEnded() const { return StartupEndedFlag; }
    // What the panel shows, for those outside the window (Unit1State.cpp); StateChanged tells
    // when the volume, the band or the line may read differently.
    // -1 until the television has reported its volume or taken one of the slider's.
    int CurrentVolume() const;
    // The control name of the checked band's key ("Analog", "Digital", "BS", "CS").
    QString CurrentBandKey() const;
    QString ResultText() const;
    // What Result shows, as a kind: a reply's judged kind, or the panel's own text's.
    exchange::ResultKind ResultKind() const { return ResultKind_; }
    exchange::LineState CurrentLine() const;
    // Why the port did not open, while the line is closed for it; empty otherwise.
    QString LineReason() const;
    // The line as the user names it: COMn or the network address, never a password.
    QString LineName() const;
    // What Result shows when the line is lost.
    QString LineLostText() const;
    // The channel or input key the set last answered "OK" to; see PanelRemote::Tuned.
    PanelRemote::Tuned CurrentTuned() const { return LastTune; }

    // Runs the handler of the key with this object name as a click on it would, also while the
    // panel is disabled by an exchange, and returns once the handler has returned. A band
    // ("Analog", "Digital", "BS", "CS") is checked first. The name is taken in any case, and a
    // key's alias (panelkeys::kKeyAliases) names it too. False for a name that is no key. Given
    // `failure`, what the handler throws is put there instead of being shown.
    bool PressKey(const QString& name, std::exception_ptr* failure = nullptr);
    // Whether a script may press the key of this name (in any case): the remote's own keys and
    // bands. The manual send and the TV-guide key are the panel's alone.
    static bool ScriptableKey(QStringView name);
    // Their control names, in the panel's order.
    static QStringList ScriptableKeyNames();

    // Moves the volume slider to `volume` (held within its range) as a user's move does;
    // `whenDone` runs when the command of that move has ended, or at once when it makes none
    // (the same value, or the first change of a run, which only arms the slider).
    void MoveVolume(int volume, std::function<void()> whenDone);

    // Brings the panel up, from the tray as a double click on its icon does, from the taskbar or
    // from behind other windows.
    void BringToFront();

    // Runs the start-up sequence as the first show does, with the panel waiting in the tray (a
    // start with the session); minimised in the taskbar where there is no tray.
    void StartInTray();

    // What a confirmed exit does, without asking (the system asks the program to end): the
    // running and waiting exchanges are abandoned, the port closed, and every modal box and the
    // settings dialog put away unanswered, so that nothing is written. The caller ends the event
    // loop.
    void EndWithoutAsking();

    // Runs as soon as the exit is confirmed (or EndWithoutAsking runs), once the waiting
    // exchanges have been abandoned and the window's place kept, before the line is closed: the
    // program gives up what a new start needs that the close does not (its bus name). Must not
    // throw.
    std::function<void()> ExitConfirmed;

    // Whether the desktop has a tray to minimise into, asked at each minimise. Tests set it.
    std::function<bool()> TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // Shows the settings dialog modally and returns when it closes: the program's entry gives it
    // the dialog made beside the panel. Unset, the settings key and the first run show none.
    std::function<void()> OpenSettingsDialog;
    // Where the TV-guide key hands its address: the desktop's handler. Tests record it instead.
    // False when nothing could take it.
    std::function<bool(const QUrl&)> OpenTvGuide = OpenWithDesktop;
    // Shows a notification of the desktop's through the tray icon; used while the panel is in
    // the tray, where a lost or returned line would otherwise go unseen. Tests record it instead.
    std::function<void(const QString& text, QSystemTrayIcon::MessageIcon icon)> NotifyTray =
        [this](const QString& text, QSystemTrayIcon::MessageIcon icon) {
            TrayIcon1->showMessage(windowTitle(), text, icon);
        };
    // The time of day that the timed send compares with the set time. Tests set it.
    std::function<QTime()> TimeOfDay = [] { return QTime::currentTime(); };

    // Power key, title, input keys, function keys.
    QPushButton* Power;
    QLabel* Label7;
    QPushButton* ModeTV;
    QPushButton* ModeIN1;
    QPushButton* ModeIN2;
    QPushButton* ModeIN3;
    QPushButton* ModeIN4;
    QPushButton* ModeIN5;
    QPushButton* ModeIN6;
    QPushButton* ModeIN7;
    QPushButton* Button1;
    QPushButton* Button3;
    QPushButton* Button7;
    QPushButton* Button8;
    QPushButton* Button9;
    QPushButton* Button10;
    // Band group.
    QGroupBox* GroupBox1;
    QRadioButton* Analog;
    QRadioButton* Digital;
    QRadioButton* BS;
    QRadioButton* CS;
    // Channel keys.
    QPushButton* CH1;
    QPushButton* CH2;
    QPushButton* CH3;
    QPushButton* CH4;
    QPushButton* CH5;
    QPushButton* CH6;
    QPushButton* CH7;
    QPushButton* CH8;
    QPushButton* CH9;
    QPushButton* CH10;
    QPushButton* CH11;
    QPushButton* CH12;
    QLabel* Label6;
    QPushButton* Button11;
    QPushButton* Button12;
    // Volume row.
    QLabel* Label4;
    QLabel* VolumeVal;
    QPushButton* Button4;
    QSlider* Volume;
    // Manual control panel.
    QFrame* Panel1;
    QLabel* Label8;
    QLabel* Label1;
    QLabel* Label2;
    QComboBox* Apart;
    QLineEdit* Bpart;
    QPushButton* Button5;
    QCheckBox* BtnSel;
    QCheckBox* TimeSender;
    QFrame* TimePanel;
    QComboBox* Hour;
    QLabel* Label3;
    QComboBox* Min;
    QLabel* Label5;
    QComboBox* Sec;
    // Result area and bottom row.
    QLabel* Result;
    QPushButton* Button13;
    QPushButton* Button6;
    QPushButton* Button2;
    // No visible form.
    TCommX* Comm;
    // The line chosen in the settings: the serial port Comm, or the network line.
    TSerialLine* SerialLine;
    TNetLine* NetLine;
    TLineChoice* Line;
    // Owns the reply timers RxStartTmr and RxEndTmr; talks through Line.
    exchange::CommandExchange* Exchange;
    // Closes a line that went away and opens it again when it is back: see Unit1Line.cpp.
    exchange::LineWatch* Watch;
    // Holds back the greyed panel's paint while a frame leaves: see Unit1Exchange.cpp.
    QTimer* PaintHoldTmr;
    QTimer* VolumeDelayTmr;
    QTimer* SendTmr;
    QSystemTrayIcon* TrayIcon1;
    QMenu* Popup;
    // Above the design's items: the panel for those who cannot double-click the icon, and the
    // start with the session.
    QAction* ShowPanel;
    QAction* StartAtLogin;
    QAction* ShowPanelSeparator;
    QAction* N1;
    QAction* N23;
    QMenu* V1;
    QActionGroup* BandItems;
    QAction* PAnalog;
    QAction* PDigital;
    QAction* PBS;
    QAction* PCS;
    QMenu* N11;
    QAction* IN1;
    QAction* IN2;
    QAction* IN3;
    QAction* IN4;
    QAction* IN5;
    QAction* IN6;
    QAction* IN7;
    QMenu* N21;
    QAction* C1;
    QAction* C2;
    QAction* C3;
    QAction* C4;
    QAction* C5;
    QAction* C6;
    QAction* C7;
    QAction* C8;
    QAction* C9;
    QAction* C10;
    QAction* C11;
    QAction* C12;
    QAction* nyuuryoku1;
    QAction* N24;

Q_SIGNALS:
    // The caption of Result was set, whether or not it differs from the last one.
    void ResultChanged(const QString& text);
    // A key, "コマンド・引数はボタンから選択" being ticked, filled the manual panel instead of
    // sending.
    void ManualPanelFilled();
    // The start-up sequence's queries have ended: StartupHasEnded() holds from now on.
    void StartupEnded();
    void StateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct TForm1Access;

    void FormShow();
    // The start-up sequence's two halves around a first run's dialog: the state it starts from,
    // then the settings read and their port opened (its queries follow).
    void ResetStartupState();
    void OpenSettingsPort();
    void FormCloseQuery(bool& CanClose);
    void Button6Click();
    void Button13Click();
    void ShowSettingsDialog();
    void LoadSettings();

    // Keys (Unit1Keys.cpp). Each is the thin entry of its key; the behaviour is in the tables of
    // PanelKeys.h.
    void PowerClick();
    void ModeTVClick();
    void ModeIN1Click();
    void ModeIN2Click();
    void ModeIN3Click();
    void ModeIN4Click();
    void ModeIN5Click();
    void ModeIN6Click();
    void ModeIN7Click();
    void Button1Click();
    void Button3Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void AnalogClick();
    void DigitalClick();
    void BSClick();
    void CSClick();
    void CH1Click();
    void CH2Click();
    void CH3Click();
    void CH4Click();
    void CH5Click();
    void CH6Click();
    void CH7Click();
    void CH8Click();
    void CH9Click();
    void CH10Click();
    void CH11Click();
    void CH12Click();
    void Button11Click();
    void Button12Click();
    // Volume and mute (Unit1Volume.cpp).
    void VolumeChange();
    void VolumeScrolled(int action);
    void VolumeDelayTmrTimer();
    void Button4Click();
    // Manual panel, timed send and TV guide (Unit1Manual.cpp).
    void Button5Click();
    void TimeSenderClick();
    void SendTmrTimer();
    void Button2Click();

    // Tray icon and pop-up menu (Unit1Tray.cpp).
    void ApplicationEvents1Minimize();
    void TrayIcon1DblClick();
    void N1Click();
    void IN1Click();
    void IN2Click();
    void IN3Click();
    void IN4Click();
    void IN5Click();
    void IN6Click();
    void IN7Click();
    void C1Click();
    void C2Click();
    void C3Click();
    void C4Click();
    void C5Click();
    void C6Click();
    void C7Click();
    void C8Click();
    void C9Click();
    void C10Click();
    void C11Click();
    void C12Click();
    void PAnalogClick();
    void PDigitalClick();
    void PBSClick();
    void PCSClick();
    void N24Click();
    // Writes or removes the autostart entry as the item's tick says, and ticks it as it is.
    void StartAtLoginClick();

    void SendCommand(const QString& code, const QString& parameter);

    void CreateControls(SysIo* io);
    void ConnectHandlers();
    void CentreOnScreen();
    // Moves the window to `wanted`, or as near as keeps it on a screen (WindowPlace.h).
    void PlaceWindow(QPoint wanted);
    // The window's frame and its title bar's height; estimated before the window manager framed it.
    std::pair<QSize, int> FrameEstimate() const;
    // Keeps the window's place in the settings file when it moved since the start placed it.
    void SaveWindowPlace();
    // The start-up sequence has let the window go on screen: where it stands now is the start's
    // place, not a move of the user's.
    void NoteStartPlace();
    void ShowResult(const QString& text);
    void ShowResult(const QString& text, exchange::ResultKind kind);
    QString SettingsPath() const;
    // The panel's part in the exchange: see Unit1Exchange.cpp.
    void ConnectExchange();
    // A line that went away and came back (Unit1Line.cpp).
    void ConnectLineWatch();
    // Opens the settings' line; a port with nothing behind it, or an address that does not answer
    // yet, is watched until it comes.
    void OpenLine();
    void ConnectStateChanged();
    // Puts the settings' line behind Line: the network line when they name an address, else COMn.
    void ChooseLine();
    // The network line's password when the set asks: from the secret store, or asked of the user.
    std::optional<QString> LinePasswordNow(QString& reason);
    // After an open refused: a refused login's password is not given again.
    void NoteRefusal();
    void LineBack();
    // The start-up's two queries, "POWR" "?" then "VOLM" "?", queued side by side; the volume
    // they bring is shown, not sent back. `whenDone` is told, once both have ended, whether
    // either brought a reply; not when the program closes first.
    void QueryTheSet(std::function<void(bool answered)> whenDone);
    // What the panel knew of the set it talked to (its power and volume) no longer holds: the
    // line goes to another one.
    void ForgetTheSet();
    void PublishPower(int power);
    // The return's volume query has brought the television's volume.
    void FollowReturnedVolume(int volume);
    void InExchange(const std::function<void()>& step);
    void ShowOutcome(const exchange::Outcome& outcome);
    void AbandonExchanges();
    void HoldPaint();
    void ReleasePaint();
    // The keys' shared steps: see Unit1Keys.cpp.
    struct KeyEntry;
    static std::span<const KeyEntry> Keys();
    // The key of this control name, whatever its case.
    static const KeyEntry* FindKey(QStringView name);
    void RunKey(const KeyEntry& key);
    void ConnectKeys();
    // The keyboard's shortcuts (panelkeys::kShortcuts) and the keys' tool tips that name them.
    void ConnectShortcuts();
    void FollowFocus(QWidget* now);
    panelkeys::FocusKind FocusKindOf(QWidget* focus) const;
    // The band group's keyboard: one stop of Tab, the arrows choose.
    void ConnectBands();
    void FollowBandStop();
    // The slider's position beside its handle while it is dragged.
    void ShowVolumeTip();
    void FixedKey(const char* name);
    void ChannelKey(int n);
    // After a tuning key's own command: the key is what the set now shows when it answered "OK".
    void FollowTuning(const QString& key, const QString& code);
    // Any tuning command answered "OK" leaves the channel unknown until its key says otherwise.
    void ForgetTuning(const QString& code);
    void BandChosen(QAction* item);
    // Selects the command list item of the code and writes the parameter beside it.
    void FillManualPanel(const char* code, const QString& parameter);
    // The tray's shared steps: see Unit1Tray.cpp.
    void ConnectTray();
    void TrayIcon1Activated(QSystemTrayIcon::ActivationReason reason);
    void FollowTray();

    std::array<QString, 12> ChannelNumbers;
    QString TvGuideUrl;
    bool VolumeArmed = false;
    // The slider shows the television's volume: it reported it, or took the slider's.
    bool VolumeReported = false;
    // The slider's own "VOLM" commands handed to the exchange and not yet ended.
    int VolumeSends = 0;
    // What Result shows, as a kind (ResultKind()).
    exchange::ResultKind ResultKind_ = exchange::ResultKind::None;
    // The exchange running now is the volume query of a line's return.
    bool ReturnVolumeQuery = false;
    // LinePassword::Stores() when the set last refused the login: a password typed since then
    // is the user's act that opens the held line again.
    unsigned StoresAtRefusal = 0;
    int OffTimerStep = 0;
    int PowerState = 0;
    PanelRemote::Tuned LastTune;
    // PublishedPowerState(); set through PublishPower.
    int PublishedPower = 255;
    // The parameter of the exchange running now, as it was asked for.
    QString RunningParameter;
    // The line the settings name, as last read; behind Line since the last ChooseLine.
    lineconfig::LineConfig LineSettings;

    // Set by the first run of the start-up sequence and never cleared. One per panel rather than
    // per process, so that tests can build several panels.
    bool StartupDone = false;
    // The start-up sequence has let the window go on screen; before that it has no place to keep.
    bool PlacedOnScreen = false;
    // The window's place as the settings file has it.
    std::optional<QPoint> SavedPlace;
    // Where the start-up sequence put the window (or where it was last kept); the place is
    // written only when the window stands elsewhere.
    std::optional<QPoint> StartPlace;
    bool StartupEndedFlag = false;
    void EndStartup();
    // Waiting for the end of the command that the slider's pending move makes.
    std::vector<std::function<void()>> VolumeWaiters;

    // While PressKey runs a key for a caller that takes its failure: where the handler's goes.
    std::exception_ptr* PressFailure = nullptr;
    // The exit confirmation is on screen; a second close request meanwhile is refused.
    bool AskingToClose = false;
    // EndWithoutAsking has run: steps that would open the port or a dialog again are skipped.
    bool Ending = false;

    QString SettingsFileOverride;
    std::array<QPushButton*, 7> InputKeys{};
    std::array<QPushButton*, 12> ChannelKeys{};
    std::array<QAction*, 7> InputItems{};
    std::array<QAction*, 12> ChannelItems{};

    std::vector<QShortcut*> Shortcuts;
    // The control that had the keyboard focus when the first of a run of exchanges greyed the
    // panel: a disabled panel loses its focus, and it goes back there when the panel is enabled.
    QPointer<QWidget> FocusBeforeExchange;

    // The panel is hidden and reached through the tray icon.
    bool InTray = false;
    TrayActivation TrayClicks;
    // While in the tray: notices a tray host that goes away, so the panel never ends out of reach.
    QTimer* TrayWatchTmr = nullptr;
};

// The main panel of the running program: set by TForm1's constructor, cleared by its destructor.
extern TForm1* Form1;
