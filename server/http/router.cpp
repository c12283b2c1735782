/*
 * Keeps routes in the order they were added and finds one by comparing path segments. Patterns and
 * request paths go through the same splitPath, so their segments line up. A Match points at an
 * entry of _routes and is usable only while that entry stays in place.
 */
#include "http/router.h"

namespace {

QStringList splitPath(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    // "/a/b" becomes a, b. A trailing slash is kept as an empty segment, so "/a/" and "/a" are
    // different paths.
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    return segments;
}

} // namespace

void Router::add(const QString& method, const QString& pattern, Access access,
                 RouteHandler handler) {
    _routes.push_back({method, splitPath(pattern), access, std::move(handler)});
}

bool Router::matchPath(const Route& route, const QStringList& segments, QStringList* params) {
    params->clear();
    const QStringList& pattern = route.segments;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString& p = pattern[i];
        if (p == QLatin1String("*")) {
            if (i >= segments.size())
                return false;
            params->append(segments.mid(i).join(QLatin1Char('/')));
            return true;
        }
        if (i >= segments.size())
            return false;
        if (p.startsWith(QLatin1Char(':'))) {
            if (segments[i].isEmpty())
                return false;
            params->append(segments[i]);
        } else if (p != segments[i]) {
            return false;
        }
    }
    // Refuses a path with segments left over, such as "/a/1/x" for "/a/:n".
    return pattern.size() == segments.size();
}

Router::Match Router::match(const QString& method, const QString& path) const {
    const QStringList segments = splitPath(path);
    Match result;
    QStringList params;
    // First match wins: literal routes are registered before parameter routes.
    for (const Route& route : _routes) {
        if (!matchPath(route, segments, &params))
            continue;
        // Set before the method is compared, so the caller can tell a known path with another
        // method from an unknown path.
        result.pathKnown = true;
        if (route.method == method) {
            result.route = &route;
            result.params = params;
            return result;
        }
    }
    return result;
}
