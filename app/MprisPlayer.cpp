/*
 * Serves the television on the session bus as an MPRIS media player, so that desktop media
 * controls can show and steer it. Bus calls enter at handleMessage, which sorts them by interface;
 * presses, volume changes and Raise become a QueuedCall for the scripting service, and the rest
 * are answered on the spot. In the other direction, a Published signal from the service's
 * properties makes Announce compare a fresh property map with the last one and send what differs.
 * That same map serves property reads, so reads and announcements agree. Publish has to succeed
 * before callers can find the player by its name.
 */
#include "MprisPlayer.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <algorithm>
#include <cmath>
#include <utility>

#include "BusReply.h"
#include "ErrorDisplay.h"
#include "Frame.h"
#include "PanelRemote.h"
#include "ProgramInfo.h"
#include "ScriptingService.h"
#include "Traffic.h"

namespace mpris {

// The cast to double comes before the division, which would otherwise drop the fraction. Positions
// at or below the minimum give 0.0 and those above the maximum give 1.0, so the result stays
// within 0 to 1 whatever the set reported.
double VolumeFraction(int position) {
    return position <= exchange::kVolumeMin
               ? 0.0
               : static_cast<double>(std::min(position, exchange::kVolumeMax)) /
                     exchange::kVolumeMax;
}

// Rounds to the nearest position, so that a fraction from VolumeFraction leads back to the
// position it came from. Were the maximum 100, position 29 would come back as 28.999999999999996,
// which truncation would make 28. Infinities clamp to the ends, but NaN passes through std::clamp
// and has no defined result in lround: callers must refuse it first, as SetVolume does.
int PositionFor(double volume) {
    const double clamped = std::clamp(volume, 0.0, 1.0);
    return static_cast<int>(std::lround(clamped * exchange::kVolumeMax));
}

} // namespace mpris

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QString Latin1(const char* text) {
    return QString::fromLatin1(text);
}

// Qt adds the standard interfaces (properties, introspection, peer) itself.
const char kIntrospection[] = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition">
    <arg name="TrackId" type="o" direction="in"/>
    <arg name="Position" type="x" direction="in"/>
  </method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
)";

// Replies made in this code, Fail's errors included, leave through here. A call handed to
// scripting_ gets none from here: its QueuedCall carries the message and the connection instead.
void Answer(const QDBusConnection& connection, const QDBusMessage& call,
            const QDBusMessage& reply) {
    busreply::Send(connection, call, reply);
}

void Fail(const QDBusConnection& connection, const QDBusMessage& call, QDBusError::ErrorType type,
          const QString& why) {
    Answer(connection, call, call.createErrorReply(type, why));
}

} // namespace

// `panel` may be null: the player then shows no track and skips the check of the line.
MprisPlayer::MprisPlayer(ScriptingService& scripting, PanelRemote* panel, QObject* parent)
    : QDBusVirtualObject(parent), scripting_(scripting), panel_(panel) {
    // The baseline for Announce, read before the signal is connected. Against an empty map, the
    // first Published would report each property as changed.
    published_ = PlayerProperties();
    connect(&scripting.Properties(), &PublishedProperties::Published, this,
            [this] { RunGuarded([this] { Announce(); }); });
}

// On failure returns false with `error` set, which therefore must not be null; on success `error`
// is left alone. The connection is kept because Announce sends its signals on it.
bool MprisPlayer::Publish(const QDBusConnection& connection, QString* error) {
    connection_ = connection;
    if (!connection_.registerVirtualObject(Latin1(mpris::kPath), this)) {
        *error =
            QStringLiteral("cannot register the object: %1").arg(connection_.lastError().message());
        return false;
    }
    // The name comes after the object: a control that sees the name appear may call at once and
    // must find the object there.
    if (!connection_.registerService(Latin1(mpris::kService))) {
        *error = QStringLiteral("cannot own the name %1: %2")
                     .arg(Latin1(mpris::kService), connection_.lastError().message());
        // Without the name the object is withdrawn again, so a failed call leaves nothing
        // registered.
        connection_.unregisterObject(Latin1(mpris::kPath));
        return false;
    }
    return true;
}

