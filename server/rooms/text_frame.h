#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A WebSocket text frame as a server sends it: final and unmasked, so the same bytes serve
// every listener of a room.
namespace TextFrame {

void append(QByteArray& out, QByteArrayView utf8);

} // namespace TextFrame
