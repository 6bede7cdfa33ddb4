// Real mouse input on the real panel: while an exchange waits, the disabled panel lets no click
// reach a key; once the exchange has ended, the same click does.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

#include "PanelTestSupport.h"
#include "TvSimFixture.h"

using namespace std::chrono_literals;

class TestPanelInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The steps depend on each other: the simulator gets the temporary folder for its ports, and
    // the settings file is named and written before OpenPort, so that the port number and the
    // timeout are there when the port opens.
    void initTestCase() {
        home_.emplace();
        tvsim::Options options;
        options.portsDir = home_->portsDir().string();
        options.silent = true;
        sim_ = std::make_unique<tvsim::Simulator>(options);
        form_ = std::make_unique<TForm1>();
        const QString settings = QString::fromStdString((home_->path() / "p.INI").string());
        form_->UseSettingsFile(settings);
        // TIMEOUT -5: the silent television's exchanges end after 500 ms.
        paneltest::WriteSettings(settings, QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n"));
        TForm1Access::OpenPort(*form_);
    }

    // Tears down against the order of creation: the form goes before the simulator it talks to,
    // and the temporary folder goes last because the simulator's ports lie in it.
    void cleanupTestCase() {
        form_.reset();
        sim_.reset();
        home_.reset();
    }

    void exitKeyClick_data() {
        QTest::addColumn<bool>("duringExchange");
        QTest::addColumn<int>("confirmations");
        QTest::newRow("while an exchange waits") << true << 0;
        QTest::newRow("after the exchange") << false << 1;
    }

    void exitKeyClick() {
        QFETCH(bool, duringExchange);
        QFETCH(int, confirmations);
        // Answers No to the exit question, so the form lives on for the checks at the end and for
        // the next row.
        BoxAnswerer answerer(QMessageBox::No);
        auto click = [this] { QTest::mouseClick(form_->Button13, Qt::LeftButton); };
        if (duringExchange) {
            // The click is due 100 ms into a wait of 500 ms, so it lands while SendCommand still
            // holds the panel disabled.
            QTimer::singleShot(100ms, form_.get(), click);
        }
        TForm1Access::SendCommand(*form_, QStringLiteral("POWR"), QStringLiteral("?"));
        QCOMPARE(form_->Result->text(), QStringLiteral("レスポンス異常"));
        if (!duringExchange) {
            click();
        }
        // Gives a late confirmation 200 ms to turn up; without this, a count of 0 could just mean
        // that the count came too early.
        pumpFor(200ms);
        QCOMPARE(int(answerer.boxes().size()), confirmations);
        for (const auto& box : answerer.boxes()) {
            QCOMPARE(box.title, QStringLiteral("終了確認"));
            QCOMPARE(box.text, QStringLiteral("終了しますか？"));
        }
        QVERIFY(form_->isEnabled());
    }

private:
    std::optional<orbeltest::TempConfigHome> home_;
    std::unique_ptr<tvsim::Simulator> sim_;
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestPanelInput)
#include "tst_panel_input.moc"
