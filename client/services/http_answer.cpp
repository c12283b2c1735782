/*
 * Turns the raw bytes of an HTTP answer into a JSON object or an exception. The content type picks
 * the encoding, the body is brought to UTF-8, and the JSON reader parses it; the status and the
 * "error" field are weighed last. Until then a failure travels up as an empty optional, and
 * readServiceAnswer turns it into an exception.
 */
#include "services/http_answer.h"

#include "services/api_error.h"
#include "services/json_text.h"

#include <QList>
#include <QStringDecoder>

namespace {

struct MediaType {
    QByteArray type;                   // lower-case, no parameters
    std::optional<QByteArray> charset; // lower-case, unquoted
};

// Splits the header at semicolons: Application/JSON; Charset="UTF-8" gives the type
// application/json and the charset utf-8. When charset is repeated, the last one counts.
MediaType parseContentType(const QByteArray& header) {
    const QList<QByteArray> parts = header.split(';');
    MediaType result{parts.value(0).trimmed().toLower(), std::nullopt};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = param.mid(eq + 1).trimmed();
        // The length check keeps a lone quote mark from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        result.charset = value.toLower();
    }
    return result;
}

std::optional<QStringConverter::Encoding> encodingFor(const QByteArray& charset) {
    // ASCII is read as Latin-1, which contains it, so a byte above 127 decodes instead of failing.
    static const QList<QByteArray> latin1Names{"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
                                               "l1",         "us-ascii",  "ascii"};
    if (latin1Names.contains(charset)) {
        return QStringConverter::Latin1;
    }
    const auto encoding = QStringConverter::encodingForName(charset.constData());
    // System means the encoding of the machine's locale, which would make the same answer read
    // differently from one machine to another.
    if (!encoding || *encoding == QStringConverter::System) {
        return std::nullopt;
    }
    return *encoding;
}

} // namespace

ApiFailure malformedAnswer() {
    return ApiFailure(ApiFailure::Kind::Malformed, QStringLiteral("Некорректный ответ сервера"));
}

std::optional<QString> decodeBodyText(const QByteArray& contentType, const QByteArray& body) {
    const MediaType media = parseContentType(contentType);
    std::optional<QStringConverter::Encoding> encoding;
    if (media.charset) {
        encoding = encodingFor(*media.charset);
    } else if (media.type == "application/json") {
        encoding = QStringConverter::Utf8;
    } else {
        encoding = QStringConverter::Latin1;
    }
    if (!encoding) {
        return std::nullopt;
    }
    // Stateless makes a character cut off at the end of the body an error; otherwise the decoder
    // would hold it back for a next chunk.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    // The decoding runs when the result is turned into a QString, so hasError tells something only
    // after this line.
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QByteArray> utf8Body(const QByteArray& contentType, const QByteArray& body) {
    const MediaType media = parseContentType(contentType);
    // An unknown charset gives an empty optional, which is not equal to Utf8; it falls through to
    // decodeBodyText, which returns none.
    const bool utf8 = media.charset ? encodingFor(*media.charset) == QStringConverter::Utf8
                                    : media.type == "application/json";
    if (utf8)
        return body;
    const std::optional<QString> text = decodeBodyText(contentType, body);
    if (!text)
        return std::nullopt;
    return text->toUtf8();
}

std::optional<nlohmann::ordered_json> decodeJsonObject(const QByteArray& contentType,
                                                       const QByteArray& body) {
    const std::optional<QByteArray> text = utf8Body(contentType, body);
    if (!text) {
        return std::nullopt;
    }
    return json_text::parseObject(std::string_view(text->constData(), size_t(text->size())));
}

nlohmann::ordered_json readServiceAnswer(int status, const QByteArray& contentType,
                                         const QByteArray& body) {
    std::optional<nlohmann::ordered_json> object = decodeJsonObject(contentType, body);
    if (!object) {
        throw malformedAnswer();
    }
    if (status < 400) {
        return std::move(*object);
    }
    // For a status of 400 or more: {"error":"x"} throws ApiException with x, {} or a null error
    // throws it with a general text, and {"error":5} counts as malformed.
    const auto error = object->find("error");
    if (error == object->end() || error->is_null()) {
        throw ApiException(QStringLiteral("Ошибка"));
    }
    if (!error->is_string()) {
        throw malformedAnswer();
    }
    throw ApiException(QString::fromStdString(error->get<std::string>()));
}
