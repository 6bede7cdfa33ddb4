#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include "Dialogs.h"
#include "ModalProbe.h"
#include "SettingsPath.h"
#include "Startup.h"

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class StartupTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The runs here are no program a user started: none of them may reach the user's own
        // session bus.
        static QTemporaryDir runtime;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
};

TEST_F(StartupTest, RefusalsShowTheirBoxAndEndWithTheirExitCode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString guardPath = dir.filePath("RIVOKA");
    InstanceGuard running; // the instance that is already there
    ASSERT_EQ(running.Acquire(QFile::encodeName(guardPath).toStdString()), GuardResult::Acquired);

    const struct {
        const char* name;
        QString guardPath;
        const char* text;
        const char* caption;
        int exitCode;
    } cases[] = {
        {"secondInstance", guardPath, "二重起動です！！", "起動不可", 1},
        {"guardCannotBeCreated", dir.filePath("RIVOKA/RIVOKA"),
         "MUTEXの作成に失敗しましたので起動できません！！", "異常", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer answerer;
        InstanceGuard guard;
        EXPECT_EQ(RunApplication(*qApp, guard, c.guardPath), c.exitCode);
        ASSERT_EQ(answerer.boxes().size(), 1u);
        const BoxAnswerer::Box& seen = answerer.boxes().front();
        EXPECT_EQ(seen.text, U(c.text));
        EXPECT_EQ(seen.title, U(c.caption));
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    }
    EXPECT_FALSE(RefusalFor(GuardResult::Acquired).has_value());
}

// The guard goes as soon as the exit is confirmed and the port is closed, before the run has
// taken itself down, and the file says the run was ending: a start made meanwhile starts.
TEST_F(StartupTest, TheGuardGoesAsTheExitIsConfirmed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    // Beside the test program, where the panel looks: COM250 names no device, so the run shows
    // the open error and goes on with a closed port.
    const QString settings = SettingsFilePath();
    ASSERT_FALSE(QFile::exists(settings));
    // Run as root, the file is the configuration folder's: a new one is never made beside.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[COMM]\r\nPORT=250\r\nTIMEOUT=-5\r\n");
    }
    const QString guardPath = dir.filePath("RIVOKA");

    // The open error, then the close's confirmation.
    BoxAnswerer answerer;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "Form1" && w->isVisible() && w->isEnabled() &&
                answerer.boxes().size() == 1 && !QApplication::activeModalWidget()) {
                closer.stop();
                answerer.answerWith(QMessageBox::Yes);
                w->close();
                // The event loop has been told to end, and has not yet.
                EXPECT_TRUE(
                    InstanceGuard::HolderEnding(QFile::encodeName(guardPath).toStdString()));
                InstanceGuard meanwhile;
                EXPECT_EQ(meanwhile.Acquire(QFile::encodeName(guardPath).toStdString()),
                          GuardResult::Acquired);
                return;
            }
        }
    });
    closer.start(50);

    InstanceGuard guard;
    EXPECT_EQ(RunApplication(*qApp, guard, guardPath), 0);
    closer.stop();
    QFile::remove(settings);
    if (oldConfig.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    EXPECT_EQ(answerer.boxes().size(), 2u);
}

// A main form whose close query answers as told.
class FakeForm : public QWidget {
public:
    bool agree = false;
    int asked = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++asked;
        event->setAccepted(agree);
    }
};

TEST_F(StartupTest, OnlyAnAgreedCloseOfTheMainFormEndsTheRun) {
    FakeForm form;
    MainFormCloseWatcher watcher(*qApp, &form);
    form.show();

    QStringList steps;
    QTimer::singleShot(0, &form, [&] {
        form.close(); // refused
        steps << (form.isVisible() ? "stillShown" : "hidden");
        // Hidden (as in the tray), then a message box comes and goes.
        form.hide();
        BoxAnswerer answerer;
        QMessageBox(QMessageBox::Information, "t", "x", QMessageBox::Ok).exec();
        steps << "boxClosed";
        QTimer::singleShot(50, &form, [&] {
            steps << "loopGoesOn";
            form.show();
            form.agree = true;
            form.close();
            steps << "closed";
        });
    });
    // Bounded: were the run never ended, the test fails instead of hanging.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failsafe.start(60000);

    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_EQ(steps, QStringList({"stillShown", "boxClosed", "loopGoesOn", "closed"}));
    EXPECT_EQ(form.asked, 2);
    EXPECT_FALSE(form.isVisible());
}

// Qt's own texts in the interface's language: the exit confirmation's buttons read as a Japanese
// desktop shows them, not "Yes" and "No".
TEST(QtTranslations, TheExitConfirmationsButtonsReadInJapanese) {
    QTranslator translator;
    ASSERT_TRUE(LoadQtTranslations(translator))
        << "Qt's translations are missing: scripts/setup.sh build installs qt6-translations-l10n";
    const ExpectedBoxes answeredHere; // by the timer below
    QStringList texts;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        texts = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
        box->button(QMessageBox::No)->click();
    });
    look.start(10);
    EXPECT_FALSE(ConfirmExit());
    QCoreApplication::removeTranslator(&translator);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("はい"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("いいえ"))) << texts[1].toStdString();
}

} // namespace