// Names and value types must match kIntrospection, which is written out separately. CanQuit and
// CanRaise describe what RootCall does with Quit and Raise.
QVariantMap MprisPlayer::RootProperties() const {
    return {{QStringLiteral("CanQuit"), false},
            {QStringLiteral("CanRaise"), true},
            {QStringLiteral("HasTrackList"), false},
            {QStringLiteral("Identity"), ApplicationTitle()},
            {QStringLiteral("DesktopEntry"), QStringLiteral(ORBEL_APP_ID)},
            {QStringLiteral("SupportedUriSchemes"), QStringList()},
            {QStringLiteral("SupportedMimeTypes"), QStringList()}};
}

// Built anew on each call, for Get, GetAll and Announce alike. A value's C++ type decides its type
// on the bus: Position is a qlonglong because the introspection promises "x", and a plain int
// would go out as "i".
QVariantMap MprisPlayer::PlayerProperties() const {
    const PublishedProperties& state = scripting_.Properties();
    // No mute state to show: the set keeps its own.
    const QString status =
        state.PowerState() == 1 ? QStringLiteral("Playing") : QStringLiteral("Stopped");
    QVariantMap metadata;
    // Without a panel the default Tuned is used; its empty key leads to the "no track" id, as when
    // nothing has been tuned yet.
    const PanelRemote::Tuned tuned = panel_ ? panel_->LastTuned() : PanelRemote::Tuned{};
    if (tuned.key.isEmpty()) {
        metadata.insert(QStringLiteral("mpris:trackid"),
                        QVariant::fromValue(QDBusObjectPath(Latin1(mpris::kNoTrack))));
    } else {
        // Band "a" with key "3" gives the prefix followed by "a/3"; without a band, the prefix and
        // "3". An object path takes only ASCII letters, digits, underscores and slashes, so bands
        // and keys have to keep to these.
        const QString id = Latin1(mpris::kTrackPrefix) +
                           (tuned.band.isEmpty() ? tuned.key : tuned.band + u'/' + tuned.key);
        metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(id)));
        // Captions that are missing are left out of the map rather than sent as empty text.
        if (!tuned.caption.isEmpty()) {
            metadata.insert(QStringLiteral("xesam:title"), tuned.caption);
        }
        if (!tuned.bandCaption.isEmpty()) {
            metadata.insert(QStringLiteral("xesam:album"), tuned.bandCaption);
        }
    }
    // Five of the Can... properties follow this one value, so a line that opens or closes
    // announces them together.
    const bool open = state.Line() == exchange::LineStateName(exchange::LineState::Open);
    return {{QStringLiteral("PlaybackStatus"), status},
            {QStringLiteral("Rate"), 1.0},
            {QStringLiteral("Metadata"), metadata},
            {QStringLiteral("Volume"), mpris::VolumeFraction(state.Volume())},
            {QStringLiteral("Position"), qlonglong(0)},
            {QStringLiteral("MinimumRate"), 1.0},
            {QStringLiteral("MaximumRate"), 1.0},
            {QStringLiteral("CanGoNext"), open},
            {QStringLiteral("CanGoPrevious"), open},
            {QStringLiteral("CanPlay"), open},
            {QStringLiteral("CanPause"), open},
            {QStringLiteral("CanSeek"), false},
            {QStringLiteral("CanControl"), open}};
}

// The path can be ignored, as the object is registered for a single path without children.
QString MprisPlayer::introspect(const QString&) const {
    return QString::fromLatin1(kIntrospection);
}

// False leaves the message to Qt; true says it was dealt with here, so each branch below has to
// answer the call or queue it. A call that names no interface, which D-Bus permits, ends in the
// UnknownInterface error.
bool MprisPlayer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const QString interface = message.interface();
    // Qt answers these itself, from introspect().
    if (interface == u"org.freedesktop.DBus.Introspectable" ||
        interface == u"org.freedesktop.DBus.Peer") {
        return false;
    }
    RunGuarded([&] {
        if (interface == kProperties) {
            PropertiesCall(message, connection);
        } else if (interface == Latin1(mpris::kPlayer)) {
            PlayerCall(message, connection);
        } else if (interface == Latin1(mpris::kRoot)) {
            RootCall(message, connection);
        } else {
            Fail(connection, message, QDBusError::UnknownInterface,
                 QStringLiteral("no interface \"%1\"").arg(interface));
        }
    });
    return true;
}

