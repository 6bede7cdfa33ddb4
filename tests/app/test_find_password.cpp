// --find ADDRESS against a set that asks for a login: the settings' user name and the password
// the panel would give, from the secret store, with no window to ask in.
#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include <memory>

#include "CommandLine.h"
#include "LinePassword.h"
#include "LocalCommands.h"
#include "Pump.h"
#include "SecretStoreFixture.h"
#include "SessionBusFixture.h"
#include "SettingsPath.h"
#include "TvSimFixture.h"

namespace {

using orbeltest::PrivateSessionBus;

// The settings file where the client reads it, for the test's run only.
class SettingsFileForRun {
public:
    explicit SettingsFileForRun(const QByteArray& content) : path_(SettingsFilePath()) {
        QFile file(path_);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path_.toStdString();
        file.write(content);
    }
    ~SettingsFileForRun() { QFile::remove(path_); }
    SettingsFileForRun(const SettingsFileForRun&) = delete;
    SettingsFileForRun& operator=(const SettingsFileForRun&) = delete;

private:
    QString path_;
};

TEST(FindPassword, TheStoredPasswordAnswersTheSetsLogin) {
    orbeltest::TempConfigHome home;
    PrivateSessionBus bus(QString::fromStdString(home.runtimeDir().string()),
                          PrivateSessionBus::Activation::None);
    if (!bus.running()) {
        GTEST_SKIP() << bus.error();
    }
    orbeltest::PrivateSecretStore store(home.path());
    ASSERT_TRUE(store.running()) << store.error();
    tvsim::Options o;
    o.listen = "127.0.0.1:0";
    o.loginName = "ann";
    o.loginPassword = "s3cret";
    tvsim::Simulator sim(o);
    const QString address = QString::fromStdString(sim.address());
    SettingsFileForRun settings(
        QStringLiteral("[COMM]\r\nPORT=2\r\nTIMEOUT=-5\r\nADDRESS=%1\r\nUSER=ann\r\n")
            .arg(address)
            .toLocal8Bit());

    std::optional<bool> stored;
    LinePassword::Store(address, QStringLiteral("ann"), QStringLiteral("s3cret"),
                        [&](bool ok, const QString&) { stored = ok; });
    ASSERT_TRUE(pumpUntil([&] { return stored.has_value(); }));
    ASSERT_TRUE(*stored) << "the test's store did not take the password";
    // From the store, not from this run's memory, as a client started on its own reads it.
    LinePassword::ForgetForRun(address, QStringLiteral("ann"));

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    EXPECT_EQ(cli::FindTelevision(outStream, errStream, address), 0) << out.toStdString();
    EXPECT_EQ(out, address + QStringLiteral(": テレビが応答しました (電源 入)\n"))
        << out.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

} // namespace
