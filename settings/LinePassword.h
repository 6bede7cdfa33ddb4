#pragma once
// The password of a network line's login. It is never in the settings file, a log, --monitor,
// the bus or on screen: it lives in the desktop's secret store (the freedesktop Secret Service,
// through QtKeychain), under the service ORBEL_APP_ID and the key "USER@ADDRESS" (the user name
// and the address as the settings file holds them). The plain-file fallback of QtKeychain is
// never used.
//
// A password given to Store() (the dialog's OK) or typed when Fetch() asks is also kept in memory
// for this run, and comes first: it is the newest, whatever the store answers later (a store
// whose write has not ended, a locked keyring whose prompt was cancelled). Nothing of it outlives
// the process. A password the set refused (Refused) is not given again: the next Fetch() asks.
//
// Every call but StoredNow() is asynchronous and runs on the GUI thread: `done` is called later
// from the event loop, never from inside the call, and exactly once (also when the store fails).
// Nothing here blocks the panel; a store that shows its own unlock prompt simply answers later.
//
//     LinePassword::Fetch(address, user, panel, [](std::optional<QString> password, QString why) {
//         if (!password) { ... the open fails, with `why` on the error box's second line ... }
//         ... send the user name and *password when the set asks ...
//     });

#include <QString>

#include <functional>
#include <optional>

class QWidget;

class LinePassword {
public:
    using FetchDone = std::function<void(std::optional<QString> password, QString reason)>;
    using StoreDone = std::function<void(bool stored, QString reason)>;
    using ProbeDone = std::function<void(bool available, QString reason)>;

    // The password for a line about to open: from this run's memory, else from the secret store
    // (not after a refusal), else asked of the user in a modal dialog over `parent` with a masked
    // field, and then kept for this run. `password` is empty only when the user cancels the
    // question (`reason` then says so); an empty text typed and confirmed is a password like any
    // other.
    static void Fetch(const QString& address, const QString& user, QWidget* parent, FetchDone done);

    // Fetch() for a caller that must have the answer in hand (a line whose login prompt has
    // come, the command-line client): this run's memory, else the store; never asks the user.
    // Runs a nested event loop until the store has answered, so events are handled meanwhile
    // (a store's own unlock prompt included). nullopt with `reason` when neither has one.
    static std::optional<QString> StoredNow(const QString& address, const QString& user,
                                            QString& reason);

    // Keeps the password in the secret store (the settings dialog's OK), and for this run at once.
    // Where the store does not take it, `stored` is false and `reason` says why, in words for the
    // user; the first such failure of the run also goes to the StoreFailed notice.
    static void Store(const QString& address, const QString& user, const QString& password,
                      StoreDone done);
    // Where the first failure of the store to take a password is told (the panel's result area):
    // once a run, since the password typed is used anyway. Unset, it is not told.
    static void SetStoreFailedNotice(std::function<void(const QString& text)> notice);
    // Counts the Store() calls of this run: a new password since a refusal.
    static unsigned Stores();

    // Drops this run's copy, so that the next Fetch() without a secret store asks again. The
    // store's copy stays; Store() replaces it.
    static void ForgetForRun(const QString& address, const QString& user);
    // The set refused the login: this run's copy is dropped, and the store's is not given again
    // this run, so that the next Fetch() asks the user. Store() ends that.
    static void Refused(const QString& address, const QString& user);

    // Whether a secret store answers; `reason` in words for the user when it does not.
    static void Probe(ProbeDone done);

    // The dialog's note when no store answers, and the caption of the question.
    static QString NoStoreNote();
    static QString AskTitle();

    // The key in the store: "USER@ADDRESS".
    static QString StoreKey(const QString& address, const QString& user);
};
