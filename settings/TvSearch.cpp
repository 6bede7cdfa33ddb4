/*
 * Searches for a television on the COM ports and, when one is chosen, at a network address,
 * showing progress through the three controls it is handed. A press fills the list with one
 * waiting row per target and starts the finder, whose signals then rewrite the rows and finally
 * the state text. The callbacks are called without a check, so the owner sets them all before the
 * first press.
 */
#include "TvSearch.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <optional>
#include <vector>

#include "ErrorDisplay.h"
#include "Line.h"
#include "LinePassword.h"
#include "PlainToolTip.h"
#include "PortName.h"
#include "TvFinder.h"

TTvSearch::TTvSearch(QPushButton* key, QLabel* state, QListWidget* results, QObject* parent)
    : QObject(parent), key_(key), state_(state), results_(results) {
    connect(key_, &QPushButton::clicked, this, [this] { RunGuarded([this] { Press(); }); });
}

void TTvSearch::Press() {
    if (finder_ && finder_->Running()) {
        finder_->Stop();
        return;
    }
    if (!finder_) {
        finder_ = new exchange::TvFinder(nullptr, this);
        connect(finder_, &exchange::TvFinder::PortDone, this,
                [this] { RunGuarded([this] { PortDone(); }); });
        connect(finder_, &exchange::TvFinder::Finished, this,
                [this] { RunGuarded([this] { Finished(); }); });
    }
    // Comes before PortsToAsk because the dialog's callback numbers newly plugged adapters while
    // it refills its port list.
    const lineconfig::LineConfig chosen = LineToAsk();
    results_->clear();
    const std::vector<int> ports = exchange::PortsToAsk();
    const exchange::TvFinder::LineMaker address = AddressToAsk(chosen);
    if (ports.empty() && !address) {
        state_->setText(
            QStringLiteral("COM1 から COM%1 にデバイスがありません。").arg(portname::kHighestPort));
        return;
    }
    // Row order matters, since PortDone pairs row i with outcome i: with ports 3 and 5 and an
    // address, rows 0 and 1 are the ports and row 2 the address.
    for (const int port : ports) {
        results_->addItem(QStringLiteral("COM%1: 問い合わせ中").arg(port));
    }
    if (address) {
        results_->addItem(chosen.address->Text() + QStringLiteral(": 問い合わせ中"));
    }
    key_->setText(QStringLiteral("中止"));
    finder_->Start(ports, chosen.timeout, address);
    // Shows the number of ports left at once, without waiting for the first signal.
    PortDone();
}

std::function<std::unique_ptr<TLine>()>
TTvSearch::AddressToAsk(const lineconfig::LineConfig& chosen) {
    // The empty function tests false in Press, which then adds no address row.
    if (!chosen.address) {
        return {};
    }
    std::optional<QString> password;
    QString reason;
    // What is typed now is what OK would store; else the one stored before.
    if (const QString typed = TypedPassword(); !typed.isEmpty()) {
        password = typed;
    } else if (!chosen.user.isEmpty()) {
        // The store's answer runs the event loop: no second search may start inside it.
        key_->setEnabled(false);
        password = LinePassword::StoredNow(chosen.addressText, chosen.user, reason);
        key_->setEnabled(true);
    }
    // Captures copies, since this runs on the search's thread, where the dialog's widgets must not
    // be touched.
    return [chosen, password, reason] {
        return lineconfig::MakeNetLine(chosen, [password, reason](QString& why) {
            if (!password) {
                why = reason.isEmpty()
                          ? QStringLiteral("パスワードがありません: パスワードを入力してください.")
                          : reason;
            }
            return password;
        });
    };
}

void TTvSearch::PortDone() {
    const std::vector<exchange::ProbeOutcome>& outcomes = finder_->Outcomes();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // A stopped target keeps its waiting text while the search still runs; its outcome is
        // written once Running() is false.
        if (QListWidgetItem* item = results_->item(int(i));
            item && (outcomes[i].result != exchange::ProbeResult::Stopped || !finder_->Running())) {
            item->setText(exchange::OutcomeLine(outcomes[i]));
            item->setToolTip(PlainToolTip(item->text()));
        }
    }
    if (finder_->Running()) {
        state_->setText(
            QStringLiteral("テレビを探しています… 残り %1 ポート").arg(finder_->Left()));
    }
}

void TTvSearch::Finished() {
    PortDone();
    key_->setText(QStringLiteral("テレビを探す"));
    // An answer at the address wins over one at a port, and leaves the port tab's choice alone.
    if (finder_->FoundAtAddress()) {
        state_->setText(QStringLiteral("%1 でテレビが見つかりました。OK で保存します。")
                            .arg(finder_->Outcomes().back().address.c_str()));
        return;
    }
    if (const std::optional<int> found = finder_->Found()) {
        FoundAtPort(*found);
        state_->setText(
            QStringLiteral("COM%1 でテレビが見つかりました。OK で保存します。").arg(*found));
        return;
    }
    // The panel's own port is not asked: the panel talks to the television there.
    if (const std::optional<int> panels = finder_->PanelsPort()) {
        KeepPanelsPort(*panels);
        state_->setText(
            QStringLiteral("パネルは COM%1 でテレビにつながっています。このポートのままにします。")
                .arg(*panels));
        return;
    }
    state_->setText(exchange::NoneAnsweredText(finder_->Outcomes()));
}

void TTvSearch::End() {
    if (finder_ && finder_->Running()) {
        // Waits for the workers, which end at once once told to.
        delete finder_;
        finder_ = nullptr;
        // A deleted finder sends no Finished, so the caption is restored here; the null pointer
        // makes the next press build and connect a new one.
        key_->setText(QStringLiteral("テレビを探す"));
    }
}

void TTvSearch::Clear() {
    // Ended first, so that no late signal writes into the emptied controls.
    End();
    state_->clear();
    results_->clear();
}
