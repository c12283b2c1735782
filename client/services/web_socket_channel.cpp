/*
 * Picks the WebSocket implementation by the URL's scheme, ignoring case; an empty URL gets the
 * plain one.
 */
#include "services/web_socket_channel.h"

#include "services/plain_web_socket.h"
#include "services/secure_web_socket.h"

#include <QUrl>

WebSocketChannel* WebSocketChannel::forUrl(const QUrl& url, QObject* parent) {
    if (url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0)
        return new SecureWebSocket(parent);
    return new PlainWebSocket(parent);
}
