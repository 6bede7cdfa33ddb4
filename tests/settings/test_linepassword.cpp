// The network line's password: kept by a real secret store (gnome-keyring on the test's private
// session bus), and, on a bus with no store, kept for the run and asked when the line opens.
// Each test runs in a process of its own (ctest), as libsecret keeps its first bus connection.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <optional>
#include <vector>

#include "LinePassword.h"
#include "Pump.h"
#include "SecretStoreFixture.h"
#include "SessionBusFixture.h"
#include "TvSimFixture.h"
#include "Unit2.h"

namespace {

using orbeltest::PrivateSessionBus;

const QString kAddress = QStringLiteral("192.168.1.20:10002");
const QString kUser = QStringLiteral("ann");

struct Fetched {
    bool done = false;
    std::optional<QString> password;
    QString reason;
};

// Fetch, waiting for its answer; `answer` is typed into the question if one comes (nullopt
// cancels it), and `asked` tells whether one came.
Fetched FetchNow(const QString& address, const QString& user,
                 std::optional<QString> answer = std::nullopt, bool* asked = nullptr) {
    Fetched got;
    LinePassword::Fetch(address, user, nullptr, [&](std::optional<QString> p, QString why) {
        got = {true, std::move(p), std::move(why)};
    });
    bool questioned = false;
    EXPECT_TRUE(pumpUntil([&] {
        if (auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ask != nullptr && ask->isVisible() && !questioned) {
            questioned = true;
            EXPECT_EQ(ask->objectName(), QStringLiteral("LinePasswordAsk"));
            EXPECT_EQ(ask->textEchoMode(), QLineEdit::Password) << "the question shows it";
            EXPECT_TRUE(ask->labelText().contains(address));
            if (answer) {
                ask->setTextValue(*answer);
                ask->accept();
            } else {
                ask->reject();
            }
        }
        return got.done;
    })) << "Fetch never answered";
    if (asked != nullptr) {
        *asked = questioned;
    }
    return got;
}

std::pair<bool, QString> StoreNow(const QString& address, const QString& user,
                                  const QString& password) {
    std::optional<std::pair<bool, QString>> got;
    LinePassword::Store(address, user, password,
                        [&](bool stored, QString why) { got.emplace(stored, std::move(why)); });
    EXPECT_TRUE(pumpUntil([&] { return got.has_value(); })) << "Store never answered";
    return got.value_or(std::pair<bool, QString>{false, {}});
}

std::pair<bool, QString> ProbeNow() {
    std::optional<std::pair<bool, QString>> got;
    LinePassword::Probe([&](bool available, QString why) { got.emplace(available, why); });
    EXPECT_TRUE(pumpUntil([&] { return got.has_value(); })) << "Probe never answered";
    return got.value_or(std::pair<bool, QString>{false, {}});
}

class LinePasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<orbeltest::TempConfigHome>();
        bus_ = std::make_unique<PrivateSessionBus>(
            QString::fromStdString(home_->runtimeDir().string()),
            PrivateSessionBus::Activation::None);
        if (!bus_->running()) {
            GTEST_SKIP() << bus_->error();
        }
    }
    void TearDown() override {
        store_.reset();
        bus_.reset();
        home_.reset();
    }
    void startStore() {
        store_ = std::make_unique<orbeltest::PrivateSecretStore>(home_->path());
        ASSERT_TRUE(store_->running()) << store_->error();
    }
    // Whether any file under the test's home holds these bytes in clear.
    bool anyFileHolds(const QString& secret) const {
        QDirIterator files(QString::fromStdString(home_->path().string()), QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8())) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<orbeltest::TempConfigHome> home_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<orbeltest::PrivateSecretStore> store_;
};

