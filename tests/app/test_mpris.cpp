// The program as the desktop's media player: each method and the volume as the frame the set
// gets, the properties a key press on the panel announces, a lost line, and the calls taking
// their turns among the remote's own under the remote's rules.

#include "ScriptingTest.h"

#include <QDBusObjectPath>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MprisPlayer.h"

namespace {

using namespace scriptingtest;

const QString kRoot = QString::fromLatin1(mpris::kRoot);
const QString kPlayer = QString::fromLatin1(mpris::kPlayer);

// Both directions use a 60-step scale: position 30 becomes 30 / 60 = 0.5, and 0.5 comes back as
// 30. A position of -1 reads as 0.0, so a client gets a number in range even before a volume is
// known.
TEST(MprisVolume, IsTheSlidersPositionAsAFractionAndBackToTheNearestStep) {
    EXPECT_EQ(mpris::VolumeFraction(-1), 0.0) << "not reported yet";
    EXPECT_EQ(mpris::VolumeFraction(0), 0.0);
    EXPECT_EQ(mpris::VolumeFraction(30), 0.5);
    EXPECT_EQ(mpris::VolumeFraction(60), 1.0);
    // Values outside 0 to 1 are held to the nearer end, infinities included. The rounding edges
    // sit half a step from a position: just under 0.5 / 60 stays at 0, just over it gives 1, and
    // just over 59.5 / 60 gives 60. The 1e-9 on either side keeps the table off the exact tie,
    // where floating-point error could decide the result. NaN has no position here; the bus cases
    // below expect it to be refused.
    const struct {
        double volume;
        int position;
    } cases[] = {{-std::numeric_limits<double>::infinity(), 0},
                 {-0.1, 0},
                 {0.0, 0},
                 {0.5 / 60 - 1e-9, 0},
                 {0.5 / 60 + 1e-9, 1},
                 {0.5, 30},
                 {59.5 / 60 + 1e-9, 60},
                 {1.0, 60},
                 {1.5, 60},
                 {std::numeric_limits<double>::infinity(), 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(mpris::PositionFor(c.volume), c.position) << c.volume;
    }
}

// Adds an MprisPlayer to the scripting fixture, on the same service, form and server connection.
// The remote's own interface and the media player's can therefore be called side by side in one
// test, against one panel and one simulated set.
class MprisTest : public ScriptingTest {
protected:
    void SetUp() override {
        ScriptingTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, not from
        // this one. Without this check the player would be built on a service and form that may
        // not have been set up.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        player_ = std::make_unique<MprisPlayer>(service(), new Unit1Remote(form()));
        QString error;
        ASSERT_TRUE(player_->Publish(serverConnection(), &error)) << error.toStdString();
    }
    void TearDown() override {
        // The player goes first, since it was built on the service, the form and the connection
        // the base fixture provides. TearDown also runs after a skipped SetUp, when the pointer is
        // still null and reset does nothing.
        player_.reset();
        ScriptingTest::TearDown();
    }

    // Returns without waiting, so a test can have several calls under way at once. The interface
    // is a parameter because the root, player and Properties interfaces are all called at the one
    // object path.
    QDBusPendingCall mpris(const QString& interface, const QString& method,
                           const QVariantList& args = {}) {
        return caller().callAt(QString::fromLatin1(mpris::kService),
                               QString::fromLatin1(mpris::kPath), interface, method, args);
    }
    // Properties.Set takes its value as a D-Bus variant, hence the QDBusVariant inside the
    // QVariant; a bare double would go out with a different signature.
    QDBusPendingCall setVolume(const QVariant& value) {
        return mpris(kProperties, QStringLiteral("Set"),
                     {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(value))});
    }
    // Pumps events while it waits, because the player that answers lives in this same process and
    // a plain blocking wait would keep it from running. An error reply fails the test and gives an
    // invalid QVariant, which reads as false, 0 or an empty string.
    QVariant playerProperty(const QString& name) {
        const QDBusPendingCall call = mpris(kProperties, QStringLiteral("Get"), {kPlayer, name});
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        QDBusPendingReply<QDBusVariant> reply = call;
        EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
        return reply.value().variant();
    }
    // The Get goes out on the same caller's connection as the subscription. The bus handles one
    // connection's messages in order, so a reply to the Get means the subscription was dealt with
    // before it. Call this before causing the change to be recorded.
    void watchPlayer(ChangeRecorder& recorder) {
        caller().watch(&recorder, QString::fromLatin1(mpris::kService),
                       QString::fromLatin1(mpris::kPath));
        // The match rule reaches the bus before the first change.
        playerProperty(QStringLiteral("Volume"));
    }

private:
    std::unique_ptr<MprisPlayer> player_;
};

// One bus call and its expected outcome. Empty frames mean that nothing may be sent to the set,
// which holds for refused calls and also for accepted ones without effect; error tells the two
// apart.
struct MethodCase {
    const char* name;
    QString interface;
    QString method;
    QVariantList args;
    std::vector<std::string> frames; // what the set gets
    QDBusError::ErrorType error = QDBusError::NoError;
};
// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// bytes of the struct.
void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

class MprisMethod : public MprisTest, public ::testing::WithParamInterface<MethodCase> {};

// The start value of 20 matters to the table: a volume case sends a frame only if its position
// differs from it. The frames are compared as a whole, so an extra or repeated frame fails as much
// as a missing one.
TEST_P(MprisMethod, SendsTheFrameOfThePanelsKeyOrNone) {
    const MethodCase& c = GetParam();
    showPanel();
    ASSERT_EQ(form().Volume->value(), 20) << "tvsim's volume, as the start-up query found it";
    const QDBusPendingCall call = mpris(c.interface, c.method, c.args);
    EXPECT_EQ(errorOf(call),
              c.error == QDBusError::NoError ? QString() : QDBusError::errorString(c.error))
        << call.error().message().toStdString();
    // Answered when its command has ended: the frame is there by now, and no other follows.
    EXPECT_EQ(sim().frames(), c.frames);
    // Checked with no further wait: by the time the caller has its answer, refused or not, the
    // panel must be free for the user again.
    EXPECT_TRUE(form().isEnabled());
}

// Takes any QVariant rather than a double, so that the table can also send a value of the wrong
// type, such as the text "0.5".
QVariantList VolumeArgs(const QVariant& value) {
    return {QString::fromLatin1(mpris::kPlayer), QStringLiteral("Volume"),
            QVariant::fromValue(QDBusVariant(value))};
}

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Three kinds of outcome: a frame, success without a frame (Play, Pause, Stop, Seek, Quit), and an
// error without a frame. Volumes become a four-digit position: 0.5 * 60 = 30 gives VOLM0030, while
// -0.25 and 2.0 are held to 0000 and 0060. Finite numbers out of range are thus accepted, but NaN
// and text are invalid arguments. Next with an argument is an unknown method, since the signature
// is part of the match. The names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, MprisMethod,
    ::testing::Values(
        MethodCase{"Next", kPlayer, QStringLiteral("Next"), {}, {"CHUP-   \r"}},
        MethodCase{"Previous", kPlayer, QStringLiteral("Previous"), {}, {"CHDW-   \r"}},
        MethodCase{"PlayPause", kPlayer, QStringLiteral("PlayPause"), {}, {"MUTE0   \r"}},
        MethodCase{"Play", kPlayer, QStringLiteral("Play"), {}, {}},
        MethodCase{"Pause", kPlayer, QStringLiteral("Pause"), {}, {}},
        MethodCase{"Stop", kPlayer, QStringLiteral("Stop"), {}, {}},
        MethodCase{"Seek", kPlayer, QStringLiteral("Seek"), {QVariant(qlonglong(5000000))}, {}},
        MethodCase{"Quit", kRoot, QStringLiteral("Quit"), {}, {}},
        MethodCase{"VolumeHalf",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(0.5),
                   {"VOLM0030\r"}},
        MethodCase{"VolumeZero",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(0.0),
                   {"VOLM0000\r"}},
        MethodCase{"VolumeFull",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(1.0),
                   {"VOLM0060\r"}},
        MethodCase{"VolumeBelowZero",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(-0.25),
                   {"VOLM0000\r"}},
        MethodCase{"VolumeAboveFull",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(2.0),
                   {"VOLM0060\r"}},
        // 20.04 of 60: the slider's own place, and no move.
        MethodCase{"VolumeNearestIsTheSame",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(0.334),
                   {}},
        MethodCase{"VolumeNotANumber",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(std::nan("")),
                   {},
                   QDBusError::InvalidArgs},
        MethodCase{"VolumeAsText",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   VolumeArgs(QStringLiteral("0.5")),
                   {},
                   QDBusError::InvalidArgs},
        MethodCase{"ReadOnlyProperty",
                   kPropertiesInterface,
                   QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Rate"), QVariant::fromValue(QDBusVariant(2.0))},
                   {},
                   QDBusError::PropertyReadOnly},
        MethodCase{"UnknownProperty",
                   kPropertiesInterface,
                   QStringLiteral("Get"),
                   {kPlayer, QStringLiteral("Shuffle")},
                   {},
                   QDBusError::UnknownProperty},
        MethodCase{"UnknownInterface",
                   kPropertiesInterface,
                   QStringLiteral("GetAll"),
                   {QStringLiteral("org.mpris.MediaPlayer2.TrackList")},
                   {},
                   QDBusError::UnknownInterface},
        MethodCase{"OpenUri",
                   kPlayer,
                   QStringLiteral("OpenUri"),
                   {QStringLiteral("file:///tmp/x")},
                   {},
                   QDBusError::NotSupported},
        MethodCase{"NextWithAnArgument",
                   kPlayer,
                   QStringLiteral("Next"),
                   {1},
                   {},
                   QDBusError::UnknownMethod}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MprisTest, PropertiesReadAsTheStandardAsksAndFollowThePanel) {
    showPanel();
    const QDBusPendingCall root = mpris(kPropertiesInterface, QStringLiteral("GetAll"), {kRoot});
    ASSERT_TRUE(pumpUntil([&] { return root.isFinished(); }, kWait));
    const QVariantMap rootValues = QDBusPendingReply<QVariantMap>(root).value();
    EXPECT_EQ(rootValues.value(QStringLiteral("Identity")).toString(), u"ORBEL Controler");
    EXPECT_EQ(rootValues.value(QStringLiteral("DesktopEntry")).toString(), u"org.orbel.Controler");
    EXPECT_TRUE(rootValues.value(QStringLiteral("CanRaise")).toBool());
    EXPECT_FALSE(rootValues.value(QStringLiteral("CanQuit")).toBool());
    EXPECT_FALSE(rootValues.value(QStringLiteral("HasTrackList")).toBool());
    EXPECT_TRUE(rootValues.value(QStringLiteral("SupportedUriSchemes")).toStringList().isEmpty());
    EXPECT_TRUE(rootValues.value(QStringLiteral("SupportedMimeTypes")).toStringList().isEmpty());

    EXPECT_EQ(playerProperty(QStringLiteral("PlaybackStatus")).toString(), u"Playing");
    // The slider's 20 as a fraction of its 60 steps, about 0.333.
    EXPECT_DOUBLE_EQ(playerProperty(QStringLiteral("Volume")).toDouble(), 20.0 / 60);
    for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanControl"}) {
        EXPECT_TRUE(playerProperty(QString::fromLatin1(name)).toBool()) << name;
    }
    EXPECT_FALSE(playerProperty(QStringLiteral("CanSeek")).toBool());
    // All three rates are 1.0, so a client is offered no other playing speed; the table above has
    // a Set of Rate refused as read-only.
    for (const char* name : {"Rate", "MinimumRate", "MaximumRate"}) {
        EXPECT_EQ(playerProperty(QString::fromLatin1(name)).toDouble(), 1.0) << name;
    }
    // A power command the set answered "OK" is what it now shows, before any query; then the
    // query's value.
    EXPECT_EQ(send("POWR", "0"), QStringLiteral("OK\r"));
    EXPECT_EQ(playerProperty(QStringLiteral("PlaybackStatus")).toString(), u"Stopped");
    EXPECT_EQ(send("POWR", "1"), QStringLiteral("OK\r"));
    EXPECT_EQ(playerProperty(QStringLiteral("PlaybackStatus")).toString(), u"Playing");
    EXPECT_EQ(send("POWR", "0"), QStringLiteral("OK\r"));
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("0\r"));
    EXPECT_EQ(playerProperty(QStringLiteral("PlaybackStatus")).toString(), u"Stopped");
}

