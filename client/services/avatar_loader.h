#pragma once

#include <QCache>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

class QNetworkAccessManager;

// The pictures behind avatar addresses, shared by every avatar of the process.
// A network address (http or https) is fetched once, in the background, however many
// avatars show it at the same time; a data: address is decoded once. Decoded pictures
// are kept in memory, cropped to a square.
class AvatarLoader : public QObject {
    Q_OBJECT
public:
    enum class State {
        NoPicture, // no usable address: draw the initial
        Loading,
        Ready,
        Failed, // could not be loaded or decoded: draw the plain background
    };
    struct Picture {
        State state = State::NoPicture;
        QImage image; // set when Ready
    };

    // Side of the square pictures kept in memory (enough for the largest avatar on a
    // high-density screen).
    static constexpr int kPictureSide = 200;

    explicit AvatarLoader(QObject* parent = nullptr);

    // What to draw for `url` now. An unseen network address starts its one fetch;
    // `finished` tells when its state has changed.
    Picture picture(const QString& url);
    // Forgets the network pictures that failed, so the next paint asks for them again:
    // a reload of the lists is the moment (the service may be back).
    void retryFailed();

Q_SIGNALS:
    void finished(const QString& url);

private:
    Picture _decodeDataUrl(const QString& url);
    QCoro::Task<void> _fetch(QString url);

    QNetworkAccessManager* _nam;
    QCache<QString, QImage> _images; // cost in KiB
    QSet<QString> _loading;
    QSet<QString> _failed;
    QSet<QString> _noPicture;
};

// The picture bytes, cropped to the centre square and scaled to kPictureSide;
// a null image when they are no picture.
QImage decodeAvatarPicture(const QByteArray& bytes);