TEST_F(LinePasswordTest, StoreKeepsItInTheSecretStoreAndFetchReadsItWithoutAsking) {
    startStore();
    EXPECT_TRUE(ProbeNow().first);
    const auto [stored, why] = StoreNow(kAddress, kUser, QStringLiteral("s3cret pw"));
    ASSERT_TRUE(stored) << why.toStdString();

    // Not this run's memory: that is dropped, and the store still answers.
    LinePassword::ForgetForRun(kAddress, kUser);
    bool asked = true;
    const Fetched got = FetchNow(kAddress, kUser, std::nullopt, &asked);
    EXPECT_FALSE(asked);
    EXPECT_EQ(got.password, QStringLiteral("s3cret pw"));

    QString reason;
    EXPECT_EQ(LinePassword::StoredNow(kAddress, kUser, reason), QStringLiteral("s3cret pw"));
    EXPECT_FALSE(LinePassword::StoredNow(kAddress, QStringLiteral("nobody"), reason));
    EXPECT_FALSE(reason.isEmpty());

    // Replaced by the next Store; kept apart by user and by address.
    ASSERT_TRUE(StoreNow(kAddress, kUser, QStringLiteral("second")).first);
    EXPECT_EQ(FetchNow(kAddress, kUser).password, QStringLiteral("second"));
    EXPECT_EQ(FetchNow(kAddress, QStringLiteral("bob"), QStringLiteral("typed")).password,
              QStringLiteral("typed"));
    EXPECT_EQ(
        FetchNow(QStringLiteral("rfc2217://") + kAddress, kUser, QStringLiteral("other")).password,
        QStringLiteral("other"));

    // The keyring's file is encrypted; nothing else under the home holds it in clear (no
    // plain-file fallback).
    EXPECT_FALSE(anyFileHolds(QStringLiteral("s3cret pw")));
    EXPECT_FALSE(anyFileHolds(QStringLiteral("second")));
}

