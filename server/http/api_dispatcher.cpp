/*
 * Turns a request into a response without letting a standard exception out to the server.
 * dispatch() runs route() inside guarded(), which maps what is thrown to a status and a JSON
 * message. Work that finishes later comes back through settle() or failure(), which use the same
 * guarded(), so a late failure reads like an immediate one.
 */
#include "http/api_dispatcher.h"

#include "http/api_error.h"
#include "http/request_log.h"
#include "storage/storage_error.h"

#include <atomic>

namespace {

// A full or read-only disk fails every write until someone acts: said once in the log,
// and to each client in words of what is wrong.
HttpResponse storageRefusal(const StorageError& e) {
    static std::atomic<bool> fullLogged = false;
    static std::atomic<bool> readOnlyLogged = false;
    const bool full = e.kind() == StorageError::Kind::DiskFull;
    // exchange() returns the old value, so only the first caller writes the note, even when
    // several threads fail at once. Each kind has its own flag, and neither is reset while the
    // process runs.
    if (!(full ? fullLogged : readOnlyLogged).exchange(true)) {
        RequestLog::note(QByteArray("storage: ") +
                         (full ? "the disk is full; writes are refused with 507"
                               : "the database is read-only; writes are refused with 503") +
                         " (said once): " + e.what());
    }
    return full ? HttpResponse::error(
                      507, QStringLiteral("На диске сервера закончилось место: изменение не "
                                          "сохранено. Попробуйте позже."))
                : HttpResponse::error(
                      503, QStringLiteral("База данных сервера доступна только для чтения: "
                                          "изменение не сохранено. Попробуйте позже."));
}

} // namespace

// The order of the handlers matters: ApiError is itself a std::exception, so catching the general
// type first would turn each 4xx refusal into a 500.
template <class Work> HttpResponse ApiDispatcher::guarded(Work&& work) {
    try {
        return work();
    } catch (const ApiError& e) {
        return HttpResponse::error(e.status(), e.message());
    } catch (const StorageError& e) {
        if (e.kind() != StorageError::Kind::Other)
            return storageRefusal(e);
        RequestLog::note(QByteArray("internal error: ") + e.what());
        return HttpResponse::error(500, QStringLiteral("Внутренняя ошибка сервера."));
    } catch (const std::exception& e) {
        // A fault of ours (the database, memory), never of the input: say so plainly.
        RequestLog::note(QByteArray("internal error: ") + e.what());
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
        // takeResult() is not const, hence the copy, which shares the same result. It moves the
        // result out, so a future can be settled only once, and it rethrows an exception stored by
        // the work.
        QFuture<HttpResponse> copy = future;
        return copy.takeResult();
    });
}

HttpResponse ApiDispatcher::failure(std::exception_ptr error) {
    // Rethrowing gives the exception its real type back, so guarded() can choose among its
    // handlers. The pointer must not be null.
    return guarded([&]() -> HttpResponse { std::rethrow_exception(std::move(error)); });
}

HttpResponse ApiDispatcher::route(const HttpRequest& request) const {
    // Checked before routing and sign-in. A body of exactly 1048576 bytes passes; one byte more
    // gets 413.
    if (request.body.size() > kMaxBodyBytes)
        throw ApiError(413, QStringLiteral("Слишком большой запрос: не более 1 МиБ."));
    const Router::Match match = _router.match(request.method, request.path);
    if (!match.route) {
        // A path that exists under another method gets 405; an unknown path gets 404.
        if (match.pathKnown)
            throw ApiError(405, QStringLiteral("Этот метод не поддерживается для данного адреса."));
        throw ApiError::notFound(QStringLiteral("Адрес не найден."));
    }
    QString userId;
    // On routes that need no sign-in the Authorization header is not looked at, and the handler
    // receives an empty userId.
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