// The path a user takes: a mouse click on the panel's channel key, then on "＋".
TEST_F(MprisTest, AKeyPressOnThePanelAnnouncesWhatTheSetNowShows) {
    showPanel(QStringLiteral("[CAPTION]\r\nCH1D=ＮＨＫ総合\r\n[CHNUMBER]\r\nCH1DN=011\r\n") +
              QString::fromLatin1(kShortTimeout));
    ChangeRecorder recorder(kPlayer);
    watchPlayer(recorder);
    // Before any key is pressed there is still a Metadata map, with the "no track" path as its
    // track id. The qdbus_cast is needed because a nested map arrives as a marshalled argument,
    // not as a ready QVariantMap.
    const QVariantMap metadata =
        qdbus_cast<QVariantMap>(playerProperty(QStringLiteral("Metadata")));
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(metadata.value(QStringLiteral("mpris:trackid"))).path(),
              QString::fromLatin1(mpris::kNoTrack));

    QTest::mouseClick(form().CH1, Qt::LeftButton);
    ASSERT_TRUE(
        pumpUntil([&] { return recorder.last(QStringLiteral("Metadata")).isValid(); }, kWait));
    // Received as the bus gives it: a map inside a variant, its values unmarshalled.
    const auto announced = [&] {
        // Reads the recorder afresh at each call, so the same lambda serves for the announcement
        // after the second key too.
        return qdbus_cast<QVariantMap>(recorder.last(QStringLiteral("Metadata")));
    };
    QVariantMap tuned = announced();
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(tuned.value(QStringLiteral("mpris:trackid"))).path(),
              QStringLiteral("/org/orbel/Controler/Track/Digital/CH1"));
    EXPECT_EQ(tuned.value(QStringLiteral("xesam:title")).toString(), u"ＮＨＫ総合");
    EXPECT_EQ(tuned.value(QStringLiteral("xesam:album")).toString(), u"地上D");
    // One signal, with only what changed.
    std::vector<QStringList> withMetadata;
    // Collects the full key list of each change that carries Metadata. The comparison below then
    // fails on a second such signal as well as on a property sent along without need.
    for (const QVariantMap& change : recorder.changes) {
        if (change.contains(QStringLiteral("Metadata"))) {
            withMetadata.push_back(change.keys());
        }
    }
    EXPECT_EQ(withMetadata, std::vector<QStringList>{QStringList{QStringLiteral("Metadata")}});

    // A step: the set shows another channel, which the panel does not know.
    ASSERT_TRUE(pumpUntil([&] { return form().isEnabled(); }, kWait));
    // The wait for an enabled form just above is needed: Qt gives no click to a button in a
    // disabled window, so a click during the first command would be lost.
    QTest::mouseClick(form().Button11, Qt::LeftButton);
    const auto trackId = [&] {
        return qdbus_cast<QDBusObjectPath>(announced().value(QStringLiteral("mpris:trackid")))
            .path();
    };
    // Metadata from the first key is already recorded, so waiting for just a valid value would end
    // at once on the old track. The wait is for the new track id instead.
    EXPECT_TRUE(pumpUntil([&] { return trackId() == QString::fromLatin1(mpris::kNoTrack); }, kWait))
        << trackId().toStdString();
    tuned = announced();
    EXPECT_FALSE(tuned.contains(QStringLiteral("xesam:title")));
    // The 011 in the first frame comes from CH1DN in the settings above, not from the key's own
    // number.
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"CTBD011 \r", "CHUP-   \r"}));
}

