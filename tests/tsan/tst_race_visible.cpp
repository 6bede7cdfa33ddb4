// A deliberate data race, which ThreadSanitizer must report: a worker thread writes a plain int
// that a key handler of ours reads, run by the event loop under Qt Test. Qt is not instrumented,
// and a suppression that names a Qt library rather than a Qt function would hide this race: Qt
// Gui calls the handler, Qt Test runs the loop. expect-race.sh runs it and checks the report.

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <thread>

class RaceProbe : public QWindow {
    Q_OBJECT
public:
    int Count = 0; // written by the worker, read by the handler, with nothing ordering the two
    bool Handled = false;

protected:
    void keyPressEvent(QKeyEvent*) override { ReadCountInHandler(); }

private:
    [[gnu::noinline]] void ReadCountInHandler() {
        volatile int seen = Count;
        (void)seen;
        Handled = true;
    }
};

namespace {
// Notifies first and writes after: whichever of the write and the handler's read comes first,
// no synchronisation orders them, so the report does not depend on timing.
[[gnu::noinline]] void WriteCountAfterNotifying(RaceProbe* probe) {
    QCoreApplication::postEvent(probe, new QKeyEvent(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier));
    probe->Count = 1;
}
} // namespace

class TestRaceVisible : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workerAgainstHandler() {
        RaceProbe probe;
        std::thread worker(WriteCountAfterNotifying, &probe);
        QTRY_VERIFY_WITH_TIMEOUT(probe.Handled, 10000);
        worker.join();
    }
};

QTEST_MAIN(TestRaceVisible)
#include "tst_race_visible.moc"
