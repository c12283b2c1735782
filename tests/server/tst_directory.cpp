// Friends, friend requests and servers ("groups") against a running vesk_server.

#include "support/server_harness.h"

#include <QTest>

using namespace harness;

namespace {

// Drives one running server over HTTP with three accounts and checks status codes and the lists
// each account gets back. Qt Test runs the slots in the order they are declared, and they share
// the server's state, so that order matters. The friendship made in the first test is needed by
// the "already friends" row and ended in removeFriend. The request that Cat leaves pending with
// Ann is the one declined in the test after it. Cat stays out of every group, which the later
// group tests count on.
QStringList ids(const Json& users) {
    QStringList list;
    for (const Json& u : users)
        list.append(str(u["id"]));
    return list;
}

} // namespace

class TestDirectory : public QObject {
    Q_OBJECT

private:
    // Declared before _http, so it is destroyed after it and the process outlives the client made
    // for it.
    ServerProcess _server;
    std::unique_ptr<Http> _http;
    Account _ann, _bob, _cat;

    Json requestsOf(const Account& a) { return _http->get("/api/friends/requests", a.token).json; }
    // When a friend entry carries an e-mail, the ids are replaced by a one-element list holding
    // that message. No expected list of ids equals it, not even the empty one, so the caller's
    // QCOMPARE fails and prints the reason.
    QStringList friendsOf(const Account& a) {
        const Json friends = _http->get("/api/friends", a.token).json["friends"];
        for (const Json& f : friends) {
            if (f.contains("email"))
                return {QStringLiteral("a friend's e-mail was sent")};
        }
        return ids(friends);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        _bob = registerAccount(*_http, QStringLiteral("Борис"));
        _cat = registerAccount(*_http, QStringLiteral("Катя"));
        // Later paths and bodies are built from these ids. A failure here makes Qt Test skip the
        // test functions instead of running them with empty ids.
        QVERIFY(!_ann.id.isEmpty() && !_bob.id.isEmpty() && !_cat.id.isEmpty());
        // Gives Ann a username that differs from the name she registered with, so the from_name
        // check below can tell which of the two is sent.
        _http->put("/api/users/profile", {{"username", "annushka"}}, _ann.token);
    }

    void requestAcceptedMakesFriends() {
        const Reply sent =
            _http->post("/api/friends/request", {{"to_id", _bob.id.toStdString()}}, _ann.token);
        QCOMPARE(sent.status, 201);

        // Both sides list the request, with the sender's shown name.
        for (const Account* who : {&_ann, &_bob}) {
            // Copied out of the temporary reply, so the reference r taken below stays valid.
            const Json requests = requestsOf(*who)["requests"];
            QCOMPARE(requests.size(), size_t(1));
            const Json& r = requests[0];
            QVERIFY(r["id"].is_string());
            QCOMPARE(str(r["from_id"]), _ann.id);
            QCOMPARE(str(r["to_id"]), _bob.id);
            QCOMPARE(str(r["from_name"]), QStringLiteral("annushka"));
            QVERIFY(r.contains("from_avatar"));
        }
        // The id is read while the request is still pending, because an answered request leaves
        // the list. The same path serves every answer below, the late one included.
        const QByteArray path =
            "/api/friends/request/" + str(requestsOf(_bob)["requests"][0]["id"]).toUtf8();

        // Only the addressee answers.
        const Reply bySender = _http->put(path, {{"accept", true}}, _ann.token);
        QCOMPARE(bySender.status, 403);
        QVERIFY(!bySender.error().isEmpty());
        QCOMPARE(_http->put(path, {{"accept", true}}, _cat.token).status, 403);
        // The addressee is the right person, but "yes" is a string and not a boolean, so the
        // answer is 400. The request must survive this and both 403s, or the acceptance below
        // could not succeed.
        QCOMPARE(_http->put(path, {{"accept", "yes"}}, _bob.token).status, 400);
        QCOMPARE(friendsOf(_ann), QStringList{});

        QCOMPARE(_http->put(path, {{"accept", true}}, _bob.token).status, 200);
        QCOMPARE(friendsOf(_ann), QStringList{_bob.id});
        QCOMPARE(friendsOf(_bob), QStringList{_ann.id});
        QVERIFY(requestsOf(_ann)["requests"].empty());
        // An answer uses the request up: repeating the same call finds nothing and gets 404.
        QCOMPARE(_http->put(path, {{"accept", true}}, _bob.token).status, 404);
    }

