/*
 * Answers for a login password from three sources in a fixed order: this run's memory, the
 * keyring, then a question to the user. Fetch() walks all three, while StoredNow() stops before
 * the question and waits in a nested event loop. Store(), Refused() and ForgetForRun() change the
 * shared state, a map of passwords and a set of refused keys, both indexed by StoreKey(). Keyring
 * access goes through jobs that outlive the call that made them, so handlers look at the memory
 * again when they run. That state is unlocked, so the calls belong on one thread.
 */
#include "LinePassword.h"

#include <QEventLoop>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <qt6keychain/keychain.h>

#include <utility>

#include "ProgramInfo.h"

namespace {

// This run's passwords, by store key: only where the store did not take or give one.
QHash<QString, QString>& RunPasswords() {
    static QHash<QString, QString> passwords;
    return passwords;
}

// Store keys whose stored password the set refused this run.
QSet<QString>& RefusedKeys() {
    // ForgetForRun() leaves a key in here; Store() takes it out.
    static QSet<QString> keys;
    return keys;
}

// Empty until SetStoreFailedNotice() fills it, so it is tested before it is called.
std::function<void(const QString&)>& StoreFailedNotice() {
    static std::function<void(const QString&)> notice;
    return notice;
}

// Turns true at the first failed write and is not reset, which limits the notice to one a run.
bool& StoreFailureTold() {
    static bool told = false;
    return told;
}

unsigned& StoreCount() {
    static unsigned count = 0;
    return count;
}

// Part of what identifies an entry in the keyring: with another ORBEL_APP_ID, passwords stored
// earlier are no longer found.
QString Service() {
    return QStringLiteral(ORBEL_APP_ID);
}

// Why the store did not answer, for the user; QtKeychain's own text after it, as the cause.
QString StoreProblem(const QKeychain::Job& job) {
    QString why;
    switch (job.error()) {
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        why = QStringLiteral("パスワードの保存先（キーリング）が使用を許可しませんでした.");
        break;
    default:
        why = QStringLiteral("パスワードの保存先（キーリング）が応答しません.");
        break;
    }
    if (!job.errorString().isEmpty()) {
        why += QStringLiteral(" (") + job.errorString() + u')';
    }
    return why;
}

// The caller connects to finished and then calls start(); the job is unusable once finished has
// been handled, because it deletes itself.
template <typename JobType> JobType* NewJob(const QString& key) {
    auto* job = new JobType(Service());
    job->setKey(key);
    // Never the plain file QtKeychain would fall back to: the password is not kept in clear.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    return job;
}

// Returns as soon as the dialog is open; the answer arrives through its finished signal. A null
// parent gives a dialog of its own.
void Ask(const QString& address, const QString& user, QWidget* parent,
         LinePassword::FetchDone done) {
    auto* dialog = new QInputDialog(parent);
    dialog->setObjectName(QStringLiteral("LinePasswordAsk"));
    // Nobody keeps the pointer, so the dialog frees itself on closing; the deletion is deferred,
    // which is why the handler below can still read textValue().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(LinePassword::AskTitle());
    dialog->setLabelText(
        QStringLiteral("%1 にユーザー「%2」でログインするパスワードを入力してください。")
            .arg(address, user));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setModal(true);
    const QString key = LinePassword::StoreKey(address, user);
    QObject::connect(
        dialog, &QInputDialog::finished, dialog, [dialog, key, done = std::move(done)](int result) {
            if (result != QDialog::Accepted) {
                done(std::nullopt, QStringLiteral("パスワードの入力が取り消されました."));
                return;
            }
            const QString password = dialog->textValue();
            // The key may still be in RefusedKeys(), but memory is looked at first, so the next
            // Fetch() gives this text without asking again. The keyring is not written here.
            RunPasswords().insert(key, password);
            done(password, QString());
        });
    dialog->open();
}

} // namespace

// Both parts go in exactly as given: user "op" and address "host" make "op@host", and "Op" would
// make a different key. Storing and fetching therefore need the same spelling.
QString LinePassword::StoreKey(const QString& address, const QString& user) {
    return user + u'@' + address;
}

QString LinePassword::NoStoreNote() {
    return QStringLiteral("パスワードの保存先（キーリング）がありません。パスワードは回線を開く"
                          "ときにたずね、終了するまで覚えておきます。");
}

QString LinePassword::AskTitle() {
    return QStringLiteral("パスワード");
}

