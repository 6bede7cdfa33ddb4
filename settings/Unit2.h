#pragma once
// The settings dialog: six tabs that edit every key of the settings file. Each show reads the
// file afresh and lists the serial ports; OK writes every key at once; cancel writes nothing.
// Which keys there are, their order and their defaults come from SettingsKeys.h.

#include <QColor>
#include <QDialog>
#include <QFrame>

#include <functional>
#include <memory>
#include <vector>

#include "LineConfig.h"
#include "TabRows.h"

class TTvSearch;
class QColorDialog;
class QComboBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

// A filled area that reports clicks, for the colour picture. A click on an inner panel reaches
// only that panel. Space also clicks it when it has the focus.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent = nullptr);

    // A colour of the 0x00BBGGRR form, kept as it was set; the low 24 bits are shown.
    int Color() const { return color_; }
    void SetColor(int bgr);

    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int color_ = 0;
    bool pressed_ = false;
};

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // The settings file to use instead of the one beside the executable; for tests.
    void UseSettingsFile(const QString& path);

    TabbedPages* Page;
    QWidget* INName;
    QWidget* CH;
    QWidget* CHNum;
    QWidget* Url;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QLineEdit* GuideUrl;
    // The line: "COMポート" takes the COM number of ComPort, "ネットワーク" the address below.
    QRadioButton* ComPortChoice;
    QRadioButton* NetworkChoice;
    QComboBox* ComPort;
    // What stands behind the chosen COM number.
    QLabel* ComPortInfo;
    // "テレビを探す": asks every port with a device for the television; "中止" while it does.
    QPushButton* FindTv;
    // How many ports are left while searching; the outcome afterwards.
    QLabel* FindState;
    // One line for each port asked, with its outcome.
    QListWidget* FindResults;
    QComboBox* TimeOut;
    // The network line: "アドレス", "ユーザー名" and the masked "パスワード". The password is not
    // shown on show, whether or not one is stored: typing one replaces the stored one.
    QLineEdit* Address;
    QLineEdit* User;
    QLineEdit* Password;
    // Says where the password goes when no secret store answers.
    QLabel* PasswordNote;
    // What FindTv, FindState and FindResults show.
    TTvSearch* Search = nullptr;
    TPanel* Panel1;
    TPanel* Panel2;
    TPanel* Panel3;
    QPushButton* Button2;
    QPushButton* OK;
    QPushButton* Button1;
    QColorDialog* Color = nullptr;

    // Runs the colour chooser modally and returns its result (QDialog::Accepted or Rejected);
    // tests answer in its place, so that nothing waits for a hand.
    std::function<int(QColorDialog&)> ExecuteColor;

    // The edit holding each text key, aligned with settingskeys::DialogKeys() (null for the
    // keys held by a list or a colour panel).
    const std::vector<QLineEdit*>& KeyEdits() const { return keyEdits_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void OKClick();
    void Button1Click();
    void Panel1Click();
    void Panel2Click();
    void Panel3Click();
    void Button2Click();
    void ComPortChange();
    // Enables the controls of the chosen line.
    void LineChoiceChange();
    // The line the port tab names now, as OK would store it.
    lineconfig::LineConfig LineChosen() const;
    // The port list's captions afresh, the selection kept.
    void FillPortList();

    void CreateControls();
    void ConnectHandlers();
    // Tab follows what the eye sees on each tab (TabOrder.h); on show it starts on the first.
    void OrderTabStops();
    void FocusFirstStop();
    void ChooseColor(TPanel* panel);
    QString SettingsPath() const;

    QString settingsFileOverride_;
    std::vector<QLineEdit*> keyEdits_;
    // Whether this show has asked if a secret store answers.
    bool storeProbed_ = false;
    // The colour last confirmed in the chooser during the run; black before the first.
    QColor confirmedColor_ = Qt::black;
};
