#include "json/JsonText.h"

#include "core/Exception.h"
#include "variant/Variant.h"

#include <QHash>
#include <QStringList>
#include <QUtf8StringView>
#include <cmath>
#include <cstring>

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

// The library reads a number with a fraction or an exponent through a double and refuses one
// past the double's range as an overflow, though the number form has no limit. Such a number is
// handed to it as this token instead, and read back as its own text.
constexpr std::string_view NumberStandIn = "0e0";

// The power of ten of a JSON number's first significant digit; nothing for a zero.
std::optional<qint64> decimalOrder(std::string_view t) {
    size_t i = t.starts_with('-') ? 1 : 0;
    qint64 integerDigits = 0, leadingZeros = 0, exponent = 0;
    bool significant = false, fraction = false;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '.') {
            fraction = true;
        } else if (significant || t[i] != '0') {
            significant = true;
            integerDigits += fraction ? 0 : 1;
        } else if (fraction) {
            ++leadingZeros;
        }
    }
    if (!significant)
        return std::nullopt;
    if (i < t.size()) {
        bool negative = false;
        for (++i; i < t.size(); ++i) {
            if (t[i] == '-')
                negative = true;
            else if (t[i] != '+')
                exponent = std::min<qint64>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
        }
        exponent = negative ? -exponent : exponent;
    }
    return (integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1)) + exponent;
}

// Builds the value from the parser's events: keeps every pair of an object, in order, also a
// repeated name, and a number with a fraction or an exponent as its own text.
class DomBuilder {
public:
    // standIns: the text of each number token "0e0" in turn (see NumberStandIn).
    DomBuilder(TJSONValue& root, const std::vector<std::string>& standIns)
        : root_(root), standIns_(standIns) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(TJSONValue::number_integer_t v) { return add(v); }
    bool number_unsigned(TJSONValue::number_unsigned_t v) { return add(v); }
    bool number_float(TJSONValue::number_float_t, const TJSONValue::string_t& token) {
        if (!standIns_.empty() && token == NumberStandIn)
            return add(JsonExactNumber(QString::fromStdString(standIns_.at(nextStandIn_++))));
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
    const std::vector<std::string>& standIns_;
    std::size_t nextStandIn_ = 0;
    std::vector<TJSONValue*> stack_;
    TJSONValue* last_ = nullptr;
    std::string key_;
};

// A string as the library writes it (ensure_ascii off): quote marks, backslashes and control
// characters escaped, the other bytes as they are. UTF-8 that is not valid (only strings built
// in code hold it) is left to the library, which replaces it.
void appendString(QByteArray& out, const std::string& s) {
    if (!QUtf8StringView(s.data(), qsizetype(s.size())).isValidUtf8()) {
        const std::string written = TJSONValue(s).dump(-1, ' ', false, ErrorHandler::replace);
        out.append(written.data(), qsizetype(written.size()));
        return;
    }
    out += '"';
    size_t plain = 0; // start of the bytes not written yet
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + plain, qsizetype(i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escaped, 6);
        }
        }
    }
    out.append(s.data() + plain, qsizetype(s.size() - plain));
    out += '"';
}

void write(QByteArray& out, const TJSONValue& v) {
    switch (v.type()) {
    case TJSONValue::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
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
    case TJSONValue::value_t::string:
        appendString(out, v.get_ref<const std::string&>());
        break;
    case TJSONValue::value_t::number_float:
        out += JsonNumberText(v.get<double>()).toUtf8();
        break;
    case TJSONValue::value_t::binary:
        if (JsonIsExactNumber(v)) {
            const std::string_view text = exactText(v);
            out.append(text.data(), qsizetype(text.size()));
            break;
        }
        [[fallthrough]];
    default: { // integers, true, false, null
        const std::string written = v.dump(-1, ' ', false, ErrorHandler::replace);
        out.append(written.data(), qsizetype(written.size()));
    }
    }
}

// The library reads any depth, but copying, comparing or writing a value recurses once per
// level: a message of a few megabytes of brackets would overflow a thread's stack. No record
// comes near this depth.
constexpr int MaxDepth = 1000;

// What one pass over the text finds outside its strings.
struct TextScan {
    bool TooDeep = false;
    // Number tokens past the double's range, and tokens that read as the stand-in: where each
    // starts and how long it is.
    std::vector<std::pair<qsizetype, qsizetype>> Numbers;
    bool AnyHuge = false;
};

TextScan scan(QByteArrayView text) {
    TextScan r;
    int depth = 0;
    bool inString = false, escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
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
            if (++depth > MaxDepth) {
                r.TooDeep = true;
                return r;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i + 1;
            while (end < text.size() && std::strchr("0123456789+-.eE", text[end]) && text[end])
                ++end;
            const std::string_view token(text.data() + i, size_t(end - i));
            if (isJsonNumber(token)) {
                const bool huge = decimalOrder(token).value_or(0) >= 300;
                if (huge || token == NumberStandIn)
                    r.Numbers.emplace_back(i, end - i);
                r.AnyHuge |= huge;
            }
            i = end - 1;
        }
    }
    return r;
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
    QByteArray out;
    out.reserve(JsonUtf8Size(value)); // one buffer of the message's size
    write(out, value);
    return out;
}

