#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What the handlers need of one HTTP request, independent of the server library.
struct HttpRequest {
    QString method;
    QString path; // percent-decoded, without the query
    QByteArray rawQuery;
    QByteArray contentType;
    QByteArray authorization;
    QByteArray range;       // the Range header, for downloads that resume
    QByteArray ifNoneMatch; // the validators a cache holds
    QByteArray body;
    QString peer; // the client's address, for limits per address
};
