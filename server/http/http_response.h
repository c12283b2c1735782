#pragma once

#include "http/json.h"

#include <QByteArray>
#include <QIODevice>
#include <memory>

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    std::unique_ptr<QIODevice> stream; // set for files; streamed instead of body

    static HttpResponse json(const Json& value, int status = 200) {
        HttpResponse r;
        r.status = status;
        r.body = dumpJson(value);
        return r;
    }

    static HttpResponse error(int status, const QString& message) {
        return json(Json{{"error", message.toStdString()}}, status);
    }
};
