// LoadSettings: reads the current band's settings and applies them to the panel. The file is
// read once for each call.

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "Appearance.h"
#include "ErrorDisplay.h"
#include "IniFile.h"
#include "PanelKeys.h"
#include "PanelSettings.h"
#include "Unit1.h"

QChar TForm1::CurrentBand() const {
    return panelsettings::BandLetter(Analog->isChecked(), Digital->isChecked(), BS->isChecked(),
                                     CS->isChecked());
}

void TForm1::LoadSettings() {
    using namespace panelsettings;
    const PanelSettings settings = ReadPanelSettings(SettingsPath(), CurrentBand());

    for (int n = 1; n <= kInputCount; ++n) {
        SetCaption(InputKeys[n - 1], settings.inputCaptions[n - 1]);
        SetCaption(InputItems[n - 1], settings.inputCaptions[n - 1] + InputAccelerator(n));
    }
    for (int n = 1; n <= kChannelCount; ++n) {
        const QString& caption = settings.channelCaptions[n - 1];
        SetCaption(ChannelKeys[n - 1], caption);
        // The caption alone says nothing of the key ("1" .. "12" by default).
        ChannelKeys[n - 1]->setAccessibleName(panelkeys::ChannelKeyName(n, caption));
        // An empty caption hides the menu item but keeps its last caption; the key stays, blank.
        QAction* item = ChannelItems[n - 1];
        if (caption.isEmpty()) {
            item->setVisible(false);
        } else {
            item->setVisible(true);
            SetCaption(item, caption + ChannelAccelerator(n));
        }
    }
    ChannelNumbers = settings.channelNumbers;
    SavedPlace = settings.windowPlace;
    TvGuideUrl = settings.tvGuideUrl;
    Exchange->SetReplyTimeout(static_cast<int>(settings.line.timeout.count()));
    // A connection, and each step of a login, is given as long as a reply: the line behind Line
    // takes a new time-out at once. Another line waits until it is chosen (ChooseLine).
    if (lineconfig::SameLine(LineSettings, settings.line)) {
        lineconfig::Configure(*NetLine, settings.line);
    }
    LineSettings = settings.line;
    PaintBackground(this, settings.formColor);
    PaintBackground(Panel1, settings.manualColor);
    PaintBackground(Result, settings.resultColor);
    ReportSettingsProblem(settings.problem);
}
