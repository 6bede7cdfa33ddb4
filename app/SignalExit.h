#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl-C in the terminal that started the program)
// end the run as a confirmed exit does, without asking: the handler only wakes the event loop,
// and the ending runs there, between two events, so that no write of the settings file is cut
// short.

#include <QObject>

#include <functional>

class QSocketNotifier;

class SignalExit : public QObject {
public:
    // `end` runs on the main thread when one of the signals comes. The signals go back to their
    // defaults when the object is destroyed.
    explicit SignalExit(std::function<void()> end, QObject* parent = nullptr);
    ~SignalExit() override;
    SignalExit(const SignalExit&) = delete;
    SignalExit& operator=(const SignalExit&) = delete;

    // False when the wake-up pipe could not be made: the signals then keep their defaults.
    bool Active() const { return notifier_ != nullptr; }

private:
    std::function<void()> end_;
    QSocketNotifier* notifier_ = nullptr;
};