// Why a call cannot reach the set now, or empty when it may go ahead. Empty does not mean open:
// with no panel, or a line closed without a reason, the call is still queued, even while
// CanControl reads false.
QString MprisPlayer::LineDown() const {
    if (!panel_) {
        return QString();
    }
    switch (panel_->Line()) {
    case exchange::LineState::Lost:
        return panel_->LostText();
    case exchange::LineState::Closed:
        // Closed with no reason: the start-up has not opened it yet, and the call waits for it.
        return panel_->LineReason();
    case exchange::LineState::Open:
        break;
    }
    return QString();
}

// A line that is down is reported at once instead of queuing a press. Once the press is queued,
// this method sends no reply of its own.
void MprisPlayer::Press(const QDBusMessage& message, const QDBusConnection& connection,
                        const char* key) {
    if (const QString down = LineDown(); !down.isEmpty()) {
        Fail(connection, message, QDBusError::Failed, down);
        return;
    }
    QueuedCall press;
    press.kind = QueuedCall::Kind::Press;
    press.key = Latin1(key);
    press.statusOnly = true;
    press.call = message;
    press.connection = connection;
    scripting_.Take(std::move(press));
}

// Each method is matched by name and argument signature together, so a known name with wrong
// arguments also ends in UnknownMethod: Seek with an "i" is answered as no method "Seek" with
// arguments "i".
void MprisPlayer::PlayerCall(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString method = message.member();
    const QString signature = message.signature();
    if (method == u"Next" && signature.isEmpty()) {
        Press(message, connection, "ChannelUp");
    } else if (method == u"Previous" && signature.isEmpty()) {
        Press(message, connection, "ChannelDown");
    } else if (method == u"PlayPause" && signature.isEmpty()) {
        // PlaybackStatus is derived from the power alone, so muting does not show there as a
        // pause.
        Press(message, connection, "Mute");
    } else if ((method == u"Play" || method == u"Pause" || method == u"Stop") &&
               signature.isEmpty()) {
        // Nothing plays or stops: the set shows what it is tuned to while it is on.
        Answer(connection, message, message.createReply());
    } else if ((method == u"Seek" && signature == u"x") ||
               (method == u"SetPosition" && signature == u"ox")) {
        // CanSeek is false: no effect, as the standard asks.
        Answer(connection, message, message.createReply());
    } else if (method == u"OpenUri" && signature == u"s") {
        Fail(connection, message, QDBusError::NotSupported,
             QStringLiteral("the player opens no URIs"));
    } else {
        Fail(connection, message, QDBusError::UnknownMethod,
             QStringLiteral("no method \"%1\" with arguments \"%2\"").arg(method, signature));
    }
}

// Raise skips the LineDown check that presses and volume changes go through, since showing the
// panel needs no line to the set.
void MprisPlayer::RootCall(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString method = message.member();
    if (method == u"Raise" && message.signature().isEmpty()) {
        QueuedCall show;
        show.kind = QueuedCall::Kind::Show;
        show.call = message;
        show.connection = connection;
        scripting_.Take(std::move(show));
    } else if (method == u"Quit" && message.signature().isEmpty()) {
        // CanQuit is false: the panel's own exit asks the user first.
        Answer(connection, message, message.createReply());
    } else {
        Fail(connection, message, QDBusError::UnknownMethod,
             QStringLiteral("no method \"%1\"").arg(method));
    }
}

