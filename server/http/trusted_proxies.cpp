/*
 * Keeps a list of proxy networks and uses it to work out which address a request came from.
 * Addresses pass through plain before they are stored or compared, so an IPv4 peer seen on an IPv6
 * socket still matches an IPv4 entry.
 */
#include "http/trusted_proxies.h"

namespace {

// "::ffff:10.0.0.1" and "10.0.0.1" are one client.
QHostAddress plain(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

} // namespace

bool TrustedProxies::add(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.contains(QLatin1Char('/'))) {
        const auto network = QHostAddress::parseSubnet(trimmed);
        if (network.first.isNull())
            return false;
        _networks.append({plain(network.first), network.second});
        return true;
    }
    const QHostAddress address(trimmed);
    if (address.isNull())
        return false;
    const QHostAddress host = plain(address);
    // A single address is a network of full width, so contains needs just one kind of test.
    _networks.append({host, host.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128});
    return true;
}

bool TrustedProxies::contains(const QHostAddress& address) const {
    const QHostAddress host = plain(address);
    for (const auto& [network, bits] : _networks) {
        if (host.isInSubnet(network, bits))
            return true;
    }
    return false;
}

QString TrustedProxies::clientOf(const QHostAddress& peer, const QByteArray& forwardedFor) const {
    QHostAddress client = plain(peer);
    if (!contains(client))
        return client.toString();
    // Each proxy appends the address it was reached from: read from the right.
    const QList<QByteArray> hops = forwardedFor.split(',');
    // With proxies P and Q, peer P and the header "X, C, Q", Q is passed over, C is returned and X
    // is not looked at. An empty header leaves the peer; if all hops are proxies, the leftmost is
    // returned.
    for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
        const QHostAddress hop(QString::fromLatin1(it->trimmed()));
        if (hop.isNull())
            break; // not an address: what lies to its left cannot be trusted either
        client = plain(hop);
        if (!contains(client))
            break;
    }
    return client.toString();
}
