#pragma once

#include <QString>
#include <exception>

// A refused request: status >= 400 with a JSON object body. `message` is the
// service's "error" text or "Ошибка".
class ApiException : public std::exception {
public:
    explicit ApiException(QString message)
        : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// Any other failure of a request: time-out, transport failure, malformed answer.
// `description` is a human-readable Russian text shown to the user unchanged.
class ApiFailure : public std::exception {
public:
    enum class Kind { Timeout, Transport, Malformed };
    ApiFailure(Kind kind, QString description)
        : _kind(kind), _description(std::move(description)), _utf8(_description.toUtf8()) {}
    Kind kind() const { return _kind; }
    const QString& description() const { return _description; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    Kind _kind;
    QString _description;
    QByteArray _utf8;
};

// The text a screen shows for any failure: ApiException's message, otherwise the
// failure's description. Call from inside a catch block.
QString describeFailure(std::exception_ptr error);
