#pragma once

#include "rooms/voice_directory.h"

#include <QSet>
#include <QTimer>

class Database;
class NoticeListener;

// Voice rooms across instances over one PostgreSQL database. Members are rows naming the
// instance that holds their connection; each instance says every second that it is alive,
// and the members of one that has not for a while (killed, cut off) are taken out. A
// signalling frame for a member held elsewhere waits in a row, and a notice tells the
// instances whom it is for: the one holding that member takes it.
class SharedVoiceDirectory : public VoiceDirectory {
    Q_OBJECT
public:
    SharedVoiceDirectory(Database& db, NoticeListener& listener, int heartbeatMs = 1000,
                         QObject* parent = nullptr);
    ~SharedVoiceDirectory() override;

    void enter(const QString& room, const QString& uid) override;
    void leave(const QString& room, const QString& uid) override;
    QStringList members(const QString& room) const override;
    void forward(const QString& room, const QString& uid, const QByteArray& frame) override;

    // An instance silent this many heartbeats is gone; a waiting frame this old is dropped.
    static constexpr int kMissedHeartbeats = 5;
    static constexpr qint64 kFrameLifeMs = 60000;

private:
    void onNotice(const QByteArray& payload);
    void onListening();
    void beat();
    void take(const QString& room, const QString& uid);
    void notify(char kind, const QString& uid, const QString& room);
    bool guarded(const char* what, const std::function<void()>& work) const;

    Database& _db;
    QString _instance;
    int _heartbeatMs;
    QSet<QPair<QString, QString>> _here; // (room, uid) held by this instance
    QTimer _heartbeat;
};
