#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWebSocket;

// A scriptable HTTP + WebSocket server on a free 127.0.0.1 port, for client tests.
// Scripted answers are per method and path; unscripted requests get 404 {}.
// Every request and every WebSocket frame is recorded for the tests to read.
class FakeService : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers; // default: Content-Type: application/json
        QByteArray body = "{}";
        int delayMs = 0;
        // From 0 on: only this many bytes of the body are sent (the head still names the
        // whole length), then the connection stays open and silent, as a server that hangs.
        int stallAfterBytes = -1;
    };

    struct Request {
        QByteArray method;
        QString path;                         // decoded path, no query
        QByteArray rawPath;                   // path as sent, no query
        QList<QPair<QString, QString>> query; // decoded, in order ('+' is a space)
        QByteArray rawQuery;                  // as sent, without '?'
        QMap<QByteArray, QByteArray> headers; // lower-cased names
        QByteArray body;                      // raw bytes
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Socket {
        QString path;                         // decoded path, no query
        QByteArray rawPath;                   // path as sent, no query
        QByteArray rawQuery;                  // as sent, without '?'
        QMap<QByteArray, QByteArray> headers; // handshake headers, lower-cased names
        QList<QByteArray> textFrames;         // received, in order
        QList<QByteArray> binaryFrames;
        bool open = true;
    };

    explicit FakeService(QObject* parent = nullptr);
    ~FakeService() override;

    quint16 port() const;
    QString origin() const; // "http://127.0.0.1:PORT"

    // Script the answer for METHOD PATH (exact path, no query). Replaces an earlier script.
    void on(const QByteArray& method, const QString& path, Reply reply);
    // Convenience: JSON body with the given status.
    void onJson(const QByteArray& method, const QString& path, int status, const QByteArray& json,
                int delayMs = 0);
    // Answers METHOD PATH by what `answer` makes of each request (its query, its body).
    void onRequest(const QByteArray& method, const QString& path,
                   std::function<Reply(const Request&)> answer);
    // A queue of answers for METHOD PATH, one per request; the last one repeats.
    void onSequence(const QByteArray& method, const QString& path, QList<Reply> replies);

    const QList<Request>& requests() const;
    QList<Request> requestsTo(const QByteArray& method, const QString& path) const;
    void clearRequests();

    // WebSocket side: every upgrade on any path is accepted.
    int socketCount() const;
    const Socket& socket(int index) const;
    void sendText(int index, const QByteArray& frame);
    void sendBinary(int index, const QByteArray& frame);
    void closeSocket(int index, int code = 1000, const QString& reason = {});
    // While on, every upgrade is answered 503 and closed, as a service that is down
    // behind its proxy; each refusal is counted.
    void setRefusingSockets(bool refuse);
    int refusedSockets() const;

Q_SIGNALS:
    // Emitted before the answer is chosen: a handler may still script the reply for this request.
    void requestReceived(int index);
    void socketConnected(int index);
    void frameReceived(int socketIndex);
    void socketClosed(int socketIndex);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
