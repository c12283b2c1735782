#pragma once

#include <QString>

// True for an https origin, or an http one whose host is a loopback address.
// Anything else would send the session token and user data in clear text.
bool isAcceptedOrigin(const QString& origin);

// For an https origin, loads the TLS libraries now, while start-up waits for the keychain,
// rather than on the first request on the way to the first frame. A plain origin loads
// nothing: its requests and rooms never need them.
void prepareTransport(const QString& origin);
