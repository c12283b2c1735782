/*
 * Registers one public route whose handler reads this object's fields on each request, so the
 * object must outlive the router's use of it.
 */
#include "routes/version_routes.h"

void VersionRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/version"), Access::Public,
               [this](const RequestContext&) {
                   const Json url = _packageUrl.isEmpty() ? Json(nullptr) : toJson(_packageUrl);
                   return HttpResponse::json({{"version", toJson(_clientVersion)}, {"url", url}});
               });
}
