#pragma once

#include <QString>

// True for an https origin, or an http one whose host is a loopback address.
// Anything else would send the session token and user data in clear text.
bool isAcceptedOrigin(const QString& origin);
