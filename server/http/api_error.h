/*
 * Carries a refusal's status and client-facing text from wherever it is thrown to the dispatcher,
 * with a named factory for each common status.
 */
#pragma once

#include <QString>
#include <stdexcept>

// A refusal of a request: becomes a 4xx answer with {"error": message}.
class ApiError : public std::runtime_error {
public:
    // The text is kept twice: as UTF-8 in the base class for what(), and as a QString for the
    // answer.
    ApiError(int status, const QString& message)
        : std::runtime_error(message.toStdString()), _status(status), _message(message) {}

    int status() const { return _status; }
    const QString& message() const { return _message; }

    static ApiError badRequest(const QString& m) { return {400, m}; }
    static ApiError unauthorized(const QString& m) { return {401, m}; }
    static ApiError forbidden(const QString& m) { return {403, m}; }
    static ApiError notFound(const QString& m) { return {404, m}; }
    static ApiError conflict(const QString& m) { return {409, m}; }

private:
    int _status;
    QString _message;
};
