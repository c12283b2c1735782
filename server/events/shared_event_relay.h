#pragma once

#include "events/event_relay.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

class Database;
class NoticeListener;

// Several instances over one PostgreSQL database. After a commit the instance notifies
// the others with each key and its last number only; every instance keeps, for each key
// it has connections for, the last number it handed to its sink, and reads the rows after
// it when told of newer ones, or when its listening starts again after a loss. Its own
// events go out at once when nothing is missing before them.
class SharedEventRelay : public QObject, public EventRelay {
    Q_OBJECT
public:
    SharedEventRelay(Database& db, NoticeListener& listener, EventLogRepository& rooms,
                     EventSink& roomSink, EventLogRepository& users, EventSink& userSink,
                     int retryMs = 200, int sweepMs = 5000, QObject* parent = nullptr);

    void committed(const QList<StoredEvent>& events) override;
    qint64 follow(EventStream stream, const QString& key) override;
    void unfollow(EventStream stream, const QString& key) override;

    // Rows read in one go, over all the keys that have news.
    static constexpr int kReadLimit = 2000;

private:
    void onNotice(const QByteArray& payload);
    void markAllBehind();
    void markBehind(EventStream stream, const QString& key, qint64 seq);
    void scheduleRead();
    void readBehind();
    void sendNotices();

    Database& _db;
    QHash<QString, qint64> _cursors[2];
    QSet<QString> _behind[2];
    QHash<QString, qint64> _toNotify[2]; // the last number of each key committed this turn
    bool _readQueued = false;
    bool _notifyQueued = false;
    QTimer _retry; // after a failed read
    QTimer _sweep; // a notice lost on its way is late by this much at most
};