// What the set shows is only what it answered "OK" to: a refused key leaves the last track, and
// any other tuning (a script's own command too) leaves none.
TEST_F(MprisTest, TheTrackIsTheKeyTheSetLastAnsweredOkTo) {
    showPanel(QStringLiteral("[CAPTION]\r\nCH1D=ＮＨＫ総合\r\n[CHNUMBER]\r\nCH1DN=011\r\n") +
              QString::fromLatin1(kShortTimeout));
    // Gives track id, title and album as one list to compare. An entry missing from the map reads
    // as an empty string.
    const auto track = [&] {
        const QVariantMap metadata =
            qdbus_cast<QVariantMap>(playerProperty(QStringLiteral("Metadata")));
        const QString id =
            qdbus_cast<QDBusObjectPath>(metadata.value(QStringLiteral("mpris:trackid"))).path();
        return QStringList{id, metadata.value(QStringLiteral("xesam:title")).toString(),
                           metadata.value(QStringLiteral("xesam:album")).toString()};
    };
    const QString none = QString::fromLatin1(mpris::kNoTrack);
    const auto press = [&](const char* key) {
        return textOf(caller().call(QStringLiteral("Press"), {QString::fromLatin1(key)}));
    };
    EXPECT_EQ(press("CH1"), QStringLiteral("OK\r"));
    const QStringList ch1{QStringLiteral("/org/orbel/Controler/Track/Digital/CH1"),
                          QStringLiteral("ＮＨＫ総合"), QStringLiteral("地上D")};
    EXPECT_EQ(track(), ch1);
    // A set that is off refuses the input: it still shows channel 1.
    EXPECT_EQ(send("POWR", "0"), QStringLiteral("OK\r"));
    EXPECT_EQ(press("ModeIN2"), QStringLiteral("ERR\r"));
    EXPECT_EQ(track(), ch1);
    EXPECT_EQ(send("POWR", "1"), QStringLiteral("OK\r"));
    EXPECT_EQ(press("ModeIN2"), QStringLiteral("OK\r"));
    // An input has a track of its own: the path carries the key's name, the title is the text on
    // the key, and there is no album.
    EXPECT_EQ(track(), (QStringList{QStringLiteral("/org/orbel/Controler/Track/ModeIN2"),
                                    form().ModeIN2->text(), QString()}));
    // Keys that do not tune leave it.
    EXPECT_EQ(press("Button8"), QStringLiteral("OK\r"));
    EXPECT_EQ(track().at(0), QStringLiteral("/org/orbel/Controler/Track/ModeIN2"));
    EXPECT_EQ(send("CHUP", "-"), QStringLiteral("OK\r"));
    EXPECT_EQ(track(), (QStringList{none, QString(), QString()}));
    // Puts a known track back first, so that the input switch has something to clear; after CHUP
    // there was none.
    EXPECT_EQ(press("CH1"), QStringLiteral("OK\r"));
    EXPECT_EQ(press("InputSwitch"), QStringLiteral("OK\r"));
    EXPECT_EQ(track().at(0), none) << "the input the switch lands on is not known";
}

