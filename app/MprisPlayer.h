#pragma once
// The program as a media player of the desktop's (MPRIS 2.2), beside the remote on the same
// session-bus connection: the desktop's media controls, its media keys, a phone's remote and
// playerctl reach the television through it. Next and Previous step the channel as "＋" and "－"
// do, PlayPause presses "消音", Volume is the slider's position as a fraction of its range, and
// PlaybackStatus follows the set's power; Play, Pause and Stop have nothing to act on.
//
// One object (mpris::kPath) with the two interfaces, answered by hand (a virtual object), so
// that a call that acts takes its turn among the remote's calls under the remote's rules
// (ScriptingService::Take) and is answered when its turn has ended. What the properties read
// comes from the remote's published state; a change is announced when the remote's own
// properties are read again (PublishedProperties::Published).

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class PanelRemote;
class ScriptingService;

namespace mpris {

inline constexpr char kService[] = "org.mpris.MediaPlayer2.orbel_controler";
inline constexpr char kPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char kRoot[] = "org.mpris.MediaPlayer2";
inline constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";
// The track id of "nothing known is showing".
inline constexpr char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Under our own path: the standard reserves /org/mpris for itself.
inline constexpr char kTrackPrefix[] = "/org/orbel/Controler/Track/";

// The slider's position (0 .. 60, or -1 while the set has not reported it) as MPRIS's volume.
double VolumeFraction(int position);
// The position for MPRIS's volume: the nearest step, below 0 as 0 and above 1 as the top.
int PositionFor(double volume);

} // namespace mpris

class MprisPlayer : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Reads and presses through `panel`; its calls wait their turn in `scripting`, whose
    // published state it shows. Both must outlive it.
    MprisPlayer(ScriptingService& scripting, PanelRemote* panel, QObject* parent = nullptr);

    // Registers the object, then the name, on `connection`; false with the reason otherwise.
    bool Publish(const QDBusConnection& connection, QString* error);

    // The properties of each interface as they read now.
    QVariantMap RootProperties() const;
    QVariantMap PlayerProperties() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // While the line is not open and a call could not reach the set: why, in the panel's words;
    // empty otherwise.
    QString LineDown() const;
    void PlayerCall(const QDBusMessage& message, const QDBusConnection& connection);
    void RootCall(const QDBusMessage& message, const QDBusConnection& connection);
    void PropertiesCall(const QDBusMessage& message, const QDBusConnection& connection);
    void SetVolume(const QDBusMessage& message, const QDBusConnection& connection,
                   const QVariant& value);
    // Hands a press of the key to the remote's turns.
    void Press(const QDBusMessage& message, const QDBusConnection& connection, const char* key);
    void Announce();

    ScriptingService& scripting_;
    QPointer<PanelRemote> panel_;
    QDBusConnection connection_{QString()};
    QVariantMap published_;
};
