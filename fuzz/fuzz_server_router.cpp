// Matching a request line's method and path against a route table with every kind of
// pattern segment: literal, ":name" and a final "*".
// Input: the method up to the first space, then the path.
#include "http/router.h"

#include <cstddef>
#include <cstdint>

namespace {

const Router& routes() {
    static const Router router = [] {
        Router r;
        const auto none = [](const RequestContext&) { return HttpResponse{}; };
        r.add("GET", "/api/messages", Access::SignedIn, none);
        r.add("PUT", "/api/messages/:id", Access::SignedIn, none);
        r.add("DELETE", "/api/messages/:id", Access::SignedIn, none);
        r.add("PUT", "/api/friends/request/:id", Access::SignedIn, none);
        r.add("GET", "/api/users/me", Access::SignedIn, none);
        r.add("GET", "/packages/*", Access::Public, none);
        r.add("GET", "/", Access::Public, none);
        return r;
    }();
    return router;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype space = line.indexOf(u' ');
    const QString method = space < 0 ? QString() : line.left(space);
    const QString path = space < 0 ? line : line.mid(space + 1);
    const Router::Match match = routes().match(method, path);
    if (match.route && match.route->segments.size() < match.params.size())
        __builtin_trap(); // more captures than the pattern has segments
    return 0;
}
