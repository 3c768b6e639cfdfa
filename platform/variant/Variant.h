#pragma once
// Variant: the value of a field or parameter. Empty (never assigned) and null (an SQL NULL)
// are distinct states; typed values keep Firebird's precision (exact decimals, 1/10000 s).
#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>
#include <variant>

// Exact decimal: Units / 10^Scale (Firebird NUMERIC/DECIMAL up to 18 digits). Every operation
// is exact for any Units and Scale, the lowest Units included.
struct TDecimal {
    qint64 Units = 0;
    int Scale = 0;

    static std::optional<TDecimal> Parse(QStringView text); // "-12.50", "3", "1e3" refused
    static std::optional<TDecimal> FromDouble(double value, int scale);
    QString ToString() const; // shortest exact text: 1234.5, 100, -0.05
    double ToDouble() const;
    std::optional<TDecimal>
    Rescaled(int scale) const; // rounds half away from zero; nullopt on overflow
    friend bool operator==(const TDecimal& a, const TDecimal& b);
};

// A number read from text of any length and rounded to a scale, as Firebird reads a number:
// blanks around it, a sign, digits with at most one point ("5.", ".5") and an optional
// exponent ("1E3", "-1.5e-7"). Firebird gathers the digits into a 64-bit integer before it
// rounds, so a number whose significant digits do not fit one (19 or 20 digits, zeros at its
// end aside) is refused, as Firebird refuses it; otherwise the exact value is rounded half away
// from zero, and what does not fit 64 bits at the scale is out of range.
struct TDecimalText {
    enum TStatus { Ok, NotANumber, TooManyDigits, OutOfRange };
    TStatus Status = NotANumber;
    TDecimal Value; // when Ok: the value at the scale asked for

    static TDecimalText Read(QStringView text, int scale);
};

// Time of day in 1/10000 s since midnight, as Firebird stores it.
struct TTime {
    quint32 Fractions = 0;

    static constexpr quint32 PerSecond = 10000;
    static TTime FromHms(int h, int m, int s, int fractions = 0);
    static std::optional<TTime> Parse(QStringView text); // HH:MM[:SS[.ffff]]
    int Hour() const { return int(Fractions / (3600 * PerSecond)); }
    int Minute() const { return int(Fractions / (60 * PerSecond) % 60); }
    int Second() const { return int(Fractions / PerSecond % 60); }
    int Fraction() const { return int(Fractions % PerSecond); }
    QString ToString() const; // HH:MM:SS, with .ffff when the fraction is not zero
    friend bool operator==(TTime a, TTime b) { return a.Fractions == b.Fractions; }
};

struct TTimeStamp {
    QDate Date;
    TTime Time;

    static std::optional<TTimeStamp> Parse(QStringView text); // YYYY-MM-DD[ HH:MM[:SS[.ffff]]]
    static TTimeStamp Now();
    QString ToString() const;  // YYYY-MM-DD HH:MM:SS[.ffff]
    double ToDateTime() const; // days since 1899-12-30 with the time as fraction
    static TTimeStamp FromDateTime(double value);
    friend bool operator==(const TTimeStamp& a, const TTimeStamp& b) {
        return a.Date == b.Date && a.Time == b.Time;
    }
};

std::optional<QDate> ParseDate(QStringView text); // YYYY-MM-DD
QString DateToText(const QDate& d);               // YYYY-MM-DD

// General number form: at most 15 significant digits, "." separator, no trailing zeros,
// exponent form (1E20, 1E-5) for very large or small values: 100, 12.5, 0.1.
QString FloatToText(double value);
// The same form with as many significant digits as reading the text back needs to give the
// same double: 15 or fewer for most values, up to 17 (0.30000000000000004,
// 1.7976931348623157E308).
QString FloatToRoundTripText(double value);

enum class TVarType {
    Empty,
    Null,
    Integer,
    Decimal,
    Float,
    Text,
    Boolean,
    Date,
    Time,
    TimeStamp,
    Bytes
};

class Variant {
public:
    Variant() = default; // empty
    static Variant Null();
    Variant(int v) : v_(qint64(v)) {}
    Variant(qint64 v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(bool v) : v_(v) {}
    Variant(const QString& v) : v_(v) {}
    Variant(const char* v) : v_(QString::fromUtf8(v)) {}
    Variant(TDecimal v) : v_(v) {}
    Variant(QDate v) : v_(v) {}
    Variant(TTime v) : v_(v) {}
    Variant(TTimeStamp v) : v_(v) {}
    Variant(QByteArray v) : v_(std::move(v)) {}

    TVarType Type() const;
    bool IsEmpty() const { return Type() == TVarType::Empty; }
    bool IsNull() const { return Type() == TVarType::Null; }
    bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
    bool IsNumeric() const;

    // Conversions in the fixed text forms; empty and null give "" / 0 / false.
    // The checked forms raise Exception for a value that does not convert.
    QString ToString() const;
    qint64 ToInt64() const;
    int ToInt() const { return int(ToInt64()); }
    double ToDouble() const;
    bool ToBool() const;
    TDecimal ToDecimal() const;
    QDate ToDate() const;
    TTime ToTime() const;
    TTimeStamp ToTimeStamp() const;
    QByteArray ToBytes() const;

    // Raw access for the typed state.
    template <class T> const T* Get() const { return std::get_if<T>(&v_); }

    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

private:
    struct NullTag {
        friend bool operator==(NullTag, NullTag) { return true; }
    };
    using Storage = std::variant<std::monostate, NullTag, qint64, TDecimal, double, QString, bool,
                                 QDate, TTime, TTimeStamp, QByteArray>;
    Storage v_;
};

// Bytes as text, one character (U+0000 to U+00FF) per byte, as a bytes value's ToString gives
// it; nullopt for a text with a character above U+00FF.
std::optional<QByteArray> BytesOfText(const QString& text);

// Doubles every apostrophe, so a value pasted between quote marks stays one string literal.
QString QuotedStr(const QString& value);    // 'O''Brien'
QString EscapeQuotes(const QString& value); // O''Brien
// True for a plain SQL identifier: a letter, then letters, digits, "_" or "$"; at most 31.
bool IsPlainIdentifier(const QString& name);
