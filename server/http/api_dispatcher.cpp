#include "http/api_dispatcher.h"

#include "http/api_error.h"

#include <cstdio>

template <class Work> HttpResponse ApiDispatcher::guarded(Work&& work) {
    try {
        return work();
    } catch (const ApiError& e) {
        return HttpResponse::error(e.status(), e.message());
    } catch (const std::exception& e) {
        // A fault of ours (the database, memory), never of the input: say so plainly.
        std::fprintf(stderr, "internal error: %s\n", e.what());
        return HttpResponse::error(500, QStringLiteral("Внутренняя ошибка сервера."));
    }
}

HttpResponse ApiDispatcher::dispatch(const HttpRequest& request) const {
    return guarded([&] {
        HttpResponse response = route(request);
        // The first part is written here, where a failure still becomes a JSON error; a
        // small body is whole after it and goes out as any other.
        if (response.parts && !response.parts(response.body))
            response.parts = nullptr;
        return response;
    });
}

HttpResponse ApiDispatcher::settle(const QFuture<HttpResponse>& future) {
    return guarded([&] {
        QFuture<HttpResponse> copy = future;
        return copy.takeResult();
    });
}

HttpResponse ApiDispatcher::failure(std::exception_ptr error) {
    return guarded([&]() -> HttpResponse { std::rethrow_exception(std::move(error)); });
}

HttpResponse ApiDispatcher::route(const HttpRequest& request) const {
    if (request.body.size() > kMaxBodyBytes)
        throw ApiError(413, QStringLiteral("Слишком большой запрос: не более 1 МиБ."));
    const Router::Match match = _router.match(request.method, request.path);
    if (!match.route) {
        if (match.pathKnown)
            throw ApiError(405, QStringLiteral("Этот метод не поддерживается для данного адреса."));
        throw ApiError::notFound(QStringLiteral("Адрес не найден."));
    }
    QString userId;
    if (match.route->access == Access::SignedIn) {
        if (request.authorization.isEmpty())
            throw ApiError::unauthorized(QStringLiteral("Требуется вход в аккаунт."));
        const auto caller = _auth.userFor(request.authorization);
        if (!caller)
            throw ApiError::unauthorized(QStringLiteral("Сессия недействительна. Войдите снова."));
        userId = *caller;
    }
    return match.route->handler(RequestContext{request, match.params, userId});
}
