#pragma once

#include <QCache>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

class QNetworkAccessManager;

struct DecodedAvatar {
    enum class Outcome {
        Picture,
        Refused,     // over a budget, or no picture content: the initial shows
        Undecodable, // looked like a picture but did not decode
    };
    Outcome outcome = Outcome::Undecodable;
    QImage image; // with Picture
};

// The pictures behind avatar addresses, shared by every avatar of the process.
// A network address (http or https) is fetched once, in the background, however many
// avatars show it at the same time; a data: address is decoded once. Every decode runs
// off the UI thread, and a picture over the byte or pixel budget is never decoded: a
// service cannot freeze the window or fill the memory with one. Decoded pictures are
// kept in memory, cropped to a square.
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
    // The budgets of one picture: its encoded bytes (a download or the content of a data:
    // address) and the pixels its header announces. A camera photo fits both.
    static constexpr qint64 kMaxPictureBytes = 10 * 1024 * 1024;
    static constexpr qint64 kMaxPicturePixels = 40 * 1000 * 1000;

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
    QCoro::Task<void> _decodeDataUrl(QString url);
    QCoro::Task<void> _fetch(QString url);
    void _settle(const QString& url, const DecodedAvatar& decoded);

    QNetworkAccessManager* _nam = nullptr;
    QThreadPool _decoders;           // few threads: hostile pictures cost little CPU and memory
    QCache<QString, QImage> _images; // cost in KiB
    QSet<QString> _loading;
    QSet<QString> _failed;
    QSet<QString> _noPicture;
};

// The picture bytes, cropped to the centre square and scaled to kPictureSide. The size is
// read from the header first: a picture over the budgets is refused without decoding.
DecodedAvatar decodeAvatarPicture(const QByteArray& bytes);
// The same for the content of a data: address.
DecodedAvatar decodeAvatarDataUrl(const QString& url);
