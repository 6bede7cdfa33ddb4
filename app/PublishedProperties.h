#pragma once
// The panel's state as the remote's properties, and their PropertiesChanged: what changed, in
// one signal after the handler that changed it has returned.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class PanelRemote;

class PublishedProperties : public QObject {
    Q_OBJECT
public:
    explicit PublishedProperties(PanelRemote* panel, QObject* parent = nullptr);

    // Where the changes are announced, once the object is on the bus.
    void AnnounceOn(const QDBusConnection& connection) { connection_ = connection; }

    int PowerState() const;
    int Volume() const;
    QString Band() const;
    QString Result() const;
    QString ResultKind() const;
    QString Line() const;
    QString LineReason() const;
    QString LineName() const;

Q_SIGNALS:
    // The published state was read again after a change of the panel's; what depends on it
    // (the media player's properties) looks for its own changes now.
    void Published();

private:
    void ScheduleCheck();
    void Check();
    QVariantMap Values() const;

    QPointer<PanelRemote> panel_;
    QDBusConnection connection_{QString()};
    bool checkScheduled_ = false;
    QVariantMap published_;
};
