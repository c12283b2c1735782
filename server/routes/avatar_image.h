#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// An uploaded avatar picture: the bytes of a data: address, their type told by their
// content (never by the address's label) and a digest that names this version of them.
struct AvatarImage {
    QByteArray type; // image/png, image/jpeg, image/webp or image/gif
    QByteArray bytes;
    QString digest;

    // Refuses (400) anything that is not a base64 data: address holding one of the
    // four picture formats: SVG, scripts and every other content included.
    static AvatarImage fromDataUrl(const QString& url);
    // The type of a picture by its first bytes; nothing when it is none of the four.
    static std::optional<QByteArray> sniff(const QByteArray& bytes);
};
