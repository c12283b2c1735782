/*
 * Serves a test page over HTTP on loopback, opens it in a headless browser and accepts the page's
 * two WebSockets: /voice goes to a relay, /control carries JSON both ways. start() has to bring up
 * both listeners before the browser, because the page address carries their ports. A report
 * arriving on /control replaces the stored reports and extends a packet history per peer. The
 * query methods read only that stored state, so their answers change when the event loop delivers
 * a report.
 */
#include "support/browser_peer.h"

#include "support/voice_relay.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// Span of page time kept per peer for the packet rate; at the default 200 ms between reports it
// holds about eleven samples.
constexpr double kRateWindowMs = 2000;

// The page's files and their types; nothing else is served.
const QMap<QString, QByteArray>& pageFiles() {
    static const QMap<QString, QByteArray> files = {
        {QStringLiteral("voice_peer.html"), QByteArrayLiteral("text/html")},
        {QStringLiteral("voice_peer.js"), QByteArrayLiteral("text/javascript")},
        {QStringLiteral("click_ear.js"), QByteArrayLiteral("text/javascript")},
    };
    return files;
}

RemotePeerReport readReport(const QJsonObject& o, double atMs) {
    RemotePeerReport r;
    r.ice = o.value(QLatin1String("ice")).toString();
    r.signaling = o.value(QLatin1String("signaling")).toString();
    r.pair = o.value(QLatin1String("pair")).toString();
    if (o.value(QLatin1String("rms")).isDouble())
        r.rmsDb = o.value(QLatin1String("rms")).toDouble();
    const QJsonObject tones = o.value(QLatin1String("tones")).toObject();
    for (auto it = tones.begin(); it != tones.end(); ++it) {
        // JSON has no infinity: silence comes as null.
        r.toneDb.insert(it.key().toInt(),
                        it.value().isDouble() ? it.value().toDouble() : RemotePeerReport::kNone);
    }
    r.packetsReceived = qint64(o.value(QLatin1String("packetsReceived")).toDouble());
    r.packetsSent = qint64(o.value(QLatin1String("packetsSent")).toDouble());
    r.localType = o.value(QLatin1String("localType")).toString();
    r.localSdp = o.value(QLatin1String("localSdp")).toString();
    r.remoteSdp = o.value(QLatin1String("remoteSdp")).toString();
    r.atMs = atMs;
    return r;
}

} // namespace

BrowserPeer::BrowserPeer(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)),
      _sockets(QStringLiteral("browser-peer"), QWebSocketServer::NonSecureMode) {
    // The name is looked up before the file is opened, so a name outside the map gets a 404 even
    // if the directory has such a file.
    _http.route("/<arg>", [](const QString& name) {
        const auto type = pageFiles().find(name);
        QFile file(QStringLiteral(VESK_BROWSER_PAGE_DIR "/") + name);
        if (type == pageFiles().end() || !file.open(QIODevice::ReadOnly))
            return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
        return QHttpServerResponse(type.value(), file.readAll());
    });
    connect(&_sockets, &QWebSocketServer::newConnection, this, &BrowserPeer::_onSocket);
}

// Stopped in the body, while the reports, history and notes that the socket handlers write to
// still exist; those members are destroyed before _browser, whose own destructor also stops it.
BrowserPeer::~BrowserPeer() {
    _browser.stop();
}

bool BrowserPeer::start() {
    _httpPort = _http.listen(QHostAddress::LocalHost);
    if (!_httpPort || !_sockets.listen(QHostAddress::LocalHost))
        return false;
    return _browser.start(_pageUrl());
}

