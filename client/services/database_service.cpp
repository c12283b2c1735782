/*
 * Reads users, friends, requests and groups from the service as models, and sends the changes to
 * them. List reads go through two shared helpers that turn any exception into an empty result, so
 * a half-read list is not handed out. For friends and groups the same answer is scanned a second
 * time for unread counts, which are announced by signal before the list is returned. Writes let
 * exceptions reach the caller. The user directory pairs a list with an index of positions, which
 * must be changed together.
 */
#include "services/database_service.h"

#include "utils/url_encoding.h"

#include <QPointer>
#include <climits>
#include <stdexcept>

namespace {

// The array under `key`; an empty array when the key is missing or null.
// Anything else that is not an array is a malformed answer.
const Json& arrayUnder(const Json& answer, const char* key) {
    // Static because a reference is returned; a local array would be gone by the time the caller
    // looked at it.
    static const Json empty = Json::array();
    const auto it = answer.find(key);
    if (it == answer.end() || it->is_null())
        return empty;
    // The readers catch this and answer with an empty list.
    if (!it->is_array())
        throw std::runtime_error("the answer holds no list");
    return *it;
}

// Passes the same reference through, so the check can be wrapped around an element where it is
// converted.
const Json& objectElement(const Json& element) {
    if (!element.is_object())
        throw std::runtime_error("a list element is not an object");
    return element;
}

// Only builds the failure; the caller has to throw it.
ApiFailure malformed(const QString& what) {
    return ApiFailure(ApiFailure::Kind::Malformed,
                      QStringLiteral("Некорректный ответ сервера: ") + what);
}

} // namespace

void UserDirectory::insert(UserModel user) {
    // Inserting ids A, B and then A again leaves two users: the new A takes position 0 and B stays
    // at 1.
    const auto it = _index.constFind(user.id);
    if (it != _index.cend()) {
        _users[*it] = std::move(user);
        return;
    }
    // The size before the append is the position the user is about to take, so the index must be
    // written first.
    _index.insert(user.id, _users.size());
    _users.append(std::move(user));
}

void UserDirectory::reserve(qsizetype size) {
    _users.reserve(size);
    _index.reserve(size);
}

// The pointer leads into the list's own storage, so it should not be kept across a later insert or
// reserve.
const UserModel* UserDirectory::find(const QString& id) const {
    const auto it = _index.constFind(id);
    return it == _index.cend() ? nullptr : &_users[*it];
}

QCoro::Task<QList<UserModel>> DatabaseService::_readUsers(QString path, QueryItems query,
                                                          const char* key) {
    try {
        // Compared now because the path is moved into the request below.
        const bool friends = path == QLatin1String("/api/friends");
        // The answer may come while the service is being taken down (its replies aborted).
        const QPointer<DatabaseService> self(this);
        const Json answer = co_await _api.get(std::move(path), std::move(query));
        // Refers into the answer or to the shared empty array, so the answer has to stay alive
        // while the list is read.
        const Json& list = arrayUnder(answer, key);
        QList<UserModel> users;
        users.reserve(qsizetype(list.size()));
        for (const Json& element : list)
            users.append(UserModel::fromCloudflare(objectElement(element)));
        // Reached only once every element has been converted, so an answer that turns out
        // malformed announces no counts. The guard is needed because the signal is emitted on this
        // object.
        if (friends && self)
            _noteCounts(answer, key, ListedCounts::Kind::Friends);
        co_return users;
    } catch (...) {
        co_return QList<UserModel>();
    }
}

// A non-object element makes the whole answer unreadable, as it does for user lists: the
// screens read these records later and must only ever meet objects.
template <class Record>
QCoro::Task<QList<Record>> DatabaseService::_readRecords(QString path, const char* key) {
    try {
        // As with user lists, the path is tested before it is moved away, and only the plain group
        // list is examined for counts; friend requests are not.
        const bool groups = path == QLatin1String("/api/groups");
        const QPointer<DatabaseService> self(this);
        const Json answer = co_await _api.get(std::move(path));
        const Json& list = arrayUnder(answer, key);
        QList<Record> records;
        records.reserve(qsizetype(list.size()));
        for (const Json& element : list)
            records.append(Record::fromCloudflare(element));
        if (groups && self)
            _noteCounts(answer, key, ListedCounts::Kind::Groups);
        co_return records;
    } catch (...) {
        co_return QList<Record>();
    }
}

