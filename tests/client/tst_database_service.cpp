/*
 * Runs the database service against a fake HTTP server and pins down how it treats good and bad
 * answers. Reads turn a refusal, a time-out or an unusable body into an empty result, while writes
 * let such failures reach the caller as exceptions. The slots register canned answers on the fake,
 * call the service directly or through read() and write(), then check the result and often the
 * recorded requests. Qt Test calls init() and cleanup() around each data row, so request counts
 * start from zero.
 */
#include "services/api_client.h"
#include "services/database_service.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/finish_task.h"
#include "support/memory_token_store.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <functional>

namespace {

// A record's fields, none shown as "-".
QString text(const std::optional<QString>& field) {
    // A field that really held "-" would look like a missing one, so the test bodies should not
    // use that value.
    return field.value_or(QStringLiteral("-"));
}

// How a call ended: "ok", "ok:<result>", "refused:<message>" or "failed:<kind>".
template <typename Call> QString outcome(Call&& call) {
    // Turning the exception into text lets one QCOMPARE cover success and failure alike.
    // Exceptions of other types pass through, and the callable's result must convert to QString.
    try {
        return std::invoke(std::forward<Call>(call));
    } catch (const ApiException& e) {
        return QStringLiteral("refused:") + e.message();
    } catch (const ApiFailure& e) {
        return QStringLiteral("failed:") + QString::number(int(e.kind()));
    }
}

// Built from the same enum number that outcome() prints, so the two still match if the enum is
// reordered.
const QString kMalformed = QStringLiteral("failed:%1").arg(int(ApiFailure::Kind::Malformed));
const QString kTimeout = QStringLiteral("failed:%1").arg(int(ApiFailure::Kind::Timeout));

} // namespace

class TestDatabaseService : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> _svc;
    // Owned by hand: cleanup() deletes it, and anAnswerAfterTheServiceIsGone() deletes and
    // replaces it midway.
    DatabaseService* _db = nullptr;

    // Each read's result in a comparable form: ids for user lists, "id=name" for the
    // directory, "id|to|from|avatar" for requests and "id|name" for servers.
    QStringList read(const QString& op) {
        // Nothing is caught here: a read that threw would leave through waitFor() instead of
        // giving the empty list that the failure rows expect. An op that matches no branch reads
        // the directory.
        QStringList out;
        if (op == u"friends" || op == u"search") {
            // Just one of the two tasks is created. The ids are kept in answer order with
            // duplicates, since the expected lists compare both.
            const auto users =
                QCoro::waitFor(op == u"friends" ? _db->getFriends() : _db->searchUsers("a"));
            for (const UserModel& user : users)
                out << user.id;
        } else if (op == u"requests") {
            for (const FriendRequestModel& r : QCoro::waitFor(_db->getFriendRequests()))
                out << text(r.id) + '|' + text(r.toId) + '|' + text(r.fromName) + '|' +
                           text(r.fromAvatar);
        } else if (op == u"groups") {
            for (const GroupModel& g : QCoro::waitFor(_db->getUserGroups()))
                out << text(g.id) + '|' + text(g.name);
        } else {
            const UserDirectory users = QCoro::waitFor(_db->getAllUsers());
            for (const UserModel& user : users)
                out << user.id + u'=' + user.name;
        }
        return out;
    }

    // Gives back a function, not a task, because a QCoro task starts running as soon as it is
    // called. The callers start it inside outcome(), so the request and its errors both fall
    // within the catch.
    std::function<QCoro::Task<void>()> write(const QString& op) {
        if (op == u"send")
            return [this] { return _db->sendFriendRequest("u2"); };
        if (op == u"decline")
            return [this] { return _db->respondToRequest("r1", false); };
        if (op == u"accept")
            return [this] { return _db->respondToRequest("r1", true); };
        if (op == u"accept odd id")
            return [this] { return _db->respondToRequest("r/1?x=1", true); };
        if (op == u"remove")
            return [this] { return _db->removeFriend("f1"); };
        if (op == u"remove odd id")
            return [this] { return _db->removeFriend("../users/me"); };
        // Wraps createGroup(), whose result is the new id, to fit the common Task<void> type; the
        // id is checked in createGroupReadsTheNewId(). A lambda coroutine reads its captures
        // through the closure, so the function must live as long as they are used. Calling
        // finish(write(op)()) in one expression keeps it alive until the task ends.
        return [this]() -> QCoro::Task<void> {
            // A named list lives in the coroutine's frame and so lasts across the co_await, even
            // if the callee refers to it.
            const QStringList members{"me", "u2"};
            co_await _db->createGroup("Клуб", members);
        };
    }

