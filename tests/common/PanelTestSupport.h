#pragma once
// Helpers for the tests of the main panel: a reach into the panel's private state and a hand that
// drives the settings dialog. The event pump (Pump.h) and the box answerer (ModalProbe.h) come
// with it; the QApplication comes from linking orbel_testpanel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "CommandExchange.h"
#include "Cp932.h"
#include "FileBytes.h"
#include "ModalProbe.h"
#include "Pump.h"
#include "Unit1.h"
#include "Unit2.h"

// The panel's private state and operations, as the tests need them.
struct TForm1Access {
    static void SendCommand(TForm1& f, const QString& code, const QString& parameter) {
        f.SendCommand(code, parameter);
    }
    static void LoadSettings(TForm1& f) { f.LoadSettings(); }
    // The start-up sequence without its queries, through its own steps: ended as far as
    // callers from outside can tell, the power state not reported yet.
    static void OpenPort(TForm1& f) {
        f.ResetStartupState();
        f.OpenSettingsPort();
        f.EndStartup();
    }
    static TNetLine& NetLine(TForm1& f) { return *f.NetLine; }
    static int PowerState(const TForm1& f) { return f.PowerState; }
    static void SetPowerState(TForm1& f, int value) { f.PowerState = value; }
    static int PortNumber(const TForm1& f) { return f.LineSettings.portNumber; }
    static int ReplyTimeout(const TForm1& f) { return f.Exchange->ReplyTimeout(); }
    static int OffTimerStep(const TForm1& f) { return f.OffTimerStep; }
    static void SetOffTimerStep(TForm1& f, int value) { f.OffTimerStep = value; }
    static bool VolumeArmed(const TForm1& f) { return f.VolumeArmed; }
    static void SetVolumeArmed(TForm1& f, bool value) { f.VolumeArmed = value; }
    static bool StartupDone(const TForm1& f) { return f.StartupDone; }
    static const QString& TvGuideUrl(const TForm1& f) { return f.TvGuideUrl; }
    static const std::array<QString, 12>& ChannelNumbers(const TForm1& f) {
        return f.ChannelNumbers;
    }
};

namespace paneltest {

// Acts on each settings dialog that comes up modally while it lives: `act` gets the dialog and
// must close it (a click on OK or cancel).
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(TForm2&)> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(std::chrono::milliseconds{20});
    }
    int shown() const { return shown_; }
    // Whether cancel could be pressed when the dialog came up, for each time it did.
    const std::vector<bool>& cancelEnabled() const { return cancelEnabled_; }

private:
    void look() {
        auto* dialog = qobject_cast<TForm2*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || busy_) {
            return;
        }
        busy_ = true;
        ++shown_;
        cancelEnabled_.push_back(dialog->Button1->isEnabled());
        act_(*dialog);
        busy_ = false;
    }

    std::function<void(TForm2&)> act_;
    QTimer timer_;
    int shown_ = 0;
    bool busy_ = false;
    std::vector<bool> cancelEnabled_;
};

inline void WriteSettings(const QString& path, const QString& text) {
    WriteBytes(path, ToCp932(text));
}

} // namespace paneltest