TEST_F(MprisTest, ALostLineTurnsTheControlsOffAndItsCallsFailAtOnceWithItsReason) {
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\n"));
    ChangeRecorder recorder(kPlayer);
    watchPlayer(recorder);

    stopSim();
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The validity check matters: a property not announced yet gives an invalid QVariant,
            // whose toBool is also false, and the wait would end before the line was lost.
            const QVariant can = recorder.last(QStringLiteral("CanControl"));
            return can.isValid() && !can.toBool();
        },
        kWait));
    for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause"}) {
        EXPECT_FALSE(recorder.last(QString::fromLatin1(name)).toBool()) << name;
    }
    const auto start = std::chrono::steady_clock::now();
    // The three calls are all made while the list is built, before the first answer is awaited, so
    // the time measured covers them together.
    for (const QDBusPendingCall& call :
         {mpris(kPlayer, QStringLiteral("Next")), mpris(kPlayer, QStringLiteral("PlayPause")),
          setVolume(0.5)}) {
        EXPECT_EQ(errorOf(call), QDBusError::errorString(QDBusError::Failed));
        EXPECT_EQ(call.error().message(), orbeltest::kLost);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no wait for the 5 s time-out";

    startSim(defaultOptions());
    // The test only starts the simulator again and does not reopen the port: the controls must
    // come back by themselves, announced by a signal.
    EXPECT_TRUE(
        pumpUntil([&] { return recorder.last(QStringLiteral("CanGoNext")).toBool(); }, kWait));
    EXPECT_TRUE(playerProperty(QStringLiteral("CanControl")).toBool());
}

