#pragma once
// The client's live view: one line for each exchange the running program makes, whoever starts
// it, until the client is interrupted. Needs no display.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTime>

class QTextStream;

namespace cli {

// One exchange as the monitor prints it; `started` is the time its frame went out.
QString MonitorLine(const QTime& started, const QString& code, const QString& parameter,
                    const QString& reply, const QString& outcome, uint durationMs);

// When an exchange that ended at `ended` and lasted `durationMs` began, on the clock of a day:
// any duration, also one of days.
QTime StartOfExchange(const QTime& ended, uint durationMs);

// Prints until SIGINT or SIGTERM (then 0); 2 when no program runs on `connection`'s bus.
int RunMonitor(QDBusConnection connection, QTextStream& out, QTextStream& err);

// Receives the program's signal; public for the bus's meta-object only.
class MonitorPrinter : public QObject {
    Q_OBJECT
public:
    explicit MonitorPrinter(QTextStream& out) : out_(out) {}

public Q_SLOTS:
    void OnExchanged(const QString& code, const QString& parameter, const QString& reply,
                     const QString& outcome, uint durationMs);

private:
    QTextStream& out_;
};

} // namespace cli
