#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

// Carries a page's voice connection to the service: a browser cannot put the bearer
// token on a WebSocket handshake, so the test opens the real connection with it and
// passes text frames both ways unchanged. Either side closing closes the other.
class VoiceRelay : public QObject {
    Q_OBJECT
public:
    // Takes `page` (a socket the page opened to the test); connects to `service`.
    VoiceRelay(QWebSocket* page, const QUrl& service, const QString& token,
               QObject* parent = nullptr);
    ~VoiceRelay() override;

    bool isOpen() const;

private:
    void _toService(const QString& text);
    void _closeBoth();

    QPointer<QWebSocket> _page;
    QWebSocket _service;
    QList<QString> _early; // the page's frames before the service connection is up
};
