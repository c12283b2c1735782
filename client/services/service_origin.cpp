#include "services/service_origin.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QUrl>

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isAcceptedOrigin(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

void prepareTransport(const QString& origin) {
    if (QUrl(origin).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        QSslSocket::supportsSsl();
}
