// Captions from the settings on keys too narrow for them, on the real panel: a caption that does
// not fit is shown whole in a smaller size of the panel's font, down to the limit, and elided
// beyond it; the key's tool tip and accessible name then carry it whole. Run at scale 1 and, as a
// process of its own, at QT_SCALE_FACTOR=2, where the glyphs are laid out at twice the pixels.

#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocumentFragment>

#include <memory>
#include <optional>

#include "CaptionFit.h"
#include "FormFont.h"
#include "PanelTestSupport.h"
#include "TvSimFixture.h"

namespace {

// How the caption on the key came out.
enum class Fit { Full, Shrunk, Elided, ShrunkOrElided };

} // namespace

Q_DECLARE_METATYPE(Fit)

class TestPanelCaptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        home_.emplace();
        form_ = std::make_unique<TForm1>();
        path_ = QString::fromStdString((home_->path() / "c.INI").string());
        form_->UseSettingsFile(path_);
        // The panel is not shown (its first show starts the start-up sequence); a window beside
        // it tells that the scale is in force.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
            QWidget window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        }
    }

    void cleanupTestCase() {
        form_.reset();
        home_.reset();
    }

    void captionFits_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<Fit>("fit");
        QTest::newRow("one digit") << "CH1"
                                   << "CH1D"
                                   << "1" << Fit::Full;
        QTest::newRow("an empty caption") << "CH2"
                                          << "CH2D"
                                          << "" << Fit::Full;
        QTest::newRow("NHK総合: whole, smaller") << "CH3"
                                                 << "CH3D"
                                                 << "NHK総合" << Fit::Shrunk;
        QTest::newRow("ＮＨＫ総合 in full width") << "CH4"
                                                  << "CH4D"
                                                  << "ＮＨＫ総合" << Fit::ShrunkOrElided;
        QTest::newRow("a long name: elided") << "CH12"
                                             << "CH12D"
                                             << "とても長いチャンネルの名前" << Fit::Elided;
        QTest::newRow("markup shown as text") << "CH5"
                                              << "CH5D"
                                              << "<b>BS朝日</b>" << Fit::Elided;
        QTest::newRow("an input key") << "ModeIN1"
                                      << "IN1"
                                      << "レコーダー" << Fit::ShrunkOrElided;
        QTest::newRow("an input key, short") << "ModeIN2"
                                             << "IN2"
                                             << "DVD" << Fit::Full;
    }
    void captionFits() {
        QFETCH(QString, key);
        QFETCH(QString, setting);
        QFETCH(QString, caption);
        QFETCH(Fit, fit);
        paneltest::WriteSettings(path_,
                                 QStringLiteral("[CAPTION]\r\n%1=%2\r\n").arg(setting, caption));
        TForm1Access::LoadSettings(*form_);
        auto* button = form_->findChild<QPushButton*>(key);
        QVERIFY(button != nullptr);

        const int full = FormFont().pixelSize();
        const int size = button->font().pixelSize();
        const QString shown = button->text();
        QVERIFY2(size >= kMinCaptionPixels && size <= full, qPrintable(QString::number(size)));
        // Where the style draws the label, and what the glyphs of the shown text cover.
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QRect ink = QFontMetrics(button->font()).boundingRect(shown);
        QVERIFY2(
            ink.width() <= room.width(),
            qPrintable(QStringLiteral("%1 px of ink in %2 px").arg(ink.width()).arg(room.width())));
        const bool whole = shown == caption;
        const bool elided = !whole;
        if (elided) {
            QVERIFY2(shown.endsWith(u'…') && caption.startsWith(shown.chopped(1)),
                     qPrintable(shown));
            QCOMPARE(size, kMinCaptionPixels);
        }
        switch (fit) {
        case Fit::Full:
            QVERIFY(whole);
            QCOMPARE(size, full);
            break;
        case Fit::Shrunk:
            QVERIFY(whole);
            QVERIFY(size < full);
            break;
        case Fit::Elided:
            QVERIFY(elided);
            break;
        case Fit::ShrunkOrElided:
            QVERIFY(size < full);
            break;
        }
        // Shown whole at a smaller size only when the size above it does not fit.
        if (whole && size < full) {
            QFont larger = button->font();
            larger.setPixelSize(size + 1);
            QVERIFY(QFontMetrics(larger).horizontalAdvance(caption) > room.width() - 2);
        }
        // The whole caption is read aloud, and stands in the tool tip when it is not shown
        // whole at the font's own size; the shortcut's name stays there.
        QVERIFY2(button->accessibleName().contains(caption), qPrintable(button->accessibleName()));
        const QString tip = QTextDocumentFragment::fromHtml(button->toolTip()).toPlainText();
        if (size < full) {
            QVERIFY2(tip.startsWith(caption + u'\n'), qPrintable(tip));
        } else {
            QVERIFY2(tip.startsWith(QStringLiteral("ショートカット: ")), qPrintable(tip));
        }
        QVERIFY2(tip.contains(QStringLiteral("ショートカット: ")), qPrintable(tip));
    }

    // A long caption that is replaced by a short one goes back to the font's own size.
    void shortCaptionAfterALongOne() {
        paneltest::WriteSettings(
            path_, QStringLiteral("[CAPTION]\r\nCH6D=とても長いチャンネルの名前\r\n"));
        TForm1Access::LoadSettings(*form_);
        QVERIFY(form_->CH6->font().pixelSize() < FormFont().pixelSize());
        paneltest::WriteSettings(path_, QStringLiteral("[CAPTION]\r\nCH6D=6\r\n"));
        TForm1Access::LoadSettings(*form_);
        QCOMPARE(form_->CH6->font().pixelSize(), FormFont().pixelSize());
        QCOMPARE(form_->CH6->text(), QStringLiteral("6"));
        QCOMPARE(form_->CH6->toolTip(), QStringLiteral("ショートカット: 6"));
    }

private:
    std::optional<orbeltest::TempConfigHome> home_;
    std::unique_ptr<TForm1> form_;
    QString path_;
};

QTEST_MAIN(TestPanelCaptions)
#include "tst_panel_captions.moc"
