/*
 * Passes each call on to the chosen line and raises that line's events as its own, with itself as
 * the sender. Both lines stay hooked up from construction to destruction.
 */
#include "LineChoice.h"

TLineChoice::TLineChoice(TLine* serial, TLine* network, QObject* parent)
    : TLine(parent), Serial(serial), Network(network), Chosen(serial), SerialAlive(serial),
      NetworkAlive(network) {
    Take(Serial);
    Take(Network);
}

TLineChoice::~TLineChoice() {
    // The guarded pointers read null once a line is gone; a line that lives on must lose the
    // handlers, which hold this object's address.
    for (TLine* line : {SerialAlive.data(), NetworkAlive.data()}) {
        if (line != nullptr) {
            line->OnReceive = nullptr;
            line->OnLineLost = nullptr;
            line->OnGreeting = nullptr;
        }
    }
}

void TLineChoice::Take(TLine* line) {
    // Only the chosen line's events are this line's: one left behind may still report.
    line->OnReceive = [this, line](TLine*, int size) {
        if (line == Chosen && OnReceive) {
            OnReceive(this, size);
        }
    };
    line->OnLineLost = [this, line](TLine*) {
        if (line == Chosen && OnLineLost) {
            OnLineLost(this);
        }
    };
    line->OnGreeting = [this, line](TLine*, const QByteArray& greeting) {
        if (line == Chosen && OnGreeting) {
            OnGreeting(this, greeting);
        }
    };
}

void TLineChoice::Choose(bool network) {
    TLine* next = network ? Network : Serial;
    if (next != Chosen) {
        // Closed while still chosen; the new line is not opened here.
        Chosen->Close();
        Chosen = next;
    }
}
