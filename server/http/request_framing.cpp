/*
 * Walks the bytes of a connection through stages to find where each request begins and ends. feed
 * takes pieces of any size and keeps its place in members, so a head or body may be split
 * anywhere. It collects a head byte by byte, then endOfHead reads the length headers and picks the
 * next stage; a body is counted down and not stored. A fault stays in _fault, so later calls
 * return it without reading further.
 */
#include "http/request_framing.h"

#include <QList>

namespace {

QByteArray trimmedValue(QByteArrayView value) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.sliced(begin, end - begin).toByteArray();
}

bool isDigits(const QByteArray& text) {
    // Fifteen digits always fit a qint64, so toLongLong cannot overflow. Refusing an empty value
    // lets endOfHead take an empty length to mean that no Content-Length came.
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

RequestFraming::Fault RequestFraming::feed(QByteArrayView bytes) {
    qsizetype at = 0;
    while (_fault == Fault::None && at < bytes.size()) {
        switch (_stage) {
        case Stage::Upgraded:
            return Fault::None; // the WebSocket has its own framing
        case Stage::Body: {
            // A piece may end inside the body or run past it: with 10 bytes left and 25 arrived,
            // 10 are taken and the loop reads the other 15 as what follows.
            const qint64 take = qMin<qint64>(_bodyLeft, bytes.size() - at);
            _bodyLeft -= take;
            at += take;
            if (_bodyLeft == 0) {
                _stage = Stage::Between;
                ++_requests;
            }
            break;
        }
        case Stage::Between:
            // Empty lines before a request line are allowed and skipped.
            if (bytes[at] == '\r' || bytes[at] == '\n') {
                if (bytes[at] == '\n' && (_head.isEmpty() || _head.back() != '\r'))
                    return _fault = Fault::Ambiguous;
                // The CR is remembered between calls, so an empty line split across two pieces is
                // still seen as CR LF.
                _head = bytes[at] == '\r' ? QByteArray("\r") : QByteArray();
                ++at;
                break;
            }
            _head.clear();
            // The byte is not consumed here; the next turn reads it again as the first one of the
            // head.
            _stage = Stage::Head;
            break;
        case Stage::Head: {
            const char c = bytes[at++];
            // A line ends with CR LF and nothing else: parsers disagree on a lone one.
            const bool afterCr = !_head.isEmpty() && _head.back() == '\r';
            if ((c == '\n') != afterCr)
                return _fault = Fault::Ambiguous;
            _head.append(c);
            if (_head.size() > kMaxHeadBytes)
                return _fault = Fault::HeadTooLarge;
            if (c == '\n' && _head.endsWith("\r\n\r\n"))
                _fault = endOfHead();
            break;
        }
        }
    }
    return _fault;
}

RequestFraming::Fault RequestFraming::endOfHead() {
    // Each line keeps its CR; the last element is the empty rest after the final LF.
    const QList<QByteArray> lines = _head.chopped(2).split('\n');
    QByteArray length;
    int encodings = 0;
    bool chunked = false;
    bool upgrade = false;
    // Index 0 is the request line. A head with a single header splits into three elements, so the
    // loop runs once.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(1); // the CR
        const qsizetype colon = line.indexOf(':');
        // Folded lines and names padded with space are read apart by different parsers.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t')
            return Fault::Ambiguous;
        const QByteArray name = line.left(colon).toLower();
        if (name.contains(' ') || name.contains('\t'))
            return Fault::Ambiguous;
        const QByteArray value = trimmedValue(QByteArrayView(line).sliced(colon + 1));
        if (name == "content-length") {
            // Repeated lengths are compared as numbers: 5 and 05 agree, 5 and 6 are refused.
            if (!isDigits(value) ||
                (!length.isEmpty() && length.toLongLong() != value.toLongLong()))
                return Fault::Ambiguous;
            length = value;
        } else if (name == "transfer-encoding") {
            ++encodings;
            chunked = value.compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (name == "upgrade") {
            upgrade = value.compare("websocket", Qt::CaseInsensitive) == 0;
        }
    }
    // No transfer encoding is followed. A single "chunked" without a length is clear and gets
    // NoLength; another encoding, a repeated header or one beside a Content-Length is Ambiguous.
    if (encodings > 0)
        return encodings == 1 && chunked && length.isEmpty() ? Fault::NoLength : Fault::Ambiguous;
    _head.clear();
    // An empty length converts to 0, so a request without Content-Length is complete at the end of
    // its head.
    _bodyLeft = length.toLongLong();
    if (upgrade && _bodyLeft == 0) {
        _stage = Stage::Upgraded;
        ++_requests;
    } else if (_bodyLeft == 0) {
        _stage = Stage::Between;
        ++_requests;
    } else {
        _stage = Stage::Body;
    }
    return Fault::None;
}
