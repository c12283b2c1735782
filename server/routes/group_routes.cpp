/*
 * Lists the caller's groups with their chat states and creates new ones. Creation checks the name
 * and every member first, then writes the group and its event in one transaction and publishes the
 * event after the commit.
 */
#include "routes/group_routes.h"

#include "crypto/secure_random.h"
#include "http/api_error.h"
#include "http/json_body.h"
#include "routes/clock.h"
#include "routes/record_json.h"
#include "storage/transaction.h"

namespace {

constexpr int kMaxGroupName = 100;

} // namespace

void GroupRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/groups"), Access::SignedIn,
               [this](const RequestContext& ctx) { return list(ctx); });
    router.add(QStringLiteral("POST"), QStringLiteral("/api/groups"), Access::SignedIn,
               [this](const RequestContext& ctx) { return create(ctx); });
}

HttpResponse GroupRoutes::list(const RequestContext& ctx) {
    // The groups and their chat states are read in one transaction, so that both describe the same
    // moment.
    Transaction tx(_events.connection());
    Json groups = Json::array();
    for (const Group& g : _groups.groupsOf(ctx.userId))
        groups.push_back(RecordJson::group(g));
    Json answer{{"groups", groups}};
    // A group's own id serves as its chat id, so the callback just reads it from the record.
    _events.addChatStates(answer, "groups", ctx.userId, QStringLiteral("group"),
                          [](const Json& group) { return fromJsonString(group["id"]); });
    tx.commit();
    return HttpResponse::json(answer);
}

HttpResponse GroupRoutes::create(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    Group group;
    // The name is trimmed before the checks and stored that way, so outer blanks neither count
    // towards the limit nor pass for a name. The length is counted in UTF-16 units.
    group.name = JsonBody::requireString(body, "name").trimmed();
    if (group.name.isEmpty())
        throw ApiError::badRequest(QStringLiteral("Укажите название сервера."));
    if (group.name.size() > kMaxGroupName) {
        throw ApiError::badRequest(
            QStringLiteral("Название сервера длиннее %1 символов.").arg(kMaxGroupName));
    }
    // The creator is always a member, and first.
    group.memberIds.append(ctx.userId);
    // Repeated ids are dropped, the creator's included: creator A with members B, A, B gives A, B.
    // One unknown id refuses the whole group, before anything is written.
    for (const QString& id : JsonBody::optionalStringArray(body, "members")) {
        if (group.memberIds.contains(id))
            continue;
        if (!_users.exists(id))
            throw ApiError::badRequest(QStringLiteral("Один из участников не найден."));
        group.memberIds.append(id);
    }
    group.id = SecureRandom::newId();
    group.ownerId = ctx.userId;
    group.createdAt = nowMs();
    UserEvents::Batch batch;
    Transaction tx(_events.connection());
    _groups.insert(group);
    _events.groupAdded(batch, group);
    tx.commit();
    _events.log().publish(batch);
    return HttpResponse::json({{"group", RecordJson::group(group)}}, 201);
}