TEST_F(LinePasswordTest, WithoutAStoreItIsKeptForTheRunAndAskedWhenMissing) {
    const auto [available, probeWhy] = ProbeNow();
    EXPECT_FALSE(available);
    EXPECT_FALSE(probeWhy.isEmpty());

    // The dialog's OK: the store does not take it, the run keeps it.
    const auto [stored, why] = StoreNow(kAddress, kUser, QStringLiteral("given"));
    EXPECT_FALSE(stored);
    EXPECT_TRUE(why.contains(QStringLiteral("キーリング"))) << why.toStdString();
    bool asked = true;
    EXPECT_EQ(FetchNow(kAddress, kUser, std::nullopt, &asked).password, QStringLiteral("given"));
    EXPECT_FALSE(asked);

    QString reason;
    EXPECT_EQ(LinePassword::StoredNow(kAddress, kUser, reason), QStringLiteral("given"));
    EXPECT_FALSE(LinePassword::StoredNow(kAddress, QStringLiteral("nobody"), reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("キーリング"))) << reason.toStdString();

    // A refused login drops it: the next open asks, and keeps what was typed.
    LinePassword::ForgetForRun(kAddress, kUser);
    EXPECT_EQ(FetchNow(kAddress, kUser, QStringLiteral("typed"), &asked).password,
              QStringLiteral("typed"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(FetchNow(kAddress, kUser, std::nullopt, &asked).password, QStringLiteral("typed"));
    EXPECT_FALSE(asked);

    // An empty password typed is a password; a cancelled question is none, with its reason.
    EXPECT_EQ(FetchNow(kAddress, QStringLiteral("empty"), QString()).password, QString());
    const Fetched cancelled = FetchNow(kAddress, QStringLiteral("nobody"), std::nullopt, &asked);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(cancelled.password.has_value());
    EXPECT_FALSE(cancelled.reason.isEmpty());
    EXPECT_FALSE(anyFileHolds(QStringLiteral("given")));
}

// The dialog's OK and the open right after it: the store's write has not ended, or the store
// cannot take the password at all. The typed one is answered, not the store's older one nor
// none, and the store's failure is told once a run.
TEST_F(LinePasswordTest, ATypedPasswordIsAnsweredWhateverTheStoreAnswersLater) {
    std::vector<QString> notices;
    LinePassword::SetStoreFailedNotice([&](const QString& text) { notices.push_back(text); });
    struct NoticeReset {
        ~NoticeReset() { LinePassword::SetStoreFailedNotice(nullptr); }
    } reset;
    startStore();
    ASSERT_TRUE(StoreNow(kAddress, kUser, QStringLiteral("older")).first);
    LinePassword::ForgetForRun(kAddress, kUser);
    std::optional<bool> newerStored;
    LinePassword::Store(kAddress, kUser, QStringLiteral("newer"),
                        [&](bool ok, const QString&) { newerStored = ok; });
    bool asked = true;
    EXPECT_EQ(FetchNow(kAddress, kUser, std::nullopt, &asked).password, QStringLiteral("newer"));
    EXPECT_FALSE(asked);
    QString reason;
    EXPECT_EQ(LinePassword::StoredNow(kAddress, kUser, reason), QStringLiteral("newer"));
    ASSERT_TRUE(pumpUntil([&] { return newerStored.has_value(); }));
    EXPECT_TRUE(*newerStored);
    EXPECT_TRUE(notices.empty());

    // The keyring is locked, and its unlock prompt cannot be shown (no prompter on the test's
    // bus): what is typed is used all the same.
    {
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
        const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
        ASSERT_NE(locked.type(), QDBusMessage::ErrorMessage) << locked.errorMessage().toStdString();
    }
    const QString other = QStringLiteral("other");
    std::optional<bool> stored;
    LinePassword::Store(kAddress, other, QStringLiteral("typed"),
                        [&](bool ok, const QString&) { stored = ok; });
    EXPECT_EQ(LinePassword::StoredNow(kAddress, other, reason), QStringLiteral("typed"));
    EXPECT_EQ(FetchNow(kAddress, other, std::nullopt, &asked).password, QStringLiteral("typed"));
    EXPECT_FALSE(asked);
    ASSERT_TRUE(pumpUntil([&] { return stored.has_value(); }));
    EXPECT_FALSE(*stored);
    ASSERT_EQ(notices.size(), 1u) << "the store's failure is not told";
    EXPECT_TRUE(notices.front().contains(QStringLiteral("保存できませんでした")));
    EXPECT_TRUE(notices.front().contains(QStringLiteral("終了するまで使います")));
    std::optional<bool> second;
    LinePassword::Store(kAddress, other, QStringLiteral("again"),
                        [&](bool ok, const QString&) { second = ok; });
    ASSERT_TRUE(pumpUntil([&] { return second.has_value(); }));
    EXPECT_EQ(notices.size(), 1u) << "told again";

    // A refused password is not given again: the next fetch asks, and the typed answer is kept.
    LinePassword::Refused(kAddress, other);
    EXPECT_FALSE(LinePassword::StoredNow(kAddress, other, reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("拒まれました"))) << reason.toStdString();
    EXPECT_EQ(FetchNow(kAddress, other, QStringLiteral("fresh"), &asked).password,
              QStringLiteral("fresh"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(FetchNow(kAddress, other, std::nullopt, &asked).password, QStringLiteral("fresh"));
    EXPECT_FALSE(asked);
}

// The settings dialog says where the password goes: a note when no store answers, none when one
// does; OK hands a typed password to the store, never to the file.
TEST_F(LinePasswordTest, DialogNotesAMissingStoreOnceTheNetworkIsChosen) {
    TForm2 form;
    const QString settings = QString::fromStdString((home_->path() / "settings.INI").string());
    form.UseSettingsFile(settings);
    form.show();
    ASSERT_TRUE(form.ComPortChoice->isChecked());
    form.NetworkChoice->setChecked(true);
    EXPECT_TRUE(pumpUntil([&] { return !form.PasswordNote->text().isEmpty(); }))
        << "no note without a store";
    EXPECT_EQ(form.PasswordNote->text(), LinePassword::NoStoreNote());
    form.reject();
}

TEST_F(LinePasswordTest, DialogOkStoresTheTypedPasswordAndShowsNoNote) {
    startStore();
    TForm2 form;
    const QString settings = QString::fromStdString((home_->path() / "settings.INI").string());
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[COMM]\r\nPORT=1\r\nADDRESS=192.168.1.20:10002\r\nUSER=ann\r\n");
    }
    form.UseSettingsFile(settings);
    form.show();
    // The dialog's probe went first; once ours is back, its answer is in.
    ASSERT_TRUE(ProbeNow().first);
    QApplication::processEvents();
    EXPECT_TRUE(form.PasswordNote->text().isEmpty()) << form.PasswordNote->text().toStdString();

    form.Password->setText(QStringLiteral("from-the-dialog"));
    form.OK->click();
    ASSERT_FALSE(form.isVisible());
    bool asked = true;
    EXPECT_EQ(FetchNow(kAddress, kUser, std::nullopt, &asked).password,
              QStringLiteral("from-the-dialog"));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(anyFileHolds(QStringLiteral("from-the-dialog")));
}

} // namespace