std::string Utf8StdString(QStringView text) {
    // As QString::toUtf8: a surrogate without its other half becomes "?".
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            size += 4;
            ++i;
        } else {
            size += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 1 : 3;
        }
    }
    std::string out(size_t(size), '\0');
    char* p = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            u = QChar::surrogateToUcs4(char16_t(u), text[++i].unicode());
        else if (QChar::isSurrogate(u))
            u = '?';
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        } else {
            *p++ = char(0xF0 | (u >> 18));
            *p++ = char(0x80 | ((u >> 12) & 0x3F));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

QString JsonToString(const TJSONValue& value) {
    return TextFromUtf8(JsonToUtf8(value));
}

TJSONValue JsonParse(QByteArrayView utf8) {
    if (!QUtf8StringView(utf8.data(), utf8.size()).isValidUtf8())
        throw Exception(QStringLiteral("Mensagem recusada: o texto não é UTF-8 válido"));
    const TextScan found = scan(utf8);
    if (found.TooDeep)
        throw Exception(QStringLiteral("JSON inválido: mais de %1 níveis aninhados").arg(MaxDepth));
    // Numbers past the double's range go to the library as the stand-in.
    std::vector<std::string> standIns;
    QByteArray standing;
    if (found.AnyHuge) {
        qsizetype from = 0;
        for (const auto& [start, length] : found.Numbers) {
            standing.append(utf8.sliced(from, start - from));
            standing.append(NumberStandIn.data(), qsizetype(NumberStandIn.size()));
            standIns.emplace_back(utf8.data() + start, size_t(length));
            from = start + length;
        }
        standing.append(utf8.sliced(from));
        utf8 = standing;
    }
    TJSONValue root;
    DomBuilder builder(root, standIns);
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

namespace {

// The UTF-8 bytes of one code unit outside a pair in the written form: Qt writes a lone
// surrogate as "?", the library escapes quote marks, backslashes and control characters.
qint64 unitSize(char16_t u) {
    switch (u) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return u < 0x20 ? 6 : u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u < 0xE000) ? 1 : 3;
    }
}

// A string as the library writes it; UTF-8 that is not valid (only strings built in code hold
// it) is measured by writing it.
qint64 stringSize(const std::string& s) {
    if (!QUtf8StringView(s.data(), qsizetype(s.size())).isValidUtf8())
        return qint64(TJSONValue(s).dump(-1, ' ', false, ErrorHandler::replace).size());
    qint64 size = 2;
    for (unsigned char c : s)
        size += c < 0x80 ? unitSize(c) : 1;
    return size;
}

} // namespace

void TJsonStringSize::Add(QChar c) {
    if (highSurrogate_) {
        highSurrogate_ = false;
        if (c.isLowSurrogate()) {
            size_ += 4; // one character past U+FFFF
            return;
        }
        size_ += 1;
    }
    if (c.isHighSurrogate())
        highSurrogate_ = true;
    else
        size_ += unitSize(c.unicode());
}

qint64 JsonUtf8Size(const TJSONValue& v) {
    switch (v.type()) {
    case TJSONValue::value_t::object: {
        qint64 size = 2 + (v.empty() ? 0 : qint64(v.size()) - 1);
        for (auto it = v.begin(); it != v.end(); ++it)
            size += stringSize(it.key()) + 1 + JsonUtf8Size(it.value());
        return size;
    }
    case TJSONValue::value_t::array: {
        qint64 size = 2 + (v.empty() ? 0 : qint64(v.size()) - 1);
        for (const auto& e : v)
            size += JsonUtf8Size(e);
        return size;
    }
    case TJSONValue::value_t::string:
        return stringSize(v.get_ref<const std::string&>());
    case TJSONValue::value_t::number_float:
        return JsonNumberText(v.get<double>()).size();
    case TJSONValue::value_t::binary:
        if (JsonIsExactNumber(v))
            return qint64(exactText(v).size());
        [[fallthrough]];
    default:
        return qint64(v.dump(-1, ' ', false, ErrorHandler::replace).size());
    }
}

std::optional<std::pair<QString, QString>> JsonRepeatedName(const TJSONValue& object,
                                                            Qt::CaseSensitivity cs) {
    if (!object.is_object())
        return std::nullopt;
    QHash<QString, QString> seen; // the forms compared -> the name as it came
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = TextFromUtf8(it.key());
        const QStringList forms = cs == Qt::CaseSensitive
                                      ? QStringList{name}
                                      : QStringList{name.toUpper(), name.toCaseFolded()};
        for (const QString& form : forms)
            if (const auto first = seen.constFind(form); first != seen.cend())
                return std::pair{name, *first};
        for (const QString& form : forms)
            seen.insert(form, name);
    }
    return std::nullopt;
}
