#pragma once
// The serial component as a line: forwards the seam to a TCustomCommX, and its receive and loss
// events back. On the thread that made both only.

#include <QPointer>

#include "CommX.h"
#include "Line.h"

class TSerialLine : public TLine {
    Q_OBJECT
public:
    // `comm` stays the caller's and must outlive the line, which takes its OnReceive and
    // OnLineLost until it is destroyed. The component is set to the television's line (tvline).
    explicit TSerialLine(TCustomCommX* comm, QObject* parent = nullptr);
    ~TSerialLine() override;

    void Open() override { Comm->PortOpen(); }
    void CancelOpen() override { Comm->CancelOpen(); }
    void Close() override { Comm->PortClose(); }
    bool IsOpen() const override { return Comm->IsOpen(); }
    bool Write(const char* data, int size, const std::function<bool()>& stillWanted) override {
        return Comm->TransBlockWhile(data, size, stillWanted);
    }
    int Read(char* buffer, int size) override { return Comm->ReceiveBlock(buffer, size); }
    void ClearReceived() override { Comm->ClearReceiveBuf(); }
    std::string OpenFailure() const override { return Comm->OpenFailure(); }
    TLineFailure OpenFailureKind() const override { return Comm->OpenFailureKind(); }
    QString Name() const override;
    bool MayOpen() const override;

    TCustomCommX* Port() const { return Comm; }

private:
    TCustomCommX* const Comm;
    QPointer<TCustomCommX> CommAlive;
};
