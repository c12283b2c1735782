// Events across instances over one PostgreSQL database: what is posted, edited or deleted
// through one instance reaches the chat connections and user streams held by the others,
// in order and once each, also when an instance's listening connection is ended under it;
// a client that returns, to any instance, names the last event it saw and gets what it
// missed before the live events. On SQLite the same join by cursor runs on one instance.

#include "support/proxy_process.h"
#include "support/server_harness.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace harness;

namespace {

// Instances say every 300 ms that they are alive: one killed is noticed within 1.5 s.
const QStringList kHeartbeat{QStringLiteral("--heartbeat-ms"), QStringLiteral("300")};

// Only ids and numbers of a chat connection's events, in the order they came.
struct Seen {
    std::vector<qint64> seqs;
    QStringList texts; // of new messages
};

Seen seenBy(const WsPeer& peer) {
    Seen seen;
    for (const Json& frame : peer.frames) {
        if (!frame.is_object() || !frame.contains("seq") || frame.value("type", "") == "resumed")
            continue;
        seen.seqs.push_back(frame["seq"].get<qint64>());
        if (frame["type"] == "new_message")
            seen.texts.append(str(frame["message"]["text"]));
    }
    return seen;
}

bool consecutive(const std::vector<qint64>& seqs, qint64 first) {
    for (size_t i = 0; i < seqs.size(); ++i) {
        if (seqs[i] != first + qint64(i))
            return false;
    }
    return true;
}

QString postText(Http& http, const Account& author, const QString& group, const QString& text) {
    const Reply r = http.post("/api/messages",
                              {{"chat_id", group.toStdString()},
                               {"chat_type", "group"},
                               {"text", text.toStdString()},
                               {"sender_name", author.name.toStdString()}},
                              author.token);
    return r.status == 201 ? str(r.json["message"]["id"]) : QString();
}

// Ends this database's connections of the given application, as an administrator would;
// how many were ended.
int endConnections(const QString& database, const QString& application) {
    QByteArray out;
    const bool ok = test_database::runOnCluster(
        QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                       "datname = '%1' AND application_name LIKE '%2' AND pid <> "
                       "pg_backend_pid()")
            .arg(database, application),
        &out);
    return ok ? out.trimmed().toInt() : -1;
}

// A PostgreSQL cluster of the test's own (scripts/throwaway_postgres), to restart at will.
class OwnCluster {
public:
    ~OwnCluster() { run(QStringLiteral("postgres_stop")); }
    bool start() { return run(QStringLiteral("postgres_start")); }
    bool restart() { return run(QStringLiteral("postgres_stop")) && start(); }
    QStringList databaseArguments() const {
        const QString socket =
            QString::fromLatin1(QUrl::toPercentEncoding(_dir.filePath(QStringLiteral("socket"))));
        return {QStringLiteral("--db"), QStringLiteral("postgresql://vesk@%1/postgres").arg(socket),
                QStringLiteral("--db-password-file"), _dir.filePath(QStringLiteral("password"))};
    }

private:
    bool run(const QString& step) {
        QProcess bash;
        bash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bash.start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"), QStringLiteral(". '%1/scripts/throwaway_postgres' && %2 '%3'")
                                       .arg(QLatin1String(VESK_SOURCE_DIR), step, _dir.path())});
        return bash.waitForFinished(120000) && bash.exitCode() == 0;
    }

    QTemporaryDir _dir;
};

} // namespace

class TestFanOut : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerProcess> _a, _b;

    // Where the listeners sit: another instance when there are several.
    ServerProcess& other() { return _b ? *_b : *_a; }

    std::unique_ptr<WsPeer> chatPeer(ServerProcess& server, const Account& who, const QString& room,
                                     std::optional<qint64> after = {}) {
        auto peer = std::make_unique<WsPeer>();
        if (!peer->open(server.wsUrl(QStringLiteral("/ws/chat/") + room), who.token))
            return nullptr;
        Json join{{"type", "join"}, {"uid", who.id.toStdString()}, {"name", "user"}};
        if (after)
            join["after"] = *after;
        peer->send(join);
        return peer;
    }

