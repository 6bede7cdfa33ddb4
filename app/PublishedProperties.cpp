/*
 * Takes snapshots of the panel's state and announces how each differs from the one before. A
 * signal from the panel schedules one check on the event loop; the check reads the state afresh,
 * keeps it for the next comparison, emits Published and then sends PropertiesChanged. The getters
 * read the panel directly and fall back to fixed values once it is gone.
 */
#include "PublishedProperties.h"

#include <QDBusMessage>
#include <QTimer>

#include "LineWatch.h"
#include "PanelRemote.h"
#include "SessionBus.h"

PublishedProperties::PublishedProperties(PanelRemote* panel, QObject* parent)
    : QObject(parent), panel_(panel) {
    connect(panel, &PanelRemote::ResultShown, this, &PublishedProperties::ScheduleCheck);
    connect(panel, &PanelRemote::Changed, this, &PublishedProperties::ScheduleCheck);
    // The state at construction counts as known, so the first signal carries only later changes.
    published_ = Values();
}

int PublishedProperties::PowerState() const {
    return panel_ ? panel_->PowerState() : 255;
}

int PublishedProperties::Volume() const {
    return panel_ ? panel_->Volume() : 0;
}

QString PublishedProperties::Band() const {
    return panel_ ? panel_->Band() : QString();
}

QString PublishedProperties::Result() const {
    return panel_ ? panel_->Result() : QString();
}

QString PublishedProperties::ResultKind() const {
    return panel_ ? panel_->ResultKind() : QString();
}

QString PublishedProperties::LineReason() const {
    return panel_ ? panel_->LineReason() : QString();
}

QString PublishedProperties::LineName() const {
    return panel_ ? panel_->LineName() : QString();
}

QString PublishedProperties::Line() const {
    return exchange::LineStateName(panel_ ? panel_->Line() : exchange::LineState::Closed);
}

QVariantMap PublishedProperties::Values() const {
    return {{QStringLiteral("PowerState"), PowerState()},
            {QStringLiteral("Volume"), Volume()},
            {QStringLiteral("Band"), Band()},
            {QStringLiteral("Result"), Result()},
            {QStringLiteral("ResultKind"), ResultKind()},
            {QStringLiteral("Line"), Line()},
            {QStringLiteral("LineReason"), LineReason()},
            {QStringLiteral("LineName"), LineName()}};
}

void PublishedProperties::ScheduleCheck() {
    // A pending check reads whatever state stands when it runs, so further signals need no second
    // timer.
    if (checkScheduled_) {
        return;
    }
    // Later, so that what the same handler changes next (the power state after its reply is
    // shown) goes out in the same signal.
    checkScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before Check, because a slot of Published may change the panel again; with the
        // flag still set, that change would get no check.
        checkScheduled_ = false;
        Check();
    });
}

void PublishedProperties::Check() {
    const QVariantMap now = Values();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        // If Volume went from 10 to 12 and nothing else moved, changed holds only Volume = 12.
        if (published_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    // Stored even when nothing can be sent, so changes made before the connection is up are not
    // announced afterwards.
    published_ = now;
    Q_EMIT Published();
    if (changed.isEmpty() || !connection_.isConnected()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(bus::kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The empty list is that of invalidated properties: each change travels with its value.
    signal << QString::fromLatin1(bus::kInterface) << changed << QStringList();
    connection_.send(signal);
}
