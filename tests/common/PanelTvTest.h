#pragma once
// A main panel and a simulated television on a pseudo-terminal linked as COM1. The settings file
// lies in the test's own temporary home, so that no two tests share one.

#include <QSlider>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "CommX.h"
#include "PanelTestSupport.h"
#include "SysIo.h"
#include "TvSimFixture.h"

namespace paneltest {

// The real system calls, with the serial component's fixed delays of 100 ms and more (the
// settling times of an open and a close, a break's length) a tenth as long: a pseudo-terminal
// needs none, and nearly every panel test opens and closes the port. A test about the line's own
// timing (a character's time at a very low rate) takes the real delays: useRealDelays().
class ShortDelayIo : public SysIo {
public:
    std::atomic<bool> real{false};

    void sleepFor(std::chrono::milliseconds duration) override {
        const bool shorten = !real && duration >= std::chrono::milliseconds(100);
        SysIo::sleepFor(shorten ? duration / 10 : duration);
    }
};

class PanelTvTest : public orbeltest::TvSimTest {
protected:
    // TIMEOUT -5 gives 500 ms, short enough for the tests that wait for a time-out.
    static constexpr const char* kShortTimeout = "[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n";

    void SetUp() override {
        TvSimTest::SetUp();
        settingsPath_ = QString::fromStdString((home().path() / "orbel-controler.INI").string());
        form_ = std::make_unique<TForm1>(nullptr, &io_);
        form_->UseSettingsFile(settingsPath_);
    }
    void TearDown() override {
        // The panel lets go of the port before the television goes.
        form_->OpenSettingsDialog = nullptr;
        dialog_.reset();
        form_.reset();
        TvSimTest::TearDown();
    }

    TForm1& form() { return *form_; }
    void useRealDelays() { io_.real = true; }

    // The settings dialog beside the panel, as in the program; made on first use, so that the
    // panel's other tests run without one.
    TForm2& dialog() {
        if (!dialog_) {
            dialog_ = std::make_unique<TForm2>();
            dialog_->UseSettingsFile(settingsPath_);
            form_->OpenSettingsDialog = [this] { dialog_->exec(); };
        }
        return *dialog_;
    }
    const QString& settingsPath() const { return settingsPath_; }
    void writeSettings(const QString& text) { WriteSettings(settingsPath_, text); }

    // Loads the settings and opens their port, as the start-up sequence does, without the
    // start-up queries.
    void openPort(const QString& settings = QString::fromLatin1(kShortTimeout)) {
        writeSettings(settings);
        TForm1Access::OpenPort(form());
    }

    // One exchange; the result area's text when it has ended.
    QString send(const QString& code, const QString& parameter) {
        TForm1Access::SendCommand(form(), code, parameter);
        return form().Result->text();
    }

    // Until the television has written all it owes so far and the panel has taken it off the
    // line: nothing unread on the line and no notification of the read worker pending. Runs the
    // event loop meanwhile, so that the panel reads. The kernel hands the bytes to our end of the
    // line a moment after the simulator's write returns (later on a loaded machine), and nothing
    // shows them on their way, so the line must look empty for a while: two probes in a row
    // proved too short under load.
    bool lineDrained() {
        if (!pumpUntil([this] { return sim().waitUntilSent(std::chrono::milliseconds{0}); },
                       kWait)) {
            return false;
        }
        constexpr auto kQuiet = std::chrono::milliseconds{100};
        std::optional<std::chrono::steady_clock::time_point> emptySince;
        return pumpUntil(
            [&] {
                const bool empty = form().Comm->GetReceiveLength() == 0 &&
                                   form().Comm->WaitingNotifications() == 0;
                const auto now = std::chrono::steady_clock::now();
                if (!empty) {
                    emptySince.reset();
                } else if (!emptySince) {
                    emptySince = now;
                }
                return emptySince && now - *emptySince >= kQuiet;
            },
            kWait);
    }

    void setFaults(void (*change)(tvsim::Options&)) {
        tvsim::Options o = defaultOptions();
        change(o);
        sim().setOptions(o);
    }

private:
    QString settingsPath_;
    ShortDelayIo io_; // outlives the panel
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> dialog_;
};

} // namespace paneltest
