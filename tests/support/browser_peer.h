#pragma once

#include "support/browser_process.h"

#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebSocketServer>
#include <limits>
#include <memory>
#include <optional>

class VoiceRelay;

// How a browser peer behaves in the room.
struct BrowserPeerOptions {
    enum class Mode {
        Offer,      // offers to every listed peer it has no connection with, as our client does
        AnswerOnly, // only answers
    };
    QString uid;
    QString token;  // the user's session, for the relay's handshake
    QUrl voiceUrl;  // ws://127.0.0.1:<port>/ws/voice/<room>
    int freq = 440; // its microphone: a sine at half scale
    Mode mode = Mode::Offer;
    bool ptime20 = false; // its offers ask for 20 ms frames (and keep in-band FEC on)
    bool dtx = false;     // its offers ask for DTX (usedtx=1)
    QList<int> listen;    // frequencies measured in every received track
    int reportMs = 200;   // how often the page reports its measurements
};

// What the page last measured of one remote peer.
struct RemotePeerReport {
    static constexpr double kNone = -std::numeric_limits<double>::infinity();
    QString ice;
    QString signaling;
    QString pair; // the selected candidate pair: "host 127.0.0.1:port -> host 127.0.0.1:port"
    double rmsDb = kNone;
    QMap<int, double> toneDb;
    qint64 packetsReceived = 0;
    qint64 packetsSent = 0;
    QString localType; // "offer" when the page made this connection's offer
    QString localSdp;
    QString remoteSdp;
    double atMs = 0; // the page's wall clock
};

// A standard WebRTC peer in a voice room: headless Chromium on a page of the test's own,
// served from 127.0.0.1, whose voice connection runs through a relay in this process. The
// page reports its measurements regularly; commands go the same way.
class BrowserPeer : public QObject {
    Q_OBJECT
public:
    using Options = BrowserPeerOptions;

    explicit BrowserPeer(Options options, QObject* parent = nullptr);
    ~BrowserPeer() override;

    // Serves the page and starts the browser; false without a browser or a listener.
    bool start();
    // The page is up and its voice connection reached the service.
    bool isJoined() const;
    bool isRunning() const { return _browser.isRunning(); }
    const QString& uid() const { return _options.uid; }

    QStringList peerIds() const { return _reports.keys(); }
    std::optional<RemotePeerReport> report(const QString& peer) const;
    // The level of `freq` in what `peer` sends here, dBFS; -inf before anything came.
    double toneFrom(const QString& peer, int freq) const;
    // RTP packets per second received from `peer` over the last two seconds.
    double packetRateFrom(const QString& peer) const;

    void setTone(int freq) { _command({{"cmd", "tone"}, {"freq", freq}}); }
    void silence() { _command({{"cmd", "silence"}}); }
    // A new connection to `peer`, offered by the page.
    void offerTo(const QString& peer) { _command({{"cmd", "offer"}, {"to", peer}}); }
    void leave() { _command({{"cmd", "leave"}}); }
    // The page closes its own tab, as a user closing it would: no "leave" is said.
    void closeTab() { _command({{"cmd", "close"}}); }
    // A 5 ms click into the outgoing audio; clicked() gives its time.
    void click() { _command({{"cmd", "click"}}); }
    // Reports the arrival of every click from every peer as heard().
    void listenForClicks(double threshold) { _command({{"cmd", "ear"}, {"threshold", threshold}}); }
    // Asks for the page's wall clock; now() answers.
    void askTime() { _command({{"cmd", "now"}}); }

    // What the page noted (errors, ignored or rolled-back offers), in order.
    const QStringList& notes() const { return _notes; }
    // The page's notes and the browser's output, for failure messages.
    QByteArray diagnostics();

Q_SIGNALS:
    // Wall-clock milliseconds (the page's performance.timeOrigin + performance.now()).
    void clicked(double atMs);
    void heard(const QString& peer, double atMs);
    // The page's wall clock, and the largest step of its audio clock seen so far (how
    // early its click and arrival times may be).
    void now(double atMs, double renderStepMs);

private:
    void _onSocket();
    void _onControl(const QString& text);
    void _command(const QJsonObject& command);
    QUrl _pageUrl() const;

    Options _options;
    QHttpServer _http;
    QWebSocketServer _sockets;
    quint16 _httpPort = 0;
    BrowserProcess _browser;
    QPointer<QWebSocket> _control;
    QPointer<VoiceRelay> _relay;
    QMap<QString, RemotePeerReport> _reports;
    QMap<QString, QList<QPair<double, qint64>>> _received; // recent (atMs, packets) per peer
    QStringList _notes;
};
