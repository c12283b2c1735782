#pragma once

#include "http/http_request.h"
#include "http/http_response.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

enum class Access { Public, SignedIn };

struct RequestContext {
    const HttpRequest& request;
    QStringList params; // path captures in pattern order
    QString userId;     // the caller; empty on public routes
};

using RouteHandler = std::function<HttpResponse(const RequestContext&)>;

// Method + path table. Pattern segments: literal, ":name" (one non-empty segment),
// or a final "*" (the rest of the path, at least one segment).
class Router {
public:
    void add(const QString& method, const QString& pattern, Access access, RouteHandler handler);

    struct Route {
        QString method;
        QStringList segments;
        Access access;
        RouteHandler handler;
    };

    struct Match {
        const Route* route = nullptr;
        QStringList params;
        bool pathKnown = false; // some route has this path, maybe for another method
    };

    Match match(const QString& method, const QString& path) const;

private:
    static bool matchPath(const Route& route, const QStringList& segments, QStringList* params);

    std::vector<Route> _routes;
};
