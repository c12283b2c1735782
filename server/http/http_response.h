#pragma once

#include "http/json.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <functional>
#include <memory>
#include <utility>

class PendingAnswer;

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // Set for a body written a part at a time as the connection drains: each call appends
    // the next part to its argument and returns false after the last one. The body holds
    // what was written before.
    std::function<bool(QByteArray&)> parts;
    // The whole length of a body sent in parts (a file): sent as Content-Length instead of
    // chunks. Without parts, an answer to HEAD: the head alone, with this length.
    qint64 length = -1;
    QList<QPair<QByteArray, QByteArray>> headers; // further header lines
    // Set when the answer is still being worked out (off the event loop); it replaces this.
    std::shared_ptr<QFuture<HttpResponse>> later;
    // Set when the answer waits for work on the event loop (a commit); whoever holds it
    // settles it there.
    std::shared_ptr<PendingAnswer> pending;

    static HttpResponse deferred(QFuture<HttpResponse> future) {
        HttpResponse r;
        r.later = std::make_shared<QFuture<HttpResponse>>(std::move(future));
        return r;
    }

    static HttpResponse awaiting(std::shared_ptr<PendingAnswer> answer) {
        HttpResponse r;
        r.pending = std::move(answer);
        return r;
    }

    static HttpResponse json(const Json& value, int status = 200) {
        return jsonText(dumpJson(value), status);
    }

    // JSON already written as text.
    static HttpResponse jsonText(QByteArray text, int status = 200) {
        HttpResponse r;
        r.status = status;
        r.body = std::move(text);
        return r;
    }

    static HttpResponse error(int status, const QString& message) {
        return json(Json{{"error", message.toStdString()}}, status);
    }
};
