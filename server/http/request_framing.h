#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Follows the request boundaries of one connection's raw bytes, ahead of Qt's parser, so
// that a request whose length two parsers could read differently is refused before either
// acts on it: Content-Length beside Transfer-Encoding, unequal or malformed lengths,
// folded or padded header names, bare line feeds. Bodies must carry a Content-Length.
class RequestFraming {
public:
    enum class Fault { None, Ambiguous, NoLength, HeadTooLarge };
    enum class Stage { Between, Head, Body, Upgraded };

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    // Feeds the bytes that arrived; the first fault stops the reading for good.
    Fault feed(QByteArrayView bytes);
    Stage stage() const { return _stage; }
    // Whole requests seen so far.
    qint64 requests() const { return _requests; }

private:
    Fault endOfHead();

    Stage _stage = Stage::Between;
    QByteArray _head;
    qint64 _bodyLeft = 0;
    qint64 _requests = 0;
    Fault _fault = Fault::None;
};
