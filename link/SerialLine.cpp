/*
 * Sets a serial component to the television's line settings when built, then relays its receive
 * and loss events to whoever listens on this line. The destructor takes the relays back.
 */
#include "SerialLine.h"

#include "PortName.h"

TSerialLine::TSerialLine(TCustomCommX* comm, QObject* parent)
    : TLine(parent), Comm(comm), CommAlive(comm) {
    Comm->SetBitRate(tvline::kBitRate);
    Comm->SetCharSize(tvline::kDataBits);
    Comm->SetParityBit(tvline::kParity);
    Comm->SetStopBit(tvline::kStopBits);
    Comm->SetFlowCtrl(tvline::kFlowCtrl);
    Comm->OnReceive = [this](TCustomCommX*, int receiveSize) {
        // Looked up at each event, so a listener may be set after construction; without one the
        // event is dropped.
        if (OnReceive) {
            OnReceive(this, receiveSize);
        }
    };
    Comm->OnLineLost = [this](TCustomCommX*) {
        if (OnLineLost) {
            OnLineLost(this);
        }
    };
}

TSerialLine::~TSerialLine() {
    // The port's workers report until the port is closed; none may reach a line that is gone.
    if (CommAlive) {
        CommAlive->OnReceive = nullptr;
        CommAlive->OnLineLost = nullptr;
    }
}

QString TSerialLine::Name() const {
    return QStringLiteral("COM%1").arg(Comm->PortNo());
}

bool TSerialLine::MayOpen() const {
    return portname::portExists(Comm->PortNo());
}
