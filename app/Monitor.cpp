#include "Monitor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <QTextStream>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "SessionBus.h"
#include "TerminalText.h"
#include "Traffic.h"

namespace cli {

namespace {

// A signal handler may only write: it wakes the event loop through this pipe.
std::array<int, 2> stopPipe{-1, -1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QString MonitorLine(const QTime& started, const QString& code, const QString& parameter,
                    const QString& reply, const QString& outcome, uint durationMs) {
    // Every field may hold what a script or the settings file put there: none reaches the
    // terminal raw.
    // A greeting has no frame.
    const QString frame =
        code.isEmpty() ? QStringLiteral("(greeting)")
                       : EscapeControls(parameter.isEmpty() ? code : code + u' ' + parameter);
    const QString replied = reply.isEmpty()
                                ? QStringLiteral("no reply")
                                : QStringLiteral("reply \"%1\"").arg(EscapeControls(reply));
    // One arg() for all: a second would replace a "%1" that the reply brought.
    return QStringLiteral("%1  %2  %3  %4  %5 ms")
        .arg(started.toString(QStringLiteral("HH:mm:ss.zzz")), frame, replied,
             EscapeControls(outcome.endsWith(u'\r') ? outcome.chopped(1) : outcome),
             QString::number(durationMs));
}

QTime StartOfExchange(const QTime& ended, uint durationMs) {
    // The clock turns over each day; only the rest of a day moves it, and that fits an int.
    constexpr uint kDayMs = 24 * 60 * 60 * 1000;
    return ended.addMSecs(-static_cast<int>(durationMs % kDayMs));
}

void MonitorPrinter::OnExchanged(const QString& code, const QString& parameter,
                                 const QString& reply, const QString& outcome, uint durationMs) {
    // The signal comes when the exchange has ended; it started its duration before.
    const QTime started = StartOfExchange(QTime::currentTime(), durationMs);
    out_ << MonitorLine(started, code, parameter, reply, outcome, durationMs) << Qt::endl;
}

int RunMonitor(QDBusConnection connection, QTextStream& out, QTextStream& err) {
    const QString service = QString::fromLatin1(bus::kService);
    const QString prefix = QStringLiteral("orbel-controler: ");
    if (::pipe2(stopPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        err << prefix << "cannot watch for interruption: " << qt_error_string(errno) << Qt::endl;
        return 2;
    }
    // Whichever way this returns, the signals go back to their defaults before the pipe closes.
    struct StopOnSignals {
        struct sigaction action {};
        StopOnSignals() {
            action.sa_handler = OnStopSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
        }
        ~StopOnSignals() {
            action.sa_handler = SIG_DFL;
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
            ::close(stopPipe[0]);
            ::close(stopPipe[1]);
            stopPipe = {-1, -1};
        }
        StopOnSignals(const StopOnSignals&) = delete;
        StopOnSignals& operator=(const StopOnSignals&) = delete;
    } stopping;

    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    MonitorPrinter printer(out);
    if (!connection.connect(service, QString::fromLatin1(bus::kPath),
                            QString::fromLatin1(bus::kInterface), QStringLiteral("Exchanged"),
                            &printer,
                            SLOT(OnExchanged(QString, QString, QString, QString, uint)))) {
        err << prefix << "やり取りを受け取れません: " << connection.lastError().message()
            << Qt::endl;
        return 2;
    }
    // Asked after the match is set, as a call the bus answers in order: once it has answered, no
    // later exchange goes unseen, and a caller waiting for the line below may start one.
    if (!connection.interface()->isServiceRegistered(service)) {
        err << prefix << QString::fromUtf8(bus::kNotRunningText) << Qt::endl;
        return 2;
    }
    err << prefix << "テレビとのやり取りを表示します (Ctrl-C で終了)" << Qt::endl;
    QCoreApplication::exec();
    return 0;
}

} // namespace cli
