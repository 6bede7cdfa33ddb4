#include "SessionBus.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace bus {

QString UnixSocketAddress(const QString& path) {
    // Bytes outside this set are written %xx in an address.
    static const QByteArray kPlain =
        "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_/.\\*";
    QString address = QStringLiteral("unix:path=");
    const QByteArray bytes = QFile::encodeName(path);
    for (const char byte : bytes) {
        if (kPlain.contains(byte)) {
            address += QLatin1Char(byte);
        } else {
            address += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16,
                                                 QLatin1Char('0'));
        }
    }
    return address;
}

QString SessionBusAddress() {
    QString fromEnvironment = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    }
    const QString socket = runtime + QStringLiteral("/bus");
    // Another user's socket there would be another user's bus.
    struct stat info {};
    if (::lstat(QFile::encodeName(socket).constData(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::getuid()) {
        return QString();
    }
    return UnixSocketAddress(socket);
}

QDBusConnection ConnectSessionBus(const QString& name, QString* error) {
    // Qt registers its bus types lazily, on whichever thread first needs one, and its bus thread
    // can race this one doing so (warnings of "an invalid type"): register them here first.
    qRegisterMetaType<QDBusArgument>();
    qRegisterMetaType<QDBusVariant>();
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusSignature>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    qRegisterMetaType<QDBusMessage>();
    qRegisterMetaType<QDBusError>();
    const QString address = SessionBusAddress();
    if (address.isEmpty()) {
        if (error != nullptr) {
            *error = QStringLiteral("セッションバスがありません: DBUS_SESSION_BUS_ADDRESS が"
                                    "設定されておらず、ランタイムフォルダにもバスのソケットが"
                                    "ありません");
        }
        // Unnamed, it stays unconnected without starting Qt's bus thread, which would run for
        // nothing until the end.
        return QDBusConnection(QString());
    }
    // By address rather than QDBusConnection::sessionBus(): that one may try to start a bus
    // of its own (X11 autolaunch) where none is found.
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected() && error != nullptr) {
        const QDBusError reason = connection.lastError();
        *error = QStringLiteral("セッションバスにつながりません: %1")
                     .arg(reason.message().isEmpty() ? reason.name() : reason.message());
    }
    return connection;
}

} // namespace bus
