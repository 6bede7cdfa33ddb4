#pragma once
// A main panel and a simulated television on a pseudo-terminal linked as COM1. The settings file
// lies in the test's own temporary home, so that no two tests share one.

#include <QSlider>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "PanelTestSupport.h"
#include "TvSimFixture.h"

namespace paneltest {

class PanelTvTest : public orbeltest::TvSimTest {
protected:
    // TIMEOUT -5 gives 500 ms, short enough for the tests that wait for a time-out.
    static constexpr const char* kShortTimeout = "[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n";

    void SetUp() override {
        TvSimTest::SetUp();
        settingsPath_ = QString::fromStdString((home().path() / "orbel-controler.INI").string());
        form_ = std::make_unique<TForm1>();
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
    // line a moment after the simulator's write returns, so the line must look empty on two
    // probes in a row.
    bool lineDrained() {
        if (!pumpUntil([this] { return sim().waitUntilSent(std::chrono::milliseconds{0}); },
                       kWait)) {
            return false;
        }
        int emptyProbes = 0;
        return pumpUntil(
            [&] {
                const bool empty = form().Comm->GetReceiveLength() == 0 &&
                                   form().Comm->WaitingNotifications() == 0;
                emptyProbes = empty ? emptyProbes + 1 : 0;
                return emptyProbes >= 2;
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
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> dialog_;
};

} // namespace paneltest
