#include "json/JsonText.h"

#include "core/Exception.h"
#include "variant/Variant.h"

#include <QUtf8StringView>
#include <cmath>

namespace {

// The kind of a JSON value, as an operator reads it.
QString JsonTypeName(const TJSONValue& value) {
    switch (value.type()) {
    case TJSONValue::value_t::object:
        return QStringLiteral("objeto");
    case TJSONValue::value_t::array:
        return QStringLiteral("lista");
    case TJSONValue::value_t::string:
        return QStringLiteral("texto");
    case TJSONValue::value_t::boolean:
        return QStringLiteral("lógico");
    case TJSONValue::value_t::null:
        return QStringLiteral("nulo");
    case TJSONValue::value_t::binary:
        return QStringLiteral("binário");
    case TJSONValue::value_t::discarded:
        return QStringLiteral("descartado");
    default:
        return QStringLiteral("número");
    }
}

using ErrorHandler = nlohmann::detail::error_handler_t;

// A number kept as its text is a byte string with this subtype; no JSON text yields one
// otherwise.
constexpr std::uint64_t ExactNumberSubtype = 'N';

std::string_view exactText(const TJSONValue& v) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    const size_t start = i;
    const size_t integer = digits();
    if (integer == 0 || (integer > 1 && t[start] == '0'))
        return false;
    if (i < t.size() && t[i] == '.' && (++i, digits() == 0))
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

// Builds the value from the parser's events: keeps every pair of an object, in order, also a
// repeated name, and a number with a fraction or an exponent as its own text.
class DomBuilder {
public:
    explicit DomBuilder(TJSONValue& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(TJSONValue::number_integer_t v) { return add(v); }
    bool number_unsigned(TJSONValue::number_unsigned_t v) { return add(v); }
    bool number_float(TJSONValue::number_float_t, const TJSONValue::string_t& token) {
        // The library hands the token with the process locale's decimal point in it.
        std::string text = token;
        for (char& c : text)
            if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E')
                c = '.';
        return add(JsonExactNumber(QString::fromStdString(text)));
    }
    bool string(TJSONValue::string_t& v) { return add(std::move(v)); }
    bool binary(TJSONValue::binary_t& v) { return add(TJSONValue::binary(std::move(v))); }
    bool start_object(std::size_t) {
        add(TJSONValue::object());
        stack_.push_back(last_);
        return true;
    }
    bool key(TJSONValue::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        add(TJSONValue::array());
        stack_.push_back(last_);
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const TJSONValue::exception&) {
        throw Exception(QStringLiteral("JSON inválido: erro na posição %1").arg(position));
    }

private:
    // Only the innermost open container grows, so the pointers to the open ones stay valid.
    bool add(TJSONValue value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            last_ = &root_;
        } else if (TJSONValue& parent = *stack_.back(); parent.is_array()) {
            parent.push_back(std::move(value));
            last_ = &parent.back();
        } else {
            // The pair list itself: the map's own insertion would drop a repeated name.
            TJSONValue::object_t::Container& pairs = *parent.get_ptr<TJSONValue::object_t*>();
            pairs.emplace_back(std::move(key_), std::move(value));
            last_ = &pairs.back().second;
        }
        return true;
    }

    TJSONValue& root_;
    std::vector<TJSONValue*> stack_;
    TJSONValue* last_ = nullptr;
    std::string key_;
};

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
    case TJSONValue::value_t::binary:
        if (JsonIsExactNumber(v)) {
            out += exactText(v);
            break;
        }
        appendScalar(out, v);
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

TJSONValue JsonExactNumber(const QString& text) {
    const std::string t = text.toStdString();
    if (!isJsonNumber(t))
        throw Exception(QStringLiteral("Não é um número JSON: ") + text);
    return TJSONValue::binary(std::vector<std::uint8_t>(t.begin(), t.end()), ExactNumberSubtype);
}

bool JsonIsExactNumber(const TJSONValue& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == ExactNumberSubtype;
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
        throw Exception(QStringLiteral("JSON inválido: mais de %1 níveis aninhados").arg(MaxDepth));
    TJSONValue root;
    DomBuilder builder(root);
    try {
        TJSONValue::sax_parse(utf8.begin(), utf8.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        throw Exception(QStringLiteral("JSON inválido (erro %1)").arg(e.id));
    }
    return root;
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
    case TJSONValue::value_t::binary:
        if (JsonIsExactNumber(value)) {
            const std::string_view text = exactText(value);
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
        }
        [[fallthrough]];
    default:
        throw Exception(QStringLiteral("Um valor JSON do tipo %1 não tem forma de texto")
                            .arg(JsonTypeName(value)));
    }
}
