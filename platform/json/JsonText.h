#pragma once
// Record JSON over nlohmann::ordered_json (pairs keep their order): its text form, its number
// form and the text of a value. The library's own writer puts 100.0 and 1e+20 where the record
// JSON has 100 and 1E20, so numbers are written here with FloatToText.
#include "core/Utf8Text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

using TJSONValue = nlohmann::ordered_json;

// The UTF-8 form of a text as QString::toUtf8 gives it, written straight into a string of its
// size (a large text is not copied twice on its way into a JSON value).
std::string Utf8StdString(QStringView text);

// A QString converts to and from a JSON string (UTF-8 inside the library):
// obj["NOME"] = QStringLiteral("São Paulo"); QString s = obj["NOME"].get<QString>();
NLOHMANN_JSON_NAMESPACE_BEGIN
template <> struct adl_serializer<QString> {
    static void to_json(ordered_json& j, const QString& s) { j = Utf8StdString(s); }
    static void from_json(const ordered_json& j, QString& s) {
        s = TextFromUtf8(j.get_ref<const std::string&>());
    }
};
NLOHMANN_JSON_NAMESPACE_END

// The number form: general form, at most 15 significant digits, "." separator (100, 12.5,
// 1E20, 1E-5). Not a number and infinities have no JSON form and are written as null.
QString JsonNumberText(double value);

// A number kept as its own text, written as it stands: an exact decimal with all its digits
// (12345678901234.5678), or a number read with a fraction or an exponent. Raises Exception when
// the text is not a JSON number.
TJSONValue JsonExactNumber(const QString& text);
bool JsonIsExactNumber(const TJSONValue& value);

// Compact JSON text with the record JSON's number form; pair order kept. Text that is not valid
// UTF-8 is written with replacement characters, never refused.
QByteArray JsonToUtf8(const TJSONValue& value);
QString JsonToString(const TJSONValue& value);

// The size in bytes of JsonToUtf8(value), counted without writing it.
qint64 JsonUtf8Size(const TJSONValue& value);

// The size in bytes of a text's JSON string as JsonToUtf8 writes it (quote marks, escapes and
// UTF-8), counted one UTF-16 code unit at a time: so the size of a text made of pieces is known
// before it is built.
class TJsonStringSize {
public:
    void Add(QChar c);
    void Add(QStringView text) {
        for (QChar c : text)
            Add(c);
    }
    qint64 Size() const { return size_ + (highSurrogate_ ? 1 : 0); }

private:
    qint64 size_ = 2;            // the quote marks
    bool highSurrogate_ = false; // the last unit may open a pair
};

// Reads JSON text. Raises Exception for text that is not valid UTF-8 (nothing in it is
// replaced), with the parser's message for text that is not JSON, or nested over 1000 levels.
// An integer that fits 64 bits is read as an integer; a number with a fraction or an exponent,
// or too large for 64 bits, is kept as its own text (JsonExactNumber), never read through a
// double, whatever its size. Every pair of an object is kept in order, also a name that occurs
// again (see JsonRepeatedName).
TJSONValue JsonParse(QByteArrayView utf8);

// The first pair of an object whose name repeats an earlier one's, as (name, earlier name);
// nothing for an object without one. Names compare exactly, or with letter case ignored (the
// name upper-cased or case-folded), as the object's reader compares them.
std::optional<std::pair<QString, QString>>
JsonRepeatedName(const TJSONValue& object, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// The value text: a string's characters, a number's text in the number form (integers in
// decimal digits; a number kept as text, that text), the empty text for null; true and false
// as "true" and "false". An object or an array has no value text: raises Exception.
QString JsonValueText(const TJSONValue& value);