    void requestRefusals_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        QTest::newRow("to self") << "cat"
                                 << "cat" << 400;
        // "nobody" is not one of the three names, so requestRefusals sends it unchanged as the id.
        QTest::newRow("to unknown user") << "cat"
                                         << "nobody" << 404;
        // The friendship came from Ann's request to Bob; asking the other way round shows that it
        // counts for both sides.
        QTest::newRow("already friends") << "bob"
                                         << "ann" << 409;
    }
    void requestRefusals() {
        QFETCH(QString, who);
        QFETCH(QString, to);
        QFETCH(int, status);
        const QHash<QString, Account> byName{{"ann", _ann}, {"bob", _bob}, {"cat", _cat}};
        // Known names become server ids and other text passes through: "ann" gives Ann's id,
        // "nobody" stays "nobody".
        const QString toId = byName.contains(to) ? byName[to].id : to;
        const Reply r =
            _http->post("/api/friends/request", {{"to_id", toId.toStdString()}}, byName[who].token);
        QCOMPARE(r.status, status);
        QVERIFY(!r.error().isEmpty());
    }

    // One request from Cat to Ann is accepted for delivery and stays pending for the next test.
    // Repeating it gives 409.
    void duplicateAndCrossedRequestsAreRefused() {
        QCOMPARE(_http->post("/api/friends/request", {{"to_id", _ann.id.toStdString()}}, _cat.token)
                     .status,
                 201);
        QCOMPARE(_http->post("/api/friends/request", {{"to_id", _ann.id.toStdString()}}, _cat.token)
                     .status,
                 409);
        // A request in the opposite direction is a conflict too; it is not taken as Ann accepting
        // Cat's.
        QCOMPARE(_http->post("/api/friends/request", {{"to_id", _cat.id.toStdString()}}, _ann.token)
                     .status,
                 409);
    }

    void declinedRequestLeavesNoFriendship() {
        const Json requests = requestsOf(_ann)["requests"];
        // Exactly one: the two refused attempts before this test stored nothing.
        QCOMPARE(requests.size(), size_t(1));
        const QByteArray path = "/api/friends/request/" + str(requests[0]["id"]).toUtf8();
        QCOMPARE(_http->put(path, {{"accept", false}}, _ann.token).status, 200);
        // Declining removes the request from the sender's list as well, not only from that of Ann,
        // who answered.
        QVERIFY(requestsOf(_cat)["requests"].empty());
        QCOMPARE(friendsOf(_cat), QStringList{});
    }

    void removeFriend() {
        // Ann declined Cat, so there is no friendship to remove, although Cat's account exists.
        QCOMPARE(_http->del("/api/friends/" + _cat.id.toUtf8(), _ann.token).status, 404);
        // One side's removal ends the friendship for both, as the two empty lists below show.
        QCOMPARE(_http->del("/api/friends/" + _bob.id.toUtf8(), _ann.token).status, 200);
        QCOMPARE(friendsOf(_ann), QStringList{});
        QCOMPARE(friendsOf(_bob), QStringList{});
    }

    void groupsListedForMembersOnly() {
        // The creator is added first even when not listed; repeats collapse.
        const Reply created = _http->post(
            "/api/groups",
            {{"name", "  Книжный клуб "},
             {"members",
              Json::array({_bob.id.toStdString(), _bob.id.toStdString(), _ann.id.toStdString()})}},
            _ann.token);
        QCOMPARE(created.status, 201);
        const Json group = created.json["group"];
        QVERIFY(group["id"].is_string());
        QCOMPARE(str(group["name"]), QStringLiteral("Книжный клуб"));
        // Three entries were sent, Bob twice and Ann once, and two remain. Ann comes first
        // although she was listed last.
        QCOMPARE(group["members"].size(), size_t(2));
        QCOMPARE(str(group["members"][0]), _ann.id);
        QCOMPARE(str(group["members"][1]), _bob.id);

        for (const Account* member : {&_ann, &_bob}) {
            const Json groups = _http->get("/api/groups", member->token).json["groups"];
            QCOMPARE(groups.size(), size_t(1));
            QVERIFY(groups[0]["id"] == group["id"]);
        }
        // Cat was not named as a member. groupRefusals also starts from this empty list.
        QVERIFY(_http->get("/api/groups", _cat.token).json["groups"].empty());
    }

    void groupRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("blank name") << QByteArray(R"({"name":"  ","members":[]})");
        QTest::newRow("no name") << QByteArray(R"({"members":[]})");
        QTest::newRow("members not an array") << QByteArray(R"({"name":"G","members":"x"})");
        QTest::newRow("member not a string") << QByteArray(R"({"name":"G","members":[1]})");
        QTest::newRow("unknown member") << QByteArray(R"({"name":"G","members":["nobody"]})");
    }
    void groupRefusals() {
        QFETCH(QByteArray, body);
        // The body goes out as raw text, so a row can leave out a field or give it the wrong type,
        // such as the number 1 for a member.
        const Reply r = _http->send("POST", "/api/groups", body, _cat.token);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.error().isEmpty());
        // A refused request must not leave a group behind. Cat had none before, so an empty list
        // proves it for every row.
        QVERIFY(_http->get("/api/groups", _cat.token).json["groups"].empty());
    }

    void directoryNeedsToken_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("friends") << QByteArray("GET") << QByteArray("/api/friends");
        QTest::newRow("requests") << QByteArray("GET") << QByteArray("/api/friends/requests");
        QTest::newRow("send request") << QByteArray("POST") << QByteArray("/api/friends/request");
        // The id x names no request. Getting 401 and not 404 shows that the token is checked
        // before the lookup.
        QTest::newRow("answer") << QByteArray("PUT") << QByteArray("/api/friends/request/x");
        QTest::newRow("remove") << QByteArray("DELETE") << QByteArray("/api/friends/x");
        QTest::newRow("groups") << QByteArray("GET") << QByteArray("/api/groups");
        QTest::newRow("new group") << QByteArray("POST") << QByteArray("/api/groups");
        QTest::newRow("users") << QByteArray("GET") << QByteArray("/api/users");
        QTest::newRow("messages") << QByteArray("GET") << QByteArray("/api/messages");
    }
    void directoryNeedsToken() {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, path);
        // No token is passed. The empty object lacks the fields that the POST and PUT routes need,
        // so 401 instead of 400 shows that the token check also comes before the body is judged.
        const Reply r = _http->send(verb, path, "{}");
        QCOMPARE(r.status, 401);
        QVERIFY(!r.error().isEmpty());
    }
};

// Runs the tests under QCoreApplication, so there is an event loop but no display is needed. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDirectory)
#include "tst_directory.moc"
