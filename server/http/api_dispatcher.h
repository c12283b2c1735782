#pragma once

#include "access/authenticator.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"

#include <exception>

// Size limit, routing, authentication and the mapping of every failure to a JSON answer.
class ApiDispatcher {
public:
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    ApiDispatcher(const Router& router, const Authenticator& auth) : _router(router), _auth(auth) {}

    HttpResponse dispatch(const HttpRequest& request) const;
    // The answer of a deferred response, its failures mapped as dispatch maps them.
    static HttpResponse settle(const QFuture<HttpResponse>& future);
    // A failure of work finished later, as dispatch would have answered it.
    static HttpResponse failure(std::exception_ptr error);

private:
    template <class Work> static HttpResponse guarded(Work&& work);
    HttpResponse route(const HttpRequest& request) const;

    const Router& _router;
    const Authenticator& _auth;
};