void DatabaseService::_noteCounts(const Json& answer, const char* key, ListedCounts::Kind kind) {
    const auto seq = answer.find("seq");
    // Counts are usable only with a sequence number of zero or more. Without one, the whole answer
    // is treated as carrying none, even if single records hold counts.
    if (seq == answer.end() || !seq->is_number_integer() || seq->get<qint64>() < 0) {
        Q_EMIT countsMissing();
        return;
    }
    ListedCounts counts;
    counts.kind = kind;
    counts.seq = seq->get<qint64>();
    for (const Json& record : arrayUnder(answer, key)) {
        // A record without a string id cannot be assigned to a chat, so it is passed over while
        // the others still count.
        const auto id = record.find("id");
        if (id == record.end() || !id->is_string())
            continue;
        const QString chat = QString::fromStdString(id->get<std::string>());
        const auto unread = record.find("unread_count");
        // A missing or negative count leaves no entry, which differs from an entry of 0. Large
        // values are capped before narrowing: 3000000000 is stored as 2147483647.
        if (unread != record.end() && unread->is_number_integer() && unread->get<qint64>() >= 0)
            counts.unread.insert(chat, int(std::min<qint64>(unread->get<qint64>(), INT_MAX)));
        const auto last = record.find("last_message_at");
        if (last != record.end() && last->is_number_integer())
            counts.lastMessageAt.insert(chat, last->get<qint64>());
    }
    Q_EMIT countsListed(counts);
}

QCoro::Task<QList<UserModel>> DatabaseService::getFriends() {
    // The task is returned without being awaited here; path and query are taken by value and the
    // key is a literal, so nothing it needs ends with this call.
    return _readUsers(QStringLiteral("/api/friends"), {}, "friends");
}

QCoro::Task<QList<FriendRequestModel>> DatabaseService::getFriendRequests() {
    return _readRecords<FriendRequestModel>(QStringLiteral("/api/friends/requests"), "requests");
}

QCoro::Task<QList<GroupModel>> DatabaseService::getUserGroups() {
    return _readRecords<GroupModel>(QStringLiteral("/api/groups"), "groups");
}

QCoro::Task<QList<UserModel>> DatabaseService::searchUsers(QString query) {
    return _readUsers(QStringLiteral("/api/users"), {{QStringLiteral("q"), std::move(query)}},
                      "users");
}

QCoro::Task<UserDirectory> DatabaseService::getAllUsers() {
    try {
        const Json answer = co_await _api.get(QStringLiteral("/api/users"));
        UserDirectory directory;
        // A missing list or one of another type yields an empty directory without an exception.
        const auto it = answer.find("users");
        if (it == answer.end() || !it->is_array())
            co_return directory;
        directory.reserve(qsizetype(it->size()));
        // Repeated ids collapse into one entry, so the directory can end up smaller than the list.
        // One element that is not an object discards everything gathered so far.
        for (const Json& element : *it)
            directory.insert(UserModel::fromCloudflare(objectElement(element)));
        co_return directory;
    } catch (...) {
        co_return UserDirectory();
    }
}

QCoro::Task<void> DatabaseService::sendFriendRequest(QString toId) {
    Json body = Json::object();
    body["to_id"] = toId.toStdString();
    co_await _api.post(QStringLiteral("/api/friends/request"), std::move(body));
}

QCoro::Task<void> DatabaseService::respondToRequest(QString requestId, bool accept) {
    Json body = Json::object();
    body["accept"] = accept;
    // Encoding keeps the id within one path segment, whatever characters it contains.
    co_await _api.put(QStringLiteral("/api/friends/request/") + encodePathSegment(requestId),
                      std::move(body));
}

QCoro::Task<void> DatabaseService::removeFriend(QString friendId) {
    co_await _api.del(QStringLiteral("/api/friends/") + encodePathSegment(friendId));
}

QCoro::Task<QString> DatabaseService::createGroup(QString name, QStringList members) {
    // Starts as an array so that a group without members is sent as [] and not as null.
    Json ids = Json::array();
    for (const QString& id : std::as_const(members))
        ids.push_back(id.toStdString());
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["members"] = std::move(ids);
    const Json answer = co_await _api.post(QStringLiteral("/api/groups"), std::move(body));

    // The request has succeeded by now, so an exception from here on means an unreadable answer,
    // not a refused creation.
    const auto group = answer.find("group");
    if (group == answer.end() || !group->is_object())
        throw malformed(QStringLiteral("нет созданного сервера"));
    const auto id = group->find("id");
    // A missing or null id gives an empty string, whereas an id of another type, such as the
    // number 12, is reported as malformed.
    if (id == group->end() || id->is_null())
        co_return QString();
    if (!id->is_string())
        throw malformed(QStringLiteral("id сервера не строка"));
    co_return QString::fromStdString(id->get<std::string>());
}
