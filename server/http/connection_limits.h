#pragma once

#include <QtGlobal>

// How long and how many: the deadlines every connection is held to, and how many
// connections may be open at once.
struct ConnectionLimits {
    qint64 requestBytes = 0; // one request, head and body
    int idleMs = 60000;      // nothing moved either way
    int headMs = 10000;      // from a request's first byte to the end of its head
    int bodyMs = 60000;      // from the end of the head to the end of the body
    int maxConnections = 0;  // 0: from the descriptor limit, keeping some free

    // What maxConnections comes to: the descriptor limit less those the server needs for
    // itself (database, log, listening sockets, files being sent).
    int effectiveMaxConnections() const;
};
