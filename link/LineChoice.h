#pragma once
// The line the user chose: the serial line or the network line, one at a time. Those who talk to
// the television hold this one line; the owner switches what is behind it (Choose), which closes
// the line that was chosen before. Main thread only.

#include <QPointer>

#include "Line.h"

class TLineChoice : public TLine {
    Q_OBJECT
public:
    // Both stay the caller's and must outlive the choice, which takes their events until it is
    // destroyed. The serial line is chosen first.
    TLineChoice(TLine* serial, TLine* network, QObject* parent = nullptr);
    ~TLineChoice() override;

    // Closes the line chosen before when it changes.
    void Choose(bool network);
    bool NetworkChosen() const { return Chosen == Network; }
    TLine* Current() const { return Chosen; }

    void Open() override { Chosen->Open(); }
    void Close() override { Chosen->Close(); }
    bool IsOpen() const override { return Chosen->IsOpen(); }
    bool Write(const char* data, int size, const std::function<bool()>& stillWanted) override {
        return Chosen->Write(data, size, stillWanted);
    }
    int Read(char* buffer, int size) override { return Chosen->Read(buffer, size); }
    void ClearReceived() override { Chosen->ClearReceived(); }
    std::string OpenFailure() const override { return Chosen->OpenFailure(); }
    TLineFailure OpenFailureKind() const override { return Chosen->OpenFailureKind(); }
    std::string LossReason() const override { return Chosen->LossReason(); }
    QString Name() const override { return Chosen->Name(); }
    bool MayOpen() const override { return Chosen->MayOpen(); }
    bool ClosesWhenIdle() const override { return Chosen->ClosesWhenIdle(); }
    bool Dropped() const override { return Chosen->Dropped(); }

private:
    void Take(TLine* line);

    TLine* const Serial;
    TLine* const Network;
    TLine* Chosen;
    // Either may go first when all are siblings of one parent.
    QPointer<TLine> SerialAlive;
    QPointer<TLine> NetworkAlive;
};