void MprisPlayer::PropertiesCall(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString method = message.member();
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    // Nothing stands for an unknown interface, which gets a different error from an unknown
    // property.
    const auto valuesOf = [this](const QString& interface) -> std::optional<QVariantMap> {
        if (interface == Latin1(mpris::kRoot)) {
            return RootProperties();
        }
        if (interface == Latin1(mpris::kPlayer)) {
            return PlayerProperties();
        }
        return std::nullopt;
    };
    // The signature is compared before arguments are read: it guarantees that at(0), and at(1) and
    // at(2) further down, are within the list.
    if (method == u"GetAll" && signature == u"s") {
        const std::optional<QVariantMap> values = valuesOf(arguments.at(0).toString());
        if (!values) {
            Fail(connection, message, QDBusError::UnknownInterface,
                 QStringLiteral("no interface \"%1\"").arg(arguments.at(0).toString()));
            return;
        }
        Answer(connection, message, message.createReply(*values));
        return;
    }
    // Get and Set share their checks, in this order: unknown interface, unknown property, and for
    // Set then read-only. Setting a misspelt name is thus reported as unknown, not as read-only.
    if ((method == u"Get" && signature == u"ss") || (method == u"Set" && signature == u"ssv")) {
        const QString interface = arguments.at(0).toString();
        const QString name = arguments.at(1).toString();
        const std::optional<QVariantMap> values = valuesOf(interface);
        if (!values) {
            Fail(connection, message, QDBusError::UnknownInterface,
                 QStringLiteral("no interface \"%1\"").arg(interface));
        } else if (!values->contains(name)) {
            Fail(connection, message, QDBusError::UnknownProperty,
                 QStringLiteral("no property \"%1\"").arg(name));
        } else if (method == u"Get") {
            // The QDBusVariant wrapper makes the reply a "v", as Get requires; the bare value
            // would go out under its own type, such as "d" for Volume.
            Answer(connection, message,
                   message.createReply(QVariant::fromValue(QDBusVariant(values->value(name)))));
        } else if (interface == Latin1(mpris::kPlayer) && name == u"Volume") {
            SetVolume(message, connection, qvariant_cast<QDBusVariant>(arguments.at(2)).variant());
        } else {
            Fail(connection, message, QDBusError::PropertyReadOnly,
                 QStringLiteral("\"%1\" is read-only").arg(name));
        }
        return;
    }
    Fail(connection, message, QDBusError::UnknownMethod,
         QStringLiteral("no method \"%1\" with arguments \"%2\"").arg(method, signature));
}

// Only a real double is taken: an integer 1 is refused although it would convert. A number outside
// 0 to 1 is clamped, not refused, so 1.5 asks for the maximum. The value is checked before the
// line, so a bad one gets InvalidArgs even while the line is down.
void MprisPlayer::SetVolume(const QDBusMessage& message, const QDBusConnection& connection,
                            const QVariant& value) {
    if (value.typeId() != QMetaType::Double || std::isnan(value.toDouble())) {
        Fail(connection, message, QDBusError::InvalidArgs,
             QStringLiteral("the volume is a number (d) from 0 to 1"));
        return;
    }
    if (const QString down = LineDown(); !down.isEmpty()) {
        Fail(connection, message, QDBusError::Failed, down);
        return;
    }
    QueuedCall setVolume;
    setVolume.kind = QueuedCall::Kind::SetVolume;
    setVolume.volume = mpris::PositionFor(value.toDouble());
    setVolume.call = message;
    setVolume.connection = connection;
    scripting_.Take(std::move(setVolume));
}

// Sends only the properties that differ from the last map, and no signal when none do. Metadata
// counts as one property: a new caption sends the whole map again.
void MprisPlayer::Announce() {
    const QVariantMap now = PlayerProperties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        if (published_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    // Stored before the early return, so a change that comes while the bus is disconnected is not
    // announced later; a client then learns it by reading the property.
    published_ = now;
    if (changed.isEmpty() || !connection_.isConnected()) {
        return;
    }
    qCDebug(lcBus).noquote() << "media player changed:" << changed.keys();
    QDBusMessage signal = QDBusMessage::createSignal(Latin1(mpris::kPath), kProperties,
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument lists properties that changed without their new value. It is empty because
    // `changed` carries the values.
    signal << Latin1(mpris::kPlayer) << changed << QStringList();
    connection_.send(signal);
}
