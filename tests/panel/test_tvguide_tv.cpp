// The TV-guide key, clicked with the mouse on a panel whose port is open: the address goes to
// the desktop's handler or its refusal to the result area, and the key never touches the line.
// Which addresses open is the judge's (test_tvguide.cpp).

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "PanelTvTest.h"

using paneltest::PanelTvTest;

namespace {

class PanelTvGuide : public PanelTvTest {
protected:
    void SetUp() override {
        PanelTvTest::SetUp();
        form().OpenTvGuide = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
    }
    void clickWith(const QString& address) {
        writeSettings(QString::fromLatin1(kShortTimeout) + QStringLiteral("[TVGUIDE]\r\nURL=") +
                      address + QStringLiteral("\r\n"));
        TForm1Access::LoadSettings(form());
        QTest::mouseClick(form().Button2, Qt::LeftButton);
    }
    std::vector<QUrl> opened;
};

TEST_F(PanelTvGuide, TheKeyOpensOrSaysWhyAndNeverTouchesTheLine) {
    openPort();
    form().Result->setText(QStringLiteral("OK"));

    clickWith(QStringLiteral("https://tv.example.jp/guide"));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://tv.example.jp/guide"))});
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK"));

    clickWith(QStringLiteral("ssh://tv.example.jp"));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(form().Result->text(), QStringLiteral("TVガイド: 未対応のアドレスです."));

    // ASCII blanks are no address once the settings file is read: the key says nothing.
    form().Result->setText(QStringLiteral("OK"));
    clickWith(QStringLiteral("   "));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK"));

    // Whatever the key did went nowhere near the television: a query behind it is the first frame.
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// A desktop with nothing that opens web pages: the user sees why nothing came, where the key's
// other outcomes show.
TEST_F(PanelTvTest, TvGuideWithoutABrowserSaysSoInTheResultArea) {
    writeSettings(QStringLiteral("[TVGUIDE]\r\nURL=https://tv.example.jp/\r\n"));
    TForm1Access::LoadSettings(form());
    int tries = 0;
    form().OpenTvGuide = [&tries](const QUrl&) {
        ++tries;
        return false;
    };
    QTest::mouseClick(form().Button2, Qt::LeftButton);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(form().Result->text(), QStringLiteral("TVガイド: ブラウザがありません."));
    EXPECT_LE(form().Result->fontMetrics().horizontalAdvance(form().Result->text()),
              form().Result->contentsRect().width());
}

} // namespace