QUrl BrowserPeer::_pageUrl() const {
    const QString ws = QStringLiteral("ws://127.0.0.1:%1").arg(_sockets.serverPort());
    QStringList listen;
    // The list travels as one comma-joined item: {440, 880} becomes 440,880.
    for (int f : _options.listen)
        listen << QString::number(f);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uid"), _options.uid);
    query.addQueryItem(QStringLiteral("mode"), _options.mode == Options::Mode::Offer
                                                   ? QStringLiteral("offer")
                                                   : QStringLiteral("answerOnly"));
    query.addQueryItem(QStringLiteral("freq"), QString::number(_options.freq));
    if (_options.ptime20)
        query.addQueryItem(QStringLiteral("ptime"), QStringLiteral("20"));
    if (_options.dtx)
        query.addQueryItem(QStringLiteral("dtx"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("listen"), listen.join(','));
    query.addQueryItem(QStringLiteral("reportMs"), QString::number(_options.reportMs));
    query.addQueryItem(QStringLiteral("control"), ws + QStringLiteral("/control"));
    query.addQueryItem(QStringLiteral("relay"), ws + QStringLiteral("/voice"));
    QUrl url(QStringLiteral("http://127.0.0.1:%1/voice_peer.html").arg(_httpPort));
    url.setQuery(query);
    return url;
}

void BrowserPeer::_onSocket() {
    // One signal may stand for several waiting sockets, so the queue is emptied. The first socket
    // on each path is kept; a further one is refused for as long as the first one's object exists.
    while (QWebSocket* socket = _sockets.nextPendingConnection()) {
        const QString path = socket->requestUrl().path();
        if (path == QLatin1String("/voice") && !_relay) {
            _relay = new VoiceRelay(socket, _options.voiceUrl, _options.token, this);
        } else if (path == QLatin1String("/control") && !_control) {
            _control = socket;
            // The server is the parent of the sockets it hands out; taking this one over ties its
            // lifetime to the peer instead.
            socket->setParent(this);
            connect(socket, &QWebSocket::textMessageReceived, this, &BrowserPeer::_onControl);
        } else {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
        }
    }
}

void BrowserPeer::_onControl(const QString& text) {
    // Text that is not a JSON object gives an empty type, which matches no branch and is ignored.
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = m.value(QLatin1String("type")).toString();
    const double at = m.value(QLatin1String("at")).toDouble();
    if (type == QLatin1String("report")) {
        const QJsonObject peers = m.value(QLatin1String("peers")).toObject();
        // Built afresh and swapped in whole, so a peer absent from this report disappears from
        // peerIds(); its packet history stays.
        QMap<QString, RemotePeerReport> reports;
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            reports.insert(it.key(), readReport(it.value().toObject(), at));
            auto& history = _received[it.key()];
            // A new connection counts from zero again.
            if (!history.isEmpty() && history.last().second > reports[it.key()].packetsReceived)
                history.clear();
            history.append({at, reports[it.key()].packetsReceived});
            // With reports every 200 ms, the one at 2200 drops the sample at 0 and keeps 200 to
            // 2200. The last two samples are never trimmed, so reports further apart than the
            // window still give a rate.
            while (history.size() > 2 && at - history.first().first > kRateWindowMs)
                history.removeFirst();
        }
        _reports = std::move(reports);
    } else if (type == QLatin1String("log")) {
        _notes << m.value(QLatin1String("kind")).toString() + QStringLiteral(": ") +
                      m.value(QLatin1String("text")).toString();
    } else if (type == QLatin1String("clicked")) {
        Q_EMIT clicked(at);
    } else if (type == QLatin1String("now")) {
        Q_EMIT now(at, m.value(QLatin1String("renderStepMs")).toDouble());
    } else if (type == QLatin1String("heard")) {
        Q_EMIT heard(m.value(QLatin1String("uid")).toString(), at);
    }
}

// Without a control socket the command is dropped, not queued, so one given before the page has
// connected has no effect.
void BrowserPeer::_command(const QJsonObject& command) {
    if (_control)
        _control->sendTextMessage(QString::fromUtf8(QJsonDocument(command).toJson()));
}

bool BrowserPeer::isJoined() const {
    return _control && _relay && _relay->isOpen();
}

std::optional<RemotePeerReport> BrowserPeer::report(const QString& peer) const {
    const auto it = _reports.find(peer);
    if (it == _reports.end())
        return std::nullopt;
    return it.value();
}

double BrowserPeer::toneFrom(const QString& peer, int freq) const {
    const auto r = report(peer);
    return r ? r->toneDb.value(freq, RemotePeerReport::kNone) : RemotePeerReport::kNone;
}

// Samples (1000 ms, 50) and (3000 ms, 150) give 100 / 2000 * 1000 = 50 packets per second. The
// check keeps out a division by zero and a page clock that went back. The figure does not age: it
// stays the same when reports stop.
double BrowserPeer::packetRateFrom(const QString& peer) const {
    const auto& history = _received.value(peer);
    if (history.size() < 2 || history.last().first <= history.first().first)
        return 0;
    return double(history.last().second - history.first().second) /
           (history.last().first - history.first().first) * 1000.0;
}

// Not const, because log() drains the browser's pending output into its stored tail.
QByteArray BrowserPeer::diagnostics() {
    return _notes.join('\n').toUtf8() + "\n--- browser ---\n" + _browser.log();
}
