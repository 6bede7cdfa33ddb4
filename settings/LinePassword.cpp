/*
 * Keeps login passwords in the desktop keyring through one keychain job per call, each finishing
 * in its job's callback. A read that fails falls through to an in-memory table for this run, and
 * from there to a modal question whose answer goes into that table. A write fills the table only
 * when the store fails to take the password and clears the entry when it succeeds. Store, table
 * and question share the key from StoreKey, so the same address and user text must reach each
 * call.
 */
#include "LinePassword.h"

#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qt6keychain/keychain.h>

#include <utility>

#include "ProgramInfo.h"

namespace {

// This run's passwords, by store key: only where the store did not take or give one.
QHash<QString, QString>& RunPasswords() {
    // Created on first use and shared by the callbacks below without a lock, so every access must
    // stay on one thread.
    static QHash<QString, QString> passwords;
    return passwords;
}

QString Service() {
    return QStringLiteral(ORBEL_APP_ID);
}

// Why the store did not answer, for the user; QtKeychain's own text after it, as the cause.
QString StoreProblem(const QKeychain::Job& job) {
    QString why;
    switch (job.error()) {
    // Both refusals share one text. Every other error code reads as a store that does not answer,
    // and only the library's text in brackets then tells them apart.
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

template <typename JobType> JobType* NewJob(const QString& key) {
    auto* job = new JobType(Service());
    job->setKey(key);
    // Never the plain file QtKeychain would fall back to: the password is not kept in clear.
    job->setInsecureFallback(false);
    // The job frees itself after its finished signal: a callback may read it but must not keep the
    // pointer.
    job->setAutoDelete(true);
    return job;
}

void Ask(const QString& address, const QString& user, QWidget* parent,
         LinePassword::FetchDone done) {
    auto* dialog = new QInputDialog(parent);
    dialog->setObjectName(QStringLiteral("LinePasswordAsk"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(LinePassword::AskTitle());
    // Both values go in with one arg() call, so a "%2" inside the address stays as text; with two
    // chained calls the user name would land there.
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
            // Kept before done runs, so a Fetch() started from within done can already find it.
            // The typed password does not go to the keyring; only Store() writes there.
            RunPasswords().insert(key, password);
            done(password, QString());
        });
    dialog->open();
}

} // namespace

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
    auto* job = NewJob<QKeychain::ReadPasswordJob>(key);
    // The parent may be gone by the time the store answers: the QPointer is then null and the
    // question opens without a parent. The lambda is mutable because done is moved on into Ask().
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [address, user, key, parent = QPointer<QWidget>(parent),
                      done = std::move(done)](QKeychain::Job* finished) mutable {
                         // Any error, a missing entry as much as a store that is down, leads on to
                         // the run's table; the store's reason is not passed to the caller.
                         if (finished->error() == QKeychain::NoError) {
                             done(static_cast<QKeychain::ReadPasswordJob*>(finished)->textData(),
                                  QString());
                             return;
                         }
                         if (const auto kept = RunPasswords().constFind(key);
                             kept != RunPasswords().constEnd()) {
                             done(*kept, QString());
                             return;
                         }
                         Ask(address, user, parent, std::move(done));
                     });
    job->start();
}

void LinePassword::Store(const QString& address, const QString& user, const QString& password,
                         StoreDone done) {
    const QString key = StoreKey(address, user);
    auto* job = NewJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [key, password, done = std::move(done)](QKeychain::Job* finished) {
                         if (finished->error() == QKeychain::NoError) {
                             // The store has it now; no second copy in memory to go stale.
                             RunPasswords().remove(key);
                             done(true, QString());
                             return;
                         }
                         // Replaces an earlier password under the same key, so a later Fetch()
                         // that gets nothing from the store finds the new one.
                         RunPasswords().insert(key, password);
                         done(false, StoreProblem(*finished));
                     });
    job->start();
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
                         if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) {
                             done(true, QString());
                             return;
                         }
                         done(false, StoreProblem(*finished));
                     });
    job->start();
}