private Q_SLOTS:
    void init() {
        // The limits of 1000 are well under the 2500 delay of the time-out rows, and "tok" is the
        // token that writes() looks for in the Authorization header.
        _svc = std::make_unique<ServiceFixture>(QStringLiteral("tok"),
                                                ApiClient::Timeouts{1000, 1000});
        // Waits for the client to be set up before a service is built on it, so no test's request
        // can overtake that step.
        QCoro::waitFor(_svc->api.init());
        _db = new DatabaseService(_svc->api);
    }

    void cleanup() {
        // The service goes first because it was built on the fixture's api. The pointer may be
        // null here if a test stopped early, and deleting null does nothing.
        delete _db;
        _svc.reset();
    }

    void reads_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;

        QTest::newRow("friends in order")
            << "friends" << 200 << QByteArray(R"({"friends":[{"id":"u2"},{"id":"u1"}]})") << 0
            << QStringList{"u2", "u1"};
        QTest::newRow("friends missing") << "friends" << 200 << QByteArray("{}") << 0 << none;
        QTest::newRow("friends null")
            << "friends" << 200 << QByteArray(R"({"friends":null})") << 0 << none;
        QTest::newRow("friends not a list")
            << "friends" << 200 << QByteArray(R"({"friends":{"id":"u1"}})") << 0 << none;
        // One bad element empties the whole list: u1 is readable, yet no partial result comes
        // back. The same rule is checked below for the other lists.
        QTest::newRow("friends one non-object")
            << "friends" << 200 << QByteArray(R"({"friends":[{"id":"u1"},"u2"]})") << 0 << none;
        QTest::newRow("friends one unreadable user")
            << "friends" << 200 << QByteArray(R"({"friends":[{"id":"u1"},{"id":2}]})") << 0 << none;
        QTest::newRow("friends refused")
            << "friends" << 401 << QByteArray(R"({"error":"Нет доступа"})") << 0 << none;
        QTest::newRow("friends not json")
            << "friends" << 200 << QByteArray("<html></html>") << 0 << none;
        // The body is good and would give u1, so the empty result can come from the delay alone.
        QTest::newRow("friends time-out")
            << "friends" << 200 << QByteArray(R"({"friends":[{"id":"u1"}]})") << 2500 << none;

        // The repeated "b" stays in a search result, unlike in the directory, where a repeated id
        // is merged.
        QTest::newRow("search in order")
            << "search" << 200 << QByteArray(R"({"users":[{"id":"b"},{"id":"a"},{"id":"b"}]})") << 0
            << QStringList{"b", "a", "b"};
        QTest::newRow("search refused") << "search" << 500 << QByteArray("{}") << 0 << none;
        QTest::newRow("search one non-object")
            << "search" << 200 << QByteArray(R"({"users":[{"id":"a"},null]})") << 0 << none;

        // Names of any type show their text form; ids count only as strings.
        QTest::newRow("requests in order")
            << "requests" << 200
            << QByteArray(
                   R"({"requests":[{"to_id":"me","id":"r1","from_name":7,"x":[1]},{"id":"r2","from_avatar":"a.png"},{"id":5,"to_id":null,"from_name":"Вера"}]})")
            << 0 << QStringList{"r1|me|7|-", "r2|-|-|a.png", "-|-|Вера|-"};
        QTest::newRow("requests missing") << "requests" << 200 << QByteArray("{}") << 0 << none;
        QTest::newRow("requests null")
            << "requests" << 200 << QByteArray(R"({"requests":null})") << 0 << none;
        QTest::newRow("requests not a list")
            << "requests" << 200 << QByteArray(R"({"requests":"r1"})") << 0 << none;
        QTest::newRow("requests one non-object")
            << "requests" << 200 << QByteArray(R"({"requests":[{"id":"r1"},3]})") << 0 << none;
        QTest::newRow("requests refused")
            << "requests" << 401 << QByteArray(R"({"error":"x"})") << 0 << none;

        // An empty object still counts as a server, with both fields missing, whereas a non-object
        // empties the list. A name that is an array is shown as compact JSON.
        QTest::newRow("groups in order")
            << "groups" << 200
            << QByteArray(R"({"groups":[{"id":"g1","name":"Клуб"},{},{"id":"g2","name":[1,"a"]}]})")
            << 0 << QStringList{"g1|Клуб", "-|-", "g2|[1,\"a\"]"};
        QTest::newRow("groups not a list")
            << "groups" << 200 << QByteArray(R"({"groups":{}})") << 0 << none;
        QTest::newRow("groups one non-object")
            << "groups" << 200 << QByteArray(R"({"groups":[[]]})") << 0 << none;
        QTest::newRow("groups time-out")
            << "groups" << 200 << QByteArray(R"({"groups":[{"id":"g1"}]})") << 2500 << none;

        QTest::newRow("users in insertion order")
            << "users" << 200
            << QByteArray(R"({"users":[{"id":"b","name":"B"},{"id":"a","name":"A"}]})") << 0
            << QStringList{"b=B", "a=A"};
        // The second "a" overwrites the value A1 with A2 but keeps its place ahead of "b", so two
        // entries come from three objects.
        QTest::newRow("users same id: later value, first position")
            << "users" << 200
            << QByteArray(
                   R"({"users":[{"id":"a","name":"A1"},{"id":"b","name":"B"},{"id":"a","name":"A2"}]})")
            << 0 << QStringList{"a=A2", "b=B"};
        QTest::newRow("users without id under the empty id")
            << "users" << 200 << QByteArray(R"({"users":[{"name":"N"}]})") << 0
            << QStringList{"=N"};
        QTest::newRow("users missing") << "users" << 200 << QByteArray("{}") << 0 << none;
        QTest::newRow("users a string")
            << "users" << 200 << QByteArray(R"({"users":"a"})") << 0 << none;
        QTest::newRow("users an object")
            << "users" << 200 << QByteArray(R"({"users":{"id":"a"}})") << 0 << none;
        QTest::newRow("users one non-object")
            << "users" << 200 << QByteArray(R"({"users":[{"id":"a"},1]})") << 0 << none;
        // A user's name must be readable: false here empties the directory, while a server or
        // request name of another type is shown as text.
        QTest::newRow("users one unreadable user")
            << "users" << 200 << QByteArray(R"({"users":[{"id":"a"},{"name":false}]})") << 0
            << none;
        QTest::newRow("users refused")
            << "users" << 401 << QByteArray(R"({"error":"x"})") << 0 << none;
    }

    void reads() {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QStringList, expected);
        // "search" and "users" share the last path, as they differ in the query and not in the
        // path.
        const QString path = op == u"friends"    ? "/api/friends"
                             : op == u"requests" ? "/api/friends/requests"
                             : op == u"groups"   ? "/api/groups"
                                                 : "/api/users";
        // The answer has to be registered before read() sends its request.
        _svc->fake.onJson("GET", path, status, body, delayMs);

        QCOMPARE(read(op), expected);
        // One request even for the refused and timed-out rows: a failed read is not tried again.
        QCOMPARE(_svc->fake.requests().size(), 1);
        QCOMPARE(_svc->fake.requests().first().path, path);
    }

    void directoryLooksUpById() {
        _svc->fake.onJson("GET", "/api/users", 200,
                          R"({"users":[{"id":"a","name":"A1"},{"id":"a","name":"A2"}]})");
        const UserDirectory users = QCoro::waitFor(_db->getAllUsers());
        // Two objects with one id make a single entry, and the lookup below gives the later name.
        QCOMPARE(users.size(), 1);
        QVERIFY(users.contains("a"));
        QCOMPARE(users.find("a")->name, QStringLiteral("A2"));
        // find() returns a pointer, null for an unknown id, so callers must test it before use.
        QCOMPARE(users.find("b"), nullptr);
    }

    void searchSendsTheTextAsTyped() {
        _svc->fake.onJson("GET", "/api/users", 200, R"({"users":[]})");
        QCoro::waitFor(_db->searchUsers(" Вера Ив "));

        // value(0) gives a default request if none was recorded, so the test fails on the path
        // below and does not read past the end.
        const FakeService::Request request = _svc->fake.requests().value(0);
        QCOMPARE(request.path, QStringLiteral("/api/users"));
        const QList<QPair<QString, QString>> query{{"q", " Вера Ив "}};
        QCOMPARE(request.query, query);
        // Looks at the bytes sent: the leading space travels as "+" and the first letter as its
        // UTF-8 bytes D0 92. The decoded query above shows that both outer spaces survive the
        // trip.
        QVERIFY2(request.rawQuery.startsWith("q=+%D0%92") && !request.rawQuery.contains(' '),
                 request.rawQuery.constData());
    }

    void writes_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("friend request")
            << "send" << QByteArray("POST") << QByteArray("/api/friends/request")
            << QByteArray(R"({"to_id":"u2"})");
        QTest::newRow("decline") << "decline" << QByteArray("PUT")
                                 << QByteArray("/api/friends/request/r1")
                                 << QByteArray(R"({"accept":false})");
        QTest::newRow("accept") << "accept" << QByteArray("PUT")
                                << QByteArray("/api/friends/request/r1")
                                << QByteArray(R"({"accept":true})");
        // The id "r/1?x=1" must not split the path or start a query, so "/", "?" and "=" are sent
        // as %2F, %3F and %3D.
        QTest::newRow("request id stays one segment")
            << "accept odd id" << QByteArray("PUT")
            << QByteArray("/api/friends/request/r%2F1%3Fx%3D1") << QByteArray(R"({"accept":true})");
        QTest::newRow("remove friend")
            << "remove" << QByteArray("DELETE") << QByteArray("/api/friends/f1") << QByteArray();
        // With its slashes encoded, "../users/me" stays a single segment under /api/friends and
        // cannot turn into another route.
        QTest::newRow("friend id stays one segment")
            << "remove odd id" << QByteArray("DELETE") << QByteArray("/api/friends/..%2Fusers%2Fme")
            << QByteArray();
        // Bodies are compared byte for byte, so key order counts: "name" comes before "members",
        // which a QJsonObject would not give because it sorts its keys.
        QTest::newRow("create group") << "group" << QByteArray("POST") << QByteArray("/api/groups")
                                      << QByteArray(R"({"name":"Клуб","members":["me","u2"]})");
    }

    void writes() {
        QFETCH(QString, op);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, rawPath);
        QFETCH(QByteArray, body);
        // Answers are registered under the decoded path, while the check below uses the raw one,
        // where "%2F" and "/" still differ.
        const QString path = QUrl::fromPercentEncoding(rawPath);
        // One answer serves every row: createGroup() needs the group's id, and the other writes
        // have to put up with fields they do not use.
        _svc->fake.onJson(method, path, 200, R"({"group":{"id":"g1"},"ignored":true})");

        QCOMPARE(outcome([&] {
                     finish(write(op)());
                     return QStringLiteral("ok");
                 }),
                 QStringLiteral("ok"));
        QCOMPARE(_svc->fake.requests().size(), 1);
        const FakeService::Request request = _svc->fake.requests().first();
        QCOMPARE(request.method, method);
        // The raw path is the check that matters for odd ids, because after decoding, an encoded
        // slash and a plain one look alike.
        QCOMPARE(request.rawPath, rawPath);
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
    }

    void writeFailuresReachTheCaller_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");

        const QByteArray refusal = R"({"error":"Нет доступа"})";
        // addRow() builds the row name from op, so a failure names the write it belongs to.
        for (const char* op : {"send", "decline", "remove", "group"})
            QTest::addRow("%s refused", op) << op << 401 << refusal << 0 << "refused:Нет доступа";
        // A refusal without an "error" text still carries a message, a general one, so the caller
        // has something to show.
        QTest::newRow("refused without text")
            << "send" << 500 << QByteArray("{}") << 0 << "refused:Ошибка";
        // "[]" is valid JSON but not an object, so even a write whose result is not used reports
        // it as malformed.
        QTest::newRow("malformed answer") << "remove" << 200 << QByteArray("[]") << 0 << kMalformed;
        QTest::newRow("time-out") << "decline" << 200 << QByteArray("{}") << 2500 << kTimeout;
    }

    void writeFailuresReachTheCaller() {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        // Registers the same answer for all twelve pairs of method and path, so the test needs no
        // table of which write uses which route.
        for (const QByteArray method : {"POST", "PUT", "DELETE"})
            for (const QString path : {"/api/friends/request", "/api/friends/request/r1",
                                       "/api/friends/f1", "/api/groups"})
                _svc->fake.onJson(method, path, status, body, delayMs);

        QCOMPARE(outcome([&] {
                     finish(write(op)());
                     return QStringLiteral("ok");
                 }),
                 expected);
    }

    void listsTellTheirCounts_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<int>("rows");
        // Row "b" has no counts of its own. It still counts as a row of the list but is left out
        // of the unread table.
        QTest::newRow("friends") << "friends"
                                 << QByteArray(R"({"friends":[{"id":"a","unread_count":3,)"
                                               R"("last_message_at":7},{"id":"b"}],"seq":9})")
                                 << true << 2;
        QTest::newRow("servers") << "groups"
                                 << QByteArray(R"({"groups":[{"id":"a","unread_count":3,)"
                                               R"("last_message_at":7},{"id":"b"}],"seq":9})")
                                 << true << 2;
        // Without "seq" the unread count of 3 is not announced, although the friend itself is
        // still listed.
        QTest::newRow("no number")
            << "friends" << QByteArray(R"({"friends":[{"id":"a","unread_count":3}]})") << false
            << 1;
        // A "seq" that is a string, even one of digits, is treated like a missing one.
        QTest::newRow("odd number")
            << "groups" << QByteArray(R"({"groups":[{"id":"a"}],"seq":"9"})") << false << 1;
    }

    void listsTellTheirCounts() {
        QFETCH(QString, op);
        QFETCH(QByteArray, body);
        QFETCH(bool, counted);
        QFETCH(int, rows);
        _svc->fake.onJson("GET", op == u"friends" ? "/api/friends" : "/api/groups", 200, body);
        // The spies must be in place before read(), since the signals are sent while it runs.
        // Exactly one of the two is expected to fire.
        QSignalSpy listed(_db, &DatabaseService::countsListed);
        QSignalSpy missing(_db, &DatabaseService::countsMissing);
        QCOMPARE(read(op).size(), rows); // the lists themselves as before
        QCOMPARE(listed.size(), counted ? 1 : 0);
        QCOMPARE(missing.size(), counted ? 0 : 1);
        if (!counted)
            return;
        // The spy stores arguments as QVariant, so the counts are unpacked from the first argument
        // of the first emission.
        const auto counts = listed.first().at(0).value<ListedCounts>();
        QCOMPARE(counts.seq, 9);
        // The inner parentheses keep the macro from splitting its arguments at the commas in the
        // braces.
        QCOMPARE(counts.unread, (QHash<QString, int>{{"a", 3}}));
        QCOMPARE(counts.lastMessageAt.value("a"), 7);
        QCOMPARE(counts.kind,
                 op == u"friends" ? ListedCounts::Kind::Friends : ListedCounts::Kind::Groups);
    }

    // Replies still in flight are finished when the client goes; the service is gone by
    // then, and the read ends without touching it.
    void anAnswerAfterTheServiceIsGone() {
        // The delay of 500 is within the client's limit of 1000, so the answer does arrive, but
        // after the delete below. Its "seq" makes it one that a living service would announce.
        _svc->fake.onJson("GET", "/api/friends", 200, R"({"friends":[{"id":"a"}],"seq":1})", 500);
        // The task starts at once, so the request is already under way when the service is
        // deleted.
        QCoro::Task<QList<UserModel>> pending = _db->getFriends();
        delete _db;
        // Cleared at once, so that a failing check further down does not leave cleanup() to delete
        // the same object twice.
        _db = nullptr;
        const QList<UserModel> friends = finish(std::move(pending));
        // The friend still comes back: the read carries on with what it holds itself and leaves
        // out what needs the service.
        QCOMPARE(friends.size(), 1);
        _db = new DatabaseService(_svc->api);
    }

    void createGroupReadsTheNewId_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");

        QTest::newRow("id") << QByteArray(R"({"group":{"id":"g7","name":"x"}})") << "ok:g7";
        // A group without an id, or with a null one, is accepted and gives an empty id, so callers
        // have to expect that.
        QTest::newRow("group without id") << QByteArray(R"({"group":{}})") << "ok:";
        QTest::newRow("null id") << QByteArray(R"({"group":{"id":null}})") << "ok:";
        QTest::newRow("no group") << QByteArray("{}") << kMalformed;
        QTest::newRow("group not an object") << QByteArray(R"({"group":"g7"})") << kMalformed;
        // A number is not converted to "7" here, nor treated as missing as it is in a friend
        // request; the answer is malformed.
        QTest::newRow("numeric id") << QByteArray(R"({"group":{"id":7}})") << kMalformed;
    }

    void createGroupReadsTheNewId() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        _svc->fake.onJson("POST", "/api/groups", 200, answer);

        QCOMPARE(outcome([&] { return "ok:" + finish(_db->createGroup("Клуб", {"me"})); }),
                 expected);
    }
};

// Starts a QCoreApplication without the GUI part: the waits need an event loop, but no window is
// made.
QTEST_GUILESS_MAIN(TestDatabaseService)
#include "tst_database_service.moc"