private Q_SLOTS:
    void initTestCase() {
        _a = std::make_unique<ServerProcess>(kHeartbeat);
        QVERIFY(_a->start());
        if (!_a->usesPostgres())
            return;
        // The listening connection comes back two seconds after a loss here: posts
        // committed meanwhile are notified to no one. No sweep of the logs comes to help.
        _b = std::make_unique<ServerProcess>(
            _a->databaseArguments() +
            QStringList{QStringLiteral("--listen-retry-ms"), QStringLiteral("2000"),
                        QStringLiteral("--event-sweep-ms"), QStringLiteral("600000")});
        QVERIFY(_b->start());
    }

    // Posts, an edit and a deletion through one instance, listeners on the other, both
    // ways round; the members' own streams follow with their counts.
    void eventsReachTheOtherInstanceInOrderOnce_data() {
        QTest::addColumn<bool>("fromSecond");
        QTest::newRow("first to second") << false;
        QTest::newRow("second to first") << true;
    }
    void eventsReachTheOtherInstanceInOrderOnce() {
        if (!_b)
            QSKIP("several instances need PostgreSQL: run as server/tst_fan_out_postgres");
        QFETCH(bool, fromSecond);
        ServerProcess& senderSide = fromSecond ? *_b : *_a;
        ServerProcess& listenerSide = fromSecond ? *_a : *_b;
        Http send(senderSide), listen(listenerSide);
        const Account ann = registerAccount(send, QStringLiteral("Анна"));
        const Account bob = registerAccount(listen, QStringLiteral("Борис"));
        const QString group = createGroup(send, ann, {bob.id});
        QVERIFY(!group.isEmpty());
        auto room = chatPeer(listenerSide, bob, group);
        QVERIFY(room);
        WsPeer stream;
        QVERIFY(stream.open(listenerSide.wsUrl(QStringLiteral("/ws/user")), bob.token));
        stream.join(bob.id);
        QVERIFY(stream.next("hello"));

        const QString first = postText(send, ann, group, QStringLiteral("раз"));
        const QString second = postText(send, ann, group, QStringLiteral("два"));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QCOMPARE(
            send.put("/api/messages/" + first.toLatin1(), {{"text", "раз!"}}, ann.token).status,
            200);
        QCOMPARE(send.del("/api/messages/" + second.toLatin1(), ann.token).status, 200);
        QVERIFY(waitUntil([&] { return room->frames.size() >= 4; }));
        QTest::qWait(100); // nothing more may follow
        QCOMPARE(room->frames.size(), size_t(4));
        const std::vector<std::string> types{"new_message", "new_message", "msg_edited",
                                             "msg_deleted"};
        for (size_t i = 0; i < types.size(); ++i)
            QCOMPARE(room->frames[i].value("type", ""), types[i]);
        QCOMPARE(str(room->frames[2]["message_id"]), first);
        QCOMPARE(str(room->frames[2]["text"]), QStringLiteral("раз!"));
        QCOMPARE(str(room->frames[3]["message_id"]), second);
        QVERIFY(consecutive(seenBy(*room).seqs, 1));

        // Bob's stream: both posts with his growing count, the edit, the deletion.
        const auto one = stream.next("new_message");
        const auto two = stream.next("new_message");
        QVERIFY(one && two);
        QCOMPARE((*one)["unread"].get<int>(), 1);
        QCOMPARE((*two)["unread"].get<int>(), 2);
        QVERIFY(stream.next("msg_edited"));
        const auto gone = stream.next("msg_deleted");
        QVERIFY(gone);
        QCOMPARE((*gone)["unread"].get<int>(), 1);
        QCOMPARE((*two)["seq"].get<qint64>(), (*one)["seq"].get<qint64>() + 1);
    }

    // The listening connection of every instance is ended in the middle of a stream of
    // posts (then every connection, as a restart of the database would); the last posts
    // are made while the listener is away, so only its reading again on return brings
    // them. Each listener ends with every acknowledged post once, in order.
    void aListenerConnectionEndedUnderThemLosesNothing_data() {
        QTest::addColumn<QString>("ended");
        QTest::newRow("listening connections") << QString::fromLatin1("vesk_server_listener");
        QTest::newRow("all connections") << QString::fromLatin1("vesk_server%");
    }
    void aListenerConnectionEndedUnderThemLosesNothing() {
        if (!_b)
            QSKIP("several instances need PostgreSQL: run as server/tst_fan_out_postgres");
        QFETCH(QString, ended);
        Http send(*_a), listen(*_b);
        const Account ann = registerAccount(send, QStringLiteral("Анна"));
        const Account bob = registerAccount(listen, QStringLiteral("Борис"));
        const QString group = createGroup(send, ann, {bob.id});
        std::vector<std::unique_ptr<WsPeer>> listeners;
        for (int i = 0; i < 3; ++i) {
            listeners.push_back(chatPeer(*_b, bob, group));
            QVERIFY(listeners.back());
        }
        const QByteArray lost = "listening connection to the database was lost";
        const qsizetype lostBefore = _b->log().count(lost);
        QStringList acknowledged;
        constexpr int kPosts = 30;
        QElapsedTimer sinceEnded;
        for (int i = 0; i < kPosts; ++i) {
            if (i == kPosts - 5) {
                QVERIFY(endConnections(_a->postgresName(), ended) >= 1);
                sinceEnded.start();
            }
            const QString text = QStringLiteral("сообщение %1").arg(i);
            // A post that met the ended connection may fail; it was not acknowledged.
            if (!postText(send, ann, group, text).isEmpty())
                acknowledged.append(text);
        }
        // Posted while the listener was away (it waits two seconds to come back; the posts
        // that meet an ended connection wait for it to be opened again).
        QVERIFY(sinceEnded.elapsed() < 2000);
        QVERIFY(acknowledged.size() >= kPosts - 2);
        for (const auto& peer : listeners) {
            QVERIFY2(
                waitUntil([&] { return seenBy(*peer).texts.size() >= acknowledged.size(); }, 8000),
                qPrintable(QStringLiteral("%1 of %2 arrived")
                               .arg(seenBy(*peer).texts.size())
                               .arg(acknowledged.size())));
        }
        QTest::qWait(100);
        for (const auto& peer : listeners) {
            const Seen seen = seenBy(*peer);
            QCOMPARE(seen.texts, acknowledged);
            QVERIFY(consecutive(seen.seqs, 1));
            QVERIFY(!peer->closed);
        }
        QVERIFY(_b->log().count(lost) > lostBefore);
    }

    // A client saw events up to a number, was away, and joins again (on the other
    // instance when there are two, or on one started only now): what it missed comes
    // first, then "resumed", then the live events; a cursor the room's log cannot serve
    // says so and sends nothing from before.
    void aReturningClientCatchesUpByItsCursor_data() {
        QTest::addColumn<bool>("lateInstance");
        QTest::newRow("a running instance") << false;
        QTest::newRow("an instance started late") << true;
    }
    void aReturningClientCatchesUpByItsCursor() {
        QFETCH(bool, lateInstance);
        if (lateInstance && !_b)
            QSKIP("a second instance needs PostgreSQL");
        Http send(*_a);
        const Account ann = registerAccount(send, QStringLiteral("Анна"));
        const Account bob = registerAccount(send, QStringLiteral("Борис"));
        const QString group = createGroup(send, ann, {bob.id});
        auto away = chatPeer(*_a, bob, group);
        QVERIFY(away);
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!postText(send, ann, group, QStringLiteral("до %1").arg(i)).isEmpty());
        QVERIFY(waitUntil([&] { return seenBy(*away).seqs.size() == 3; }));
        const qint64 cursor = seenBy(*away).seqs.back();
        away.reset();
        for (int i = 1; i <= 4; ++i)
            QVERIFY(!postText(send, ann, group, QStringLiteral("без него %1").arg(i)).isEmpty());

        std::unique_ptr<ServerProcess> late;
        ServerProcess* back = &other();
        if (lateInstance) {
            late = std::make_unique<ServerProcess>(_a->databaseArguments());
            QVERIFY(late->start());
            back = late.get();
        }
        auto returned = chatPeer(*back, bob, group, cursor);
        QVERIFY(returned);
        QVERIFY(waitUntil([&] { return returned->frames.size() == 5; }));
        QVERIFY(!postText(send, ann, group, QStringLiteral("снова вместе")).isEmpty());
        QVERIFY(waitUntil([&] { return returned->frames.size() == 6; }));
        QTest::qWait(100);
        QCOMPARE(returned->frames.size(), size_t(6));
        // The missed events, "resumed" with the number live events follow, the live one.
        const Json resumed = returned->frames[4];
        QCOMPARE(resumed.value("type", ""), std::string("resumed"));
        QCOMPARE(resumed["seq"].get<qint64>(), cursor + 4);
        QVERIFY(!resumed.contains("too_old"));
        const Seen seen = seenBy(*returned);
        QCOMPARE(seen.texts,
                 QStringList({QStringLiteral("без него 1"), QStringLiteral("без него 2"),
                              QStringLiteral("без него 3"), QStringLiteral("без него 4"),
                              QStringLiteral("снова вместе")}));
        QVERIFY(consecutive(seen.seqs, cursor + 1));

        // A number this room never reached: nothing replayed, only what is live.
        auto stranger = chatPeer(*back, bob, group, 1000);
        QVERIFY(stranger);
        const auto refused = stranger->next("resumed");
        QVERIFY(refused);
        QVERIFY(refused->value("too_old", false));
        QCOMPARE((*refused)["seq"].get<qint64>(), cursor + 5);
        QVERIFY(stranger->frames.empty());
    }

    // The database itself restarts: both instances open their connections again, listen
    // again and read from their cursors, so the listener ends with every acknowledged post
    // once, in order, including those made right after the restart.
    void aRestartOfTheDatabaseIsCaughtUp() {
        if (!_b)
            QSKIP("several instances need PostgreSQL: run as server/tst_fan_out_postgres");
        OwnCluster cluster;
        QVERIFY(cluster.start());
        ServerProcess writer(cluster.databaseArguments() + kHeartbeat);
        ServerProcess reader(
            cluster.databaseArguments() + kHeartbeat +
            QStringList{QStringLiteral("--event-sweep-ms"), QStringLiteral("600000")});
        QVERIFY(writer.start());
        QVERIFY(reader.start());
        Http send(writer), listen(reader);
        const Account ann = registerAccount(send, QStringLiteral("Анна"));
        const Account bob = registerAccount(listen, QStringLiteral("Борис"));
        const QString group = createGroup(send, ann, {bob.id});
        auto listener = chatPeer(reader, bob, group);
        QVERIFY(listener);
        QStringList acknowledged;
        const auto postUntilStored = [&](const QString& text) {
            // The first requests after the restart may meet the lost connection.
            return waitUntil(
                [&] {
                    if (postText(send, ann, group, text).isEmpty())
                        return false;
                    acknowledged.append(text);
                    return true;
                },
                15000);
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(postUntilStored(QStringLiteral("до %1").arg(i)));
        QVERIFY(waitUntil([&] { return seenBy(*listener).texts.size() == 3; }));

        QVERIFY(cluster.restart());
        for (int i = 0; i < 3; ++i)
            QVERIFY(postUntilStored(QStringLiteral("после %1").arg(i)));
        QVERIFY2(
            waitUntil([&] { return seenBy(*listener).texts.size() >= acknowledged.size(); }, 10000),
            qPrintable(seenBy(*listener).texts.join(QStringLiteral(", "))));
        QTest::qWait(100);
        const Seen seen = seenBy(*listener);
        QCOMPARE(seen.texts, acknowledged);
        QVERIFY(consecutive(seen.seqs, 1));
        QVERIFY(!listener->closed);
        QVERIFY(reader.log().contains("listening connection to the database was lost"));
    }

    // Three instances behind HAProxy; one is killed (SIGKILL) in the middle of a stream of
    // posts. Its clients connect again through the proxy, which sends them to the others,
    // naming the last event they saw: every client ends with every acknowledged post once,
    // in order.
    void aKilledInstanceLosesNoAcknowledgedPost() {
        if (!_b)
            QSKIP("several instances need PostgreSQL: run as server/tst_fan_out_postgres");
        ServerProcess third(_a->databaseArguments() + kHeartbeat);
        QVERIFY(third.start());
        ProxyProcess proxy;
        QVERIFY(proxy.start({_a->port(), _b->port(), third.port()}));
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
        Http http(origin);
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const Account bob = registerAccount(http, QStringLiteral("Борис"));
        QVERIFY(!ann.id.isEmpty() && !bob.id.isEmpty());
        const QString group = createGroup(http, ann, {bob.id});
        const QUrl room(
            QStringLiteral("ws://127.0.0.1:%1/ws/chat/%2").arg(proxy.port()).arg(group));

        // A client that follows the room across losses, as the app does.
        struct Follower {
            std::unique_ptr<WsPeer> peer;
            QStringList texts;
            qint64 last = 0;
            int reconnects = 0;
        };
        std::vector<Follower> followers(9);
        // Clients wait a while before they try again, as the app's backoff does: posts are
        // made meanwhile that only the cursor brings.
        bool waitedOut = true;
        QStringList gaps; // numbers that did not follow the one before
        const auto connectAgain = [&](Follower& f) {
            f.peer = std::make_unique<WsPeer>();
            if (!f.peer->open(room, bob.token))
                return;
            Json join{{"type", "join"}, {"uid", bob.id.toStdString()}, {"name", "user"}};
            if (f.last > 0)
                join["after"] = f.last;
            f.peer->send(join);
        };
        const auto collect = [&] {
            for (Follower& f : followers) {
                for (const Json& frame : f.peer->frames) {
                    if (frame.value("type", "") != "new_message")
                        continue;
                    const qint64 seq = frame["seq"].get<qint64>();
                    if (seq != f.last + 1)
                        gaps.append(QStringLiteral("%1 after %2").arg(seq).arg(f.last));
                    f.last = seq;
                    f.texts.append(str(frame["message"]["text"]));
                }
                f.peer->frames.clear();
                if (f.peer->closed && waitedOut) {
                    ++f.reconnects;
                    connectAgain(f);
                }
            }
        };
        for (Follower& f : followers)
            connectAgain(f);
        const QByteArray upgrade = "GET /ws/chat/" + group.toLatin1() + " 101";
        QVERIFY2(third.log().count(upgrade) > 0, "no client on the instance to be killed");

        QStringList acknowledged;
        for (int i = 0; i < 40; ++i) {
            if (i == 15) {
                third.kill();
                waitedOut = false;
            }
            if (i == 25)
                waitedOut = true;
            const QString text = QStringLiteral("пост %1").arg(i);
            if (!postText(http, ann, group, text).isEmpty())
                acknowledged.append(text);
            collect();
        }
        QVERIFY(acknowledged.size() >= 38);
        const bool all = waitUntil(
            [&] {
                collect();
                for (const Follower& f : followers) {
                    if (f.texts.size() < acknowledged.size())
                        return false;
                }
                return true;
            },
            10000);
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QStringLiteral(", "))));
        int moved = 0;
        for (const Follower& f : followers) {
            QCOMPARE(f.texts, acknowledged);
            moved += f.reconnects > 0;
        }
        QVERIFY(all);
        QVERIFY(moved > 0);
    }

    // Ann's connection is held by one instance, Bob's by the other, Cat's by a third that
    // is killed: the member list is one list, signalling (an offer longer than any notice)
    // crosses, a join elsewhere replaces the older connection, and the departures of one
    // who leaves and of one whose instance died reach everyone.
    void voiceRoomsSpanInstances() {
        if (!_b)
            QSKIP("several instances need PostgreSQL: run as server/tst_fan_out_postgres");
        ServerProcess third(_a->databaseArguments() + kHeartbeat);
        QVERIFY(third.start());
        Http http(*_a);
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const Account bob = registerAccount(http, QStringLiteral("Борис"));
        const Account cat = registerAccount(http, QStringLiteral("Катя"));
        const QString group = createGroup(http, ann, {bob.id, cat.id});
        const QString path = QStringLiteral("/ws/voice/") + group + QStringLiteral("_voice");
        const auto enter = [&](ServerProcess& server, const Account& who) {
            auto peer = std::make_unique<WsPeer>();
            if (peer->open(server.wsUrl(path), who.token))
                peer->join(who.id);
            return peer;
        };
        const auto listed = [](WsPeer& peer, const QStringList& ids) {
            return waitUntil([&] {
                const auto list = peer.next("participants", 0);
                return list && participantIds(*list) == ids;
            });
        };

        auto annPeer = enter(*_a, ann);
        QVERIFY(listed(*annPeer, {ann.id}));
        auto bobPeer = enter(*_b, bob);
        QVERIFY(listed(*bobPeer, {ann.id, bob.id}));
        QVERIFY(listed(*annPeer, {ann.id, bob.id}));
        auto catPeer = enter(third, cat);
        const QStringList all{ann.id, bob.id, cat.id};
        for (WsPeer* peer : {annPeer.get(), bobPeer.get(), catPeer.get()})
            QVERIFY(listed(*peer, all));

        const std::string sdp = "v=0\r\n" + std::string(12000, 'a');
        annPeer->send({{"type", "signal"},
                       {"to", bob.id.toStdString()},
                       {"from", cat.id.toStdString()},
                       {"sdp", {{"type", "offer"}, {"sdp", sdp}}}});
        const auto offer = bobPeer->next("signal");
        QVERIFY(offer);
        QCOMPARE(str((*offer)["from"]), ann.id);
        QVERIFY((*offer)["sdp"]["sdp"] == sdp);
        bobPeer->send({{"type", "signal"},
                       {"to", ann.id.toStdString()},
                       {"sdp", {{"type", "answer"}, {"sdp", "v=0"}}}});
        const auto answer = annPeer->next("signal");
        QVERIFY(answer);
        QCOMPARE(str((*answer)["from"]), bob.id);
        QCOMPARE(catPeer->count("signal"), 0);

        // Ann joins again through Bob's instance: her first connection is closed.
        auto annAgain = enter(*_b, ann);
        QVERIFY(annPeer->waitClosed());
        QCOMPARE(annPeer->closeCode, 4409);
        const QStringList moved{bob.id, cat.id, ann.id};
        QVERIFY(listed(*annAgain, moved));
        QVERIFY(listed(*catPeer, moved));

        bobPeer->send({{"type", "leave"}, {"uid", bob.id.toStdString()}});
        for (WsPeer* peer : {catPeer.get(), annAgain.get()}) {
            const auto left = peer->next("user_left");
            QVERIFY(left);
            QCOMPARE(str((*left)["uid"]), bob.id);
            QVERIFY(listed(*peer, {cat.id, ann.id}));
        }

        third.kill();
        const auto died = annAgain->next("user_left", 4000);
        QVERIFY(died);
        QCOMPARE(str((*died)["uid"]), cat.id);
        QVERIFY(listed(*annAgain, {ann.id}));
    }
};

QTEST_GUILESS_MAIN(TestFanOut)
#include "tst_fan_out.moc"