// One queue for both interfaces: an MPRIS call waits behind the remote's calls before it, and
// takes the same caller's places.
TEST_F(MprisTest, CallsTakeTheirTurnsAndPlacesAmongTheRemotesCalls) {
    showPanel(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\n"));
    // The 3 s delay holds the first command long enough to fill the queue behind it, and stays
    // under the 5 s time-out so that the command still succeeds.
    setFaults([](tvsim::Options& o) { o.replyDelay = 3000ms; });
    const QDBusPendingCall running = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    std::vector<QDBusPendingCall> waiting;
    // The running call takes none of the waiting places: its frame has already reached the set.
    // Next and Previous alternate so that the frames show the order in which the calls were
    // served.
    for (std::size_t i = 0; i < CallQueue::kMaxWaitingPerSender; ++i) {
        waiting.push_back(
            mpris(kPlayer, i % 2 == 0 ? QStringLiteral("Next") : QStringLiteral("Previous")));
    }
    // This call comes through the remote's own interface while MPRIS calls hold every place, so
    // its refusal shows that the two share one count per caller.
    const QDBusPendingCall refused = caller().call(QStringLiteral("Press"), {"Button4"});
    EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::LimitsExceeded));
    // Had the first call ended, a place would have come free and the refusal above would prove
    // nothing.
    EXPECT_FALSE(running.isFinished());

    setFaults([](tvsim::Options&) {});
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    for (const QDBusPendingCall& call : waiting) {
        EXPECT_EQ(errorOf(call), QString());
    }
    // The query first, then one frame for each waiting call in the order made; the refused key
    // press leaves no frame.
    std::vector<std::string> expected{"POWR?   \r"};
    for (std::size_t i = 0; i < CallQueue::kMaxWaitingPerSender; ++i) {
        expected.push_back(i % 2 == 0 ? "CHUP-   \r" : "CHDW-   \r");
    }
    EXPECT_EQ(sim().frames(), expected);
}

} // namespace
