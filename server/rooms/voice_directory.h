#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Who is in which voice room, and the way to a member whose connection another instance
// holds. The voice rooms tell it of every entry and departure through this instance; it
// tells them, by its signals, of what happened through the others.
class VoiceDirectory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `uid` entered `room` here, after any earlier entry of theirs (which it replaces).
    virtual void enter(const QString& room, const QString& uid) = 0;
    virtual void leave(const QString& room, const QString& uid) = 0;
    // Join order, earliest first.
    virtual QStringList members(const QString& room) const = 0;
    // A frame for a member this instance does not hold; dropped when no one holds them.
    virtual void forward(const QString& room, const QString& uid, const QByteArray& frame) = 0;

Q_SIGNALS:
    void rosterChanged(const QString& room);
    void departed(const QString& room, const QString& uid);
    // The member entered again through another instance: the connection here is replaced.
    void replaced(const QString& room, const QString& uid);
    void arrived(const QString& room, const QString& uid, const QByteArray& frame);
};

// One process: everyone is here, so nothing ever comes from elsewhere.
class LocalVoiceDirectory : public VoiceDirectory {
    Q_OBJECT
public:
    using VoiceDirectory::VoiceDirectory;

    void enter(const QString& room, const QString& uid) override;
    void leave(const QString& room, const QString& uid) override;
    QStringList members(const QString& room) const override { return _rooms.value(room); }
    void forward(const QString&, const QString&, const QByteArray&) override {}

private:
    QHash<QString, QStringList> _rooms;
};
