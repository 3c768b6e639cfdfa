#include "json/JsonText.h"

#include "core/Exception.h"
#include "variant/Variant.h"

#include <QUtf8StringView>
#include <cmath>

namespace {

using ErrorHandler = nlohmann::detail::error_handler_t;

// The library's writer for strings and integers: escapes every control character
// (NUL included) and replaces invalid UTF-8.
void appendScalar(std::string& out, const TJSONValue& v) {
    out += v.dump(-1, ' ', false, ErrorHandler::replace);
}

void write(std::string& out, const TJSONValue& v) {
    switch (v.type()) {
    case TJSONValue::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendScalar(out, TJSONValue(it.key()));
            out += ':';
            write(out, it.value());
        }
        out += '}';
        break;
    }
    case TJSONValue::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ',';
            first = false;
            write(out, e);
        }
        out += ']';
        break;
    }
    case TJSONValue::value_t::number_float:
        out += JsonNumberText(v.get<double>()).toStdString();
        break;
    default:
        appendScalar(out, v);
    }
}

// The library reads any depth, but copying, comparing or writing a value recurses once per
// level: a message of a few megabytes of brackets would overflow a thread's stack. No record
// comes near this depth.
constexpr int MaxDepth = 1000;

bool tooDeep(QByteArrayView text) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

QString JsonNumberText(double value) {
    if (!std::isfinite(value))
        return QStringLiteral("null");
    return FloatToText(value);
}

QByteArray JsonToUtf8(const TJSONValue& value) {
    std::string out;
    write(out, value);
    return QByteArray(out.data(), qsizetype(out.size()));
}

QString JsonToString(const TJSONValue& value) {
    return QString::fromUtf8(JsonToUtf8(value));
}

TJSONValue JsonParse(QByteArrayView utf8) {
    QByteArray repaired;
    if (!QUtf8StringView(utf8.data(), utf8.size()).isValidUtf8()) {
        repaired = QString::fromUtf8(utf8).toUtf8();
        utf8 = repaired;
    }
    if (tooDeep(utf8))
        throw Exception(QStringLiteral("Invalid JSON: nested deeper than %1 levels").arg(MaxDepth));
    try {
        return TJSONValue::parse(utf8.begin(), utf8.end());
    } catch (const nlohmann::json::exception& e) {
        throw Exception(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(e.what()));
    }
}

QString JsonValueText(const TJSONValue& value) {
    switch (value.type()) {
    case TJSONValue::value_t::null:
        return QString();
    case TJSONValue::value_t::string:
        return value.get<QString>();
    case TJSONValue::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case TJSONValue::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case TJSONValue::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case TJSONValue::value_t::number_float:
        return JsonNumberText(value.get<double>());
    default:
        throw Exception(QStringLiteral("A JSON %1 has no value text")
                            .arg(QString::fromLatin1(value.type_name())));
    }
}
