/*
 * Serves stored avatars with caching headers, answering 304 without a body when the client already
 * holds the current picture. The digest serves both as the validator and as the version in the
 * address.
 */
#include "routes/avatar_routes.h"

#include "http/api_error.h"
#include "http/url_encoded.h"

void AvatarRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/avatars/*"), Access::Public,
               [this](const RequestContext& ctx) { return serve(ctx); });
}

HttpResponse AvatarRoutes::serve(const RequestContext& ctx) const {
    const auto avatar = _avatars.find(ctx.params.value(0));
    if (!avatar)
        throw ApiError::notFound(QStringLiteral("Аватар не найден."));
    // The quotes belong to the ETag syntax, and they also keep the search in If-None-Match from
    // matching part of a longer tag.
    const QByteArray tag = '"' + avatar->digest.toLatin1() + '"';
    // A missing or outdated v differs from the digest and so gets no-cache.
    const auto version =
        urlEncodedValue(parseUrlEncoded(ctx.request.rawQuery), QStringLiteral("v"));
    HttpResponse response;
    response.headers = {
        {"ETag", tag},
        // The address of a version never shows another picture; any other asks again.
        {"Cache-Control", version == avatar->digest ? QByteArray("public, max-age=31536000, "
                                                                 "immutable")
                                                    : QByteArray("no-cache")},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'"}};
    // Searching for the tag inside the header also accepts a list of tags and the weak form with a
    // W/ prefix.
    if (ctx.request.ifNoneMatch.contains(tag) || ctx.request.ifNoneMatch.trimmed() == "*") {
        response.status = 304;
        response.contentType = avatar->type;
        return response;
    }
    response.contentType = avatar->type;
    response.body = avatar->bytes;
    return response;
}
