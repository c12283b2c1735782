#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

class ApiClient;

// Tells the service how far the user has read a chat ("PUT /api/chats/<id>/read"). One
// request per chat at a time: marks that come meanwhile are folded into the latest,
// and a message marked already is not sent again. Failures are silent; the next mark
// (or the next start) tries again.
class ReadMarkers : public QObject {
    Q_OBJECT
public:
    explicit ReadMarkers(ApiClient& api, QObject* parent = nullptr) : QObject(parent), _api(api) {}

    void mark(const QString& chatId, const QString& chatType, const QString& messageId);
    // Signed out: nothing more is sent, marks in flight end unheard.
    void clear();

Q_SIGNALS:
    // The service stored the mark.
    void marked(const QString& chatId, const QString& messageId);

private:
    struct Chat {
        QString type;
        QString sent;    // the last message id sent
        QString pending; // the newest one waiting for the request in flight
        bool inFlight = false;
    };

    QCoro::Task<void> _send(QString chatId);

    ApiClient& _api;
    QHash<QString, Chat> _chats;
    quint64 _generation = 0;
};
