#pragma once
// The settings dialog's "テレビを探す" key: its search, its state line and its list of outcomes.
// The dialog hands it those three controls and answers what it asks of the port tab.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "LineConfig.h"

namespace exchange {
class TvFinder;
}

class TLine;
class QLabel;
class QListWidget;
class QPushButton;

class TTvSearch : public QObject {
public:
    // `key` is "テレビを探す" ("中止" while it searches), `state` says how many ports are left and
    // then the outcome, `results` holds one line for each port asked.
    TTvSearch(QPushButton* key, QLabel* state, QListWidget* results, QObject* parent);

    // The line the port tab names now, its port list made afresh first (adapters plugged in
    // since the dialog opened are numbered and listed first).
    std::function<lineconfig::LineConfig()> LineToAsk;
    // The password typed now, which OK would store; empty: the one stored before.
    std::function<QString()> TypedPassword;
    // A television answered at COM n: the port tab chooses it, so that OK stores what the state
    // line names.
    std::function<void(int)> FoundAtPort;
    // None answered, and the panel's own port was not asked: the port tab keeps that one.
    std::function<void(int)> KeepPanelsPort;

    // The key's press (the key is connected to it): starts a search, or stops the running one.
    void Press();
    // Nothing of the last show left: a running search ended (its workers joined), the state and
    // the list emptied.
    void Clear();
    // Ends a running search at once; no question may outlive the dialog's show.
    void End();

private:
    // The chosen network address's line for the search, made on the search's thread; none for
    // the COM port chosen or an address that does not parse.
    std::function<std::unique_ptr<TLine>()> AddressToAsk(const lineconfig::LineConfig& chosen);
    void PortDone();
    void Finished();

    QPushButton* key_;
    QLabel* state_;
    QListWidget* results_;
    // Made on the first press.
    exchange::TvFinder* finder_ = nullptr;
};
