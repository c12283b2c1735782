/*
 * Page frames pass through _toService, which holds them in _early until the service socket
 * connects and the connected handler sends them in arrival order, while service frames go straight
 * to the page.
 */
#include "support/voice_relay.h"

VoiceRelay::VoiceRelay(QWebSocket* page, const QUrl& service, const QString& token, QObject* parent)
    : QObject(parent), _page(page) {
    // The relay now owns the socket; the QPointer turns null should the page be deleted earlier.
    page->setParent(this);
    connect(page, &QWebSocket::textMessageReceived, this, &VoiceRelay::_toService);
    connect(page, &QWebSocket::disconnected, this, &VoiceRelay::_closeBoth);
    connect(&_service, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (_page)
            _page->sendTextMessage(text);
    });
    connect(&_service, &QWebSocket::connected, this, [this] {
        for (const QString& text : std::exchange(_early, {}))
            _service.sendTextMessage(text);
    });
    connect(&_service, &QWebSocket::disconnected, this, &VoiceRelay::_closeBoth);
    QNetworkRequest request(service);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    _service.open(request);
}

VoiceRelay::~VoiceRelay() {
    // Cut first, so that closing the socket cannot call back into a relay being destroyed.
    _service.disconnect(this);
    _service.close();
}

bool VoiceRelay::isOpen() const {
    return _page && _page->state() == QAbstractSocket::ConnectedState &&
           _service.state() == QAbstractSocket::ConnectedState;
}

void VoiceRelay::_toService(const QString& text) {
    if (_service.state() == QAbstractSocket::ConnectedState)
        _service.sendTextMessage(text);
    else
        _early.append(text);
}

void VoiceRelay::_closeBoth() {
    // Closing one side can bring this slot back through its disconnected signal; the state checks
    // end that round.
    if (_page && _page->state() != QAbstractSocket::UnconnectedState)
        _page->close();
    if (_service.state() != QAbstractSocket::UnconnectedState)
        _service.close();
}
