/*
 * Declares the adapter through which callers of PanelRemote reach the one TForm1 it was built on.
 */
#pragma once
// The main panel as a remote caller sees it (PanelRemote.h). A child of the panel: it goes with
// it.

#include <QPointer>

#include "PanelRemote.h"

class TForm1;

class Unit1Remote final : public PanelRemote {
    Q_OBJECT
public:
    explicit Unit1Remote(TForm1& form);

    int PowerState() const override;
    int Volume() const override;
    QString Band() const override;
    QString Result() const override;
    QString ResultKind() const override;
    exchange::LineState Line() const override;
    QString LineReason() const override;
    QString LineName() const override;
    QString LostText() const override;
    Tuned LastTuned() const override;
    bool StartupHasEnded() const override;
    bool TakesKeys() const override;
    bool ScriptableKey(QStringView name) const override;
    QStringList ScriptableKeyNames() const override;
    bool PressKey(const QString& name, std::exception_ptr* failure) override;
    void MoveVolume(int volume, std::function<void()> whenDone) override;
    void BringToFront() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Held, not owned. As a child, this object is deleted in QWidget's destructor, when the TForm1
    // part is already gone, so a destructor added here must not call through form_.
    TForm1& form_;
};