void LinePassword::Fetch(const QString& address, const QString& user, QWidget* parent,
                         FetchDone done) {
    const QString key = StoreKey(address, user);
    // Later, as the store would answer: never from inside the call.
    if (const auto kept = RunPasswords().constFind(key); kept != RunPasswords().constEnd()) {
        // The password is copied into the lambda because the map may change before the timer
        // fires.
        QTimer::singleShot(
            0, [password = *kept, done = std::move(done)] { done(password, QString()); });
        return;
    }
    if (RefusedKeys().contains(key)) {
        // The parent may be destroyed before the timer fires; the QPointer is then null and the
        // question opens without a parent.
        QTimer::singleShot(
            0, [address, user, parent = QPointer<QWidget>(parent),
                done = std::move(done)]() mutable { Ask(address, user, parent, std::move(done)); });
        return;
    }
    auto* job = NewJob<QKeychain::ReadPasswordJob>(key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [address, user, key, parent = QPointer<QWidget>(parent),
                      done = std::move(done)](QKeychain::Job* finished) mutable {
                         // Typed meanwhile: newer than the store's.
                         if (const auto kept = RunPasswords().constFind(key);
                             kept != RunPasswords().constEnd()) {
                             done(*kept, QString());
                             return;
                         }
                         if (finished->error() == QKeychain::NoError) {
                             done(static_cast<QKeychain::ReadPasswordJob*>(finished)->textData(),
                                  QString());
                             return;
                         }
                         // Any failure leads here, a missing entry as well as a denied or silent
                         // keyring, so the user can still log in; the keyring's reason is not
                         // passed on.
                         Ask(address, user, parent, std::move(done));
                     });
    job->start();
}

// `reason` is written only on the way to nullopt; when a password is returned it keeps what the
// caller had in it.
std::optional<QString> LinePassword::StoredNow(const QString& address, const QString& user,
                                               QString& reason) {
    const QString key = StoreKey(address, user);
    if (const auto kept = RunPasswords().constFind(key); kept != RunPasswords().constEnd()) {
        return *kept;
    }
    if (RefusedKeys().contains(key)) {
        reason = QStringLiteral("保存されているパスワードは拒まれました. 「通信設定」タブで"
                                "パスワードを入力し直してください.");
        return std::nullopt;
    }
    auto* job = NewJob<QKeychain::ReadPasswordJob>(key);
    std::optional<QString> password;
    QEventLoop loop;
    // The lambda refers to this function's locals, so the loop is the connection's context: once
    // the loop is gone, a late answer no longer reaches them.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        // Events run while the loop waits, so a Store() or an answered question may have put in a
        // newer password.
        if (const auto kept = RunPasswords().constFind(key); kept != RunPasswords().constEnd()) {
            password = *kept;
        } else if (finished->error() == QKeychain::NoError) {
            password = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
        } else if (finished->error() == QKeychain::EntryNotFound) {
            reason =
                QStringLiteral("パスワードが保存されていません. 設定画面の「パスワード」に入力し"
                               "てください.");
        } else {
            reason = StoreProblem(*finished);
        }
        loop.quit();
    });
    job->start();
    loop.exec();
    return password;
}

void LinePassword::Store(const QString& address, const QString& user, const QString& password,
                         StoreDone done) {
    const QString key = StoreKey(address, user);
    // An open may read it before the store's write has ended, or the store may never take it.
    RunPasswords().insert(key, password);
    RefusedKeys().remove(key);
    // Counts the call, not its success: a write that fails later has still raised it.
    ++StoreCount();
    auto* job = NewJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(password);
    QObject::connect(
        job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* finished) {
            if (finished->error() == QKeychain::NoError) {
                done(true, QString());
                return;
            }
            const QString why = StoreProblem(*finished);
            // The exchange comes first, so a first failure with no notice set uses up the one
            // telling; a notice set afterwards stays silent. On a second failure it returns true
            // and the notice is skipped.
            if (!std::exchange(StoreFailureTold(), true) && StoreFailedNotice()) {
                StoreFailedNotice()(QStringLiteral("パスワードを保存できませんでした: %1 入力された"
                                                   "パスワードは, 終了するまで使います.")
                                        .arg(why));
            }
            done(false, why);
        });
    job->start();
}

void LinePassword::SetStoreFailedNotice(std::function<void(const QString& text)> notice) {
    StoreFailedNotice() = std::move(notice);
}

unsigned LinePassword::Stores() {
    return StoreCount();
}

// Both steps are needed: memory is consulted before the refused set, so a copy left there would be
// given out again.
void LinePassword::Refused(const QString& address, const QString& user) {
    const QString key = StoreKey(address, user);
    RunPasswords().remove(key);
    RefusedKeys().insert(key);
}

void LinePassword::ForgetForRun(const QString& address, const QString& user) {
    RunPasswords().remove(StoreKey(address, user));
}

void LinePassword::Probe(ProbeDone done) {
    // A key no one stores: "not found" is the answer of a store that works.
    auto* job = NewJob<QKeychain::ReadPasswordJob>(QStringLiteral("probe@") + Service());
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done)](QKeychain::Job* finished) {
                         const QKeychain::Error error = finished->error();
                         // Reading needs no entry to exist, but a denied access counts as
                         // unavailable, as does any other error.
                         if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) {
                             done(true, QString());
                             return;
                         }
                         done(false, StoreProblem(*finished));
                     });
    job->start();
}
