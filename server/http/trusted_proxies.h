#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// The proxies in front of this service. A request that comes through one of them names
// its client in X-Forwarded-For; anyone else could write that header too, so it is read
// only from these addresses, and only up to the first address that is not one of them.
class TrustedProxies {
public:
    // An address or a network "ADDR/BITS"; false when it is neither.
    bool add(const QString& addressOrNetwork);
    bool isEmpty() const { return _networks.isEmpty(); }
    bool contains(const QHostAddress& address) const;

    // The client's address: the peer's own, or when the peer is a trusted proxy, the
    // nearest forwarded address that is not a trusted proxy.
    QString clientOf(const QHostAddress& peer, const QByteArray& forwardedFor) const;

private:
    QList<QPair<QHostAddress, int>> _networks;
};
