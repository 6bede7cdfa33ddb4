#pragma once
// The password of a network line's login. It is never in the settings file, a log, --monitor,
// the bus or on screen: it lives in the desktop's secret store (the freedesktop Secret Service,
// through QtKeychain), under the service ORBEL_APP_ID and the key "USER@ADDRESS" (the user name
// and the address as the settings file holds them). The plain-file fallback of QtKeychain is
// never used.
//
// Where no secret store answers (none running, none on the bus, or refused), a password is kept
// in memory for this run only: one given to Store() then, or one the user types when Fetch()
// asks for it. Nothing of it outlives the process.
//
// Every call is asynchronous and runs on the GUI thread: `done` is called later from the event
// loop, never from inside the call, and exactly once (also when the store fails). Nothing here
// blocks the panel; a store that shows its own unlock prompt simply answers later.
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

    // The password for a line about to open: from the secret store, else from this run's
    // memory, else asked of the user in a modal dialog over `parent` with a masked field, and
    // then kept for this run. `password` is empty only when the user cancels the question
    // (`reason` then says so); an empty text typed and confirmed is a password like any other.
    static void Fetch(const QString& address, const QString& user, QWidget* parent, FetchDone done);

    // Keeps the password in the secret store (the settings dialog's OK). Where the store does not
    // take it, the password is kept for this run instead: `stored` is false and `reason` says why
    // the store did not take it, in words for the user.
    static void Store(const QString& address, const QString& user, const QString& password,
                      StoreDone done);

    // Drops this run's copy, so that the next Fetch() without a secret store asks again: for a
    // login the set refused. The store's copy stays; Store() replaces it.
    static void ForgetForRun(const QString& address, const QString& user);

    // Whether a secret store answers; `reason` in words for the user when it does not.
    static void Probe(ProbeDone done);

    // The dialog's note when no store answers, and the caption of the question.
    static QString NoStoreNote();
    static QString AskTitle();

    // The key in the store: "USER@ADDRESS".
    static QString StoreKey(const QString& address, const QString& user);
};
