/*
 * Lists friends and pending requests, and changes them through sending, answering and removing.
 * Each change follows one pattern: the repository write and the event record are made inside one
 * transaction, the transaction is committed, and only then is the batch published to listeners.
 * Checks that fail throw before the commit, so a refused request announces nothing.
 */
#include "routes/friend_routes.h"

#include "access/access_policy.h"
#include "crypto/secure_random.h"
#include "http/api_error.h"
#include "http/json_body.h"
#include "routes/clock.h"
#include "routes/record_json.h"
#include "storage/transaction.h"

#include <QSqlDatabase>

void FriendRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/friends"), Access::SignedIn,
               [this](const RequestContext& ctx) { return listFriends(ctx); });
    router.add(QStringLiteral("GET"), QStringLiteral("/api/friends/requests"), Access::SignedIn,
               [this](const RequestContext& ctx) { return listRequests(ctx); });
    router.add(QStringLiteral("POST"), QStringLiteral("/api/friends/request"), Access::SignedIn,
               [this](const RequestContext& ctx) { return sendRequest(ctx); });
    router.add(QStringLiteral("PUT"), QStringLiteral("/api/friends/request/:id"), Access::SignedIn,
               [this](const RequestContext& ctx) { return answerRequest(ctx); });
    router.add(QStringLiteral("DELETE"), QStringLiteral("/api/friends/:id"), Access::SignedIn,
               [this](const RequestContext& ctx) { return removeFriend(ctx); });
}

HttpResponse FriendRoutes::listFriends(const RequestContext& ctx) {
    // One read: the counts and the log's number belong to the same moment.
    Transaction tx(_events.connection());
    Json answer{{"friends", RecordJson::users(_friends.friendsOf(ctx.userId), ctx.userId)}};
    // Adds the chat state to the entries under "friends". A private chat has no id in the friend's
    // record, so the callback derives it from the two user ids.
    _events.addChatStates(
        answer, "friends", ctx.userId, QStringLiteral("private"), [&ctx](const Json& user) {
            return AccessPolicy::privateChatId(ctx.userId, fromJsonString(user["id"]));
        });
    tx.commit();
    return HttpResponse::json(answer);
}

HttpResponse FriendRoutes::listRequests(const RequestContext& ctx) {
    Json requests = Json::array();
    for (const FriendRequestView& view : _friends.requestsOf(ctx.userId))
        requests.push_back(RecordJson::friendRequest(view));
    return HttpResponse::json({{"requests", requests}});
}

// Checks run from the cheapest to those that read the database, and the first that fails decides
// the answer. A request to oneself is refused before any lookup.
HttpResponse FriendRoutes::sendRequest(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    const QString toId = JsonBody::requireString(body, "to_id");
    if (toId == ctx.userId)
        throw ApiError::badRequest(QStringLiteral("Нельзя отправить заявку самому себе."));
    const auto to = _users.find(toId);
    if (!to)
        throw ApiError::notFound(QStringLiteral("Пользователь не найден."));
    if (_friends.areFriends(ctx.userId, toId))
        throw ApiError::conflict(QStringLiteral("Вы уже друзья."));
    // The two directions are looked up separately because they need different advice: wait for an
    // answer to your own request, or accept the one already received.
    if (_friends.findRequestBetween(ctx.userId, toId))
        throw ApiError::conflict(QStringLiteral("Заявка этому пользователю уже отправлена."));
    if (_friends.findRequestBetween(toId, ctx.userId)) {
        throw ApiError::conflict(
            QStringLiteral("Этот пользователь уже отправил вам заявку: примите её."));
    }
    const FriendRequest request{SecureRandom::newId(), ctx.userId, toId, nowMs()};
    UserEvents::Batch batch;
    // The request and its event are written together, so neither can be stored without the other.
    Transaction tx(_events.connection());
    _friends.insertRequest(request);
    _events.friendRequest(batch, request, "sent");
    tx.commit();
    // Publishing comes after the commit, so listeners are not told of a change that failed to be
    // stored.
    _events.log().publish(batch);
    // The sender's record is read only for the answer; if it is gone by now, an empty user takes
    // its place and the stored request still stands.
    const auto from = _users.find(ctx.userId);
    return HttpResponse::json(
        {{"request", RecordJson::friendRequest({request, from.value_or(User{}), *to})}}, 201);
}

// The body is read before the request is looked up, so a missing "accept" is refused even for an
// unknown id.
HttpResponse FriendRoutes::answerRequest(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    const bool accept = JsonBody::requireBool(body, "accept");
    const auto request = _friends.findRequest(ctx.params.value(0));
    if (!request)
        throw ApiError::notFound(QStringLiteral("Заявка не найдена."));
    // Without this check the sender could accept their own request and become a friend without
    // consent.
    if (request->toId != ctx.userId)
        throw ApiError::forbidden(QStringLiteral("Ответить на заявку может только её получатель."));
    UserEvents::Batch batch;
    Transaction tx(_events.connection());
    // The same call handles both outcomes; a refusal is also recorded and reported, as "declined".
    _friends.answerRequest(*request, accept, nowMs());
    _events.friendRequest(batch, *request, accept ? "accepted" : "declined");
    tx.commit();
    _events.log().publish(batch);
    return HttpResponse::json({{"ok", true}, {"accepted", accept}});
}

HttpResponse FriendRoutes::removeFriend(const RequestContext& ctx) {
    const QString other = ctx.params.value(0);
    UserEvents::Batch batch;
    Transaction tx(_events.connection());
    // The removal itself tells whether the friendship existed, so no separate lookup is needed.
    // Throwing here skips both the commit and the publishing.
    if (!_friends.removeFriendship(ctx.userId, other))
        throw ApiError::notFound(QStringLiteral("Этого пользователя нет среди ваших друзей."));
    _events.friendRemoved(batch, ctx.userId, other);
    tx.commit();
    _events.log().publish(batch);
    return HttpResponse::json({{"ok", true}});
}
