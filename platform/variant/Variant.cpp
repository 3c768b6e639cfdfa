/*
 * Implements the value types behind Variant and their text forms. TDecimal holds a 64-bit count of
 * units at a decimal scale; its parsing, rescaling and rounding work on 128-bit magnitudes.
 * TDecimalText reads text with an optional exponent into a given scale and reports a status.
 * TTime, TTimeStamp and the date helpers read and write year-month-day and hour:minute text and
 * convert to a day count held in a double. Variant's To* methods switch on the stored alternative
 * and raise Exception when text or a type cannot convert.
 */
#include "Variant.h"
#include "core/Exception.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
using u128 = unsigned __int128;

// 10^n for 0 <= n <= 38, every power of ten an unsigned 128-bit integer holds.
constexpr u128 pow10(int n) {
    u128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}
constexpr int MaxPow10 = 38;
constexpr u128 Int64Magnitude = u128(1) << 63; // of the lowest 64-bit integer

u128 magnitude(qint64 v) {
    return v < 0 ? u128(0) - u128(v) : u128(v); // modular: no signed negation to overflow
}

// The 64-bit integer of a sign and a magnitude; nullopt when it does not fit.
std::optional<qint64> signedUnits(bool negative, u128 m) {
    // Example: a positive magnitude of 2^63 is refused, because the limit is 2^63 − 1, while a
    // negative one gives the lowest qint64.
    if (m > Int64Magnitude - (negative ? 0 : 1))
        return std::nullopt;
    if (!negative)
        return qint64(m);
    // The lowest value is returned directly, since -qint64(m) cannot be formed for m = 2^63.
    return m == Int64Magnitude ? std::numeric_limits<qint64>::min() : -qint64(m);
}

// m / 10^d rounded half away from zero (a magnitude: away from zero is up).
u128 dividedRounded(u128 m, qint64 d) {
    if (d > MaxPow10) // m < 2^128 < 10^39 / 2
        return 0;
    const u128 p = pow10(int(d));
    // Testing r >= p - r is the same as r >= p/2 without halving p. Example: m = 125, d = 1 gives
    // q = 12 and r = 5; 5 >= 5, so the result is 13.
    const u128 q = m / p, r = m % p;
    return r >= p - r ? q + 1 : q;
}

[[noreturn]] void conversionError(const Variant& v, const char* target) {
    throw Exception(QStringLiteral("Não foi possível converter '%1' para %2")
                        .arg(v.ToString(), QString::fromUtf8(target)));
}

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
} // namespace

// ---- TDecimal

std::optional<TDecimal> TDecimal::Parse(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    int i = 0;
    // Accepts one optional sign, then digits with at most one point. A second point, an exponent
    // or any other character makes the whole text fail.
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        ++i;
    }
    unsigned __int128 units = 0;
    int scale = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        // Every digit counts toward units, leading zeros included, and scale counts the digits
        // after the point, so "1.50" gives units 150 at scale 2.
        units = units * 10 + (c.unicode() - '0');
        ++digits;
        if (point)
            ++scale;
        // Up to 2^63 - 1 units, and 2^63 for a negative value (the lowest BIGINT).
        if (units >
            static_cast<unsigned __int128>(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0))
            return std::nullopt;
    }
    // A sign or a point alone carries no digit and is refused.
    if (digits == 0)
        return std::nullopt;
    // The limit above lets a negative value reach 2^63 units. Negating in __int128 and then
    // narrowing yields the lowest qint64.
    return TDecimal{qint64(negative ? -__int128(units) : __int128(units)), scale};
}

std::optional<TDecimal> TDecimal::FromDouble(double value, int scale) {
    // Rounds the scaled value half away from zero. For example, 1.25 at scale 1 gives 12.5 and
    // then 13 units. NaN, infinite or too large results are refused before the cast.
    double scaled = std::round(value * std::pow(10.0, scale));
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18)
        return std::nullopt;
    return TDecimal{qint64(scaled), scale};
}

QString TDecimal::ToString() const {
    qint64 u = Units;
    int s = Scale;
    // Trailing zeros are dropped first. Units 1500 at scale 3 become 15 at scale 1, which prints
    // as "1.5"; zero at any positive scale ends as "0".
    while (s > 0 && u % 10 == 0) {
        u /= 10;
        --s;
    }
    // magnitude lets the lowest qint64 print as 2^63 without negating it.
    QString digits = QString::number(quint64(magnitude(u)));
    if (s > 0) {
        // Zeros are padded so that at least one digit precedes the point. Units 5 at scale 3
        // become "0005" and then "0.005".
        if (digits.size() <= s)
            digits = QString(s - digits.size() + 1, QLatin1Char('0')) + digits;
        digits.insert(digits.size() - s, QLatin1Char('.'));
    } else if (s < 0 && u != 0) {
        digits += QString(-s, QLatin1Char('0'));
    }
    return u < 0 ? QLatin1Char('-') + digits : digits;
}

double TDecimal::ToDouble() const {
    return ToString().toDouble();
}

std::optional<TDecimal> TDecimal::Rescaled(int scale) const {
    // Zero fits any scale, and an unchanged scale needs no arithmetic.
    if (Units == 0 || scale == Scale)
        return TDecimal{Units, scale};
    const qint64 shift = qint64(scale) - Scale;
    u128 m = magnitude(Units);
    // Raising the scale multiplies, so 15 at scale 1 becomes 1500 at scale 3. Lowering it divides
    // with half-away rounding, so 15 at scale 1 becomes 2 at scale 0, and -15 becomes -2.
    if (shift > 0) {
        if (shift > 18) // |Units| >= 1 and 10^19 is past every 64-bit integer
            return std::nullopt;
        m *= pow10(int(shift));
    } else {
        m = dividedRounded(m, -shift);
    }
    // Multiplying a magnitude of at most 2^63 by at most 10^18 stays within 128 bits. signedUnits
    // then refuses whatever passes the 64-bit range.
    const auto units = signedUnits(Units < 0, m);
    if (!units)
        return std::nullopt;
    return TDecimal{*units, scale};
}

bool operator==(const TDecimal& a, const TDecimal& b) {
    // Compared in their shortest form: no zero at the end of the units.
    auto shortest = [](TDecimal d) {
        // Zero at any scale equals zero at scale 0.
        if (d.Units == 0)
            return TDecimal{0, 0};
        // For example, (150, 2) and (15, 1) both reduce to (15, 1). Scale may go negative: (1200,
        // 0) becomes (12, -2).
        while (d.Units % 10 == 0) {
            d.Units /= 10;
            --d.Scale;
        }
        return d;
    };
    const TDecimal x = shortest(a), y = shortest(b);
    return x.Units == y.Units && x.Scale == y.Scale;
}

TDecimalText TDecimalText::Read(QStringView text, int scale) {
    TDecimalText r;
    text = text.trimmed();
    const qsizetype n = text.size();
    qsizetype i = 0;
    const bool negative = i < n && text[i] == QLatin1Char('-');
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        ++i;
    // The digits from the first significant one on: the first 38 exactly (head), the rest only
    // counted (beyond); they matter only for a value past every column.
    u128 head = 0;
    qint64 headDigits = 0, beyond = 0;
    qint64 significant = 0; // up to the last digit that is not zero
    qint64 fraction = 0;    // digits after the point
    bool any = false, point = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('.') && !point) {
            point = true;
            continue;
        }
        // The first character that is neither a digit nor the first point ends the digits. What
        // follows must be an exponent or the end of the text.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        any = true;
        // fraction counts every digit after the point, leading zeros included. The value is
        // therefore the digits read as one integer times 10^(exponent − fraction).
        fraction += point ? 1 : 0;
        const int digit = c.unicode() - '0';
        if (headDigits == 0 && digit == 0)
            continue; // a leading zero
        if (headDigits < MaxPow10) {
            head = head * 10 + u128(digit);
            ++headDigits;
        } else {
            ++beyond;
        }
        // significant stops at the last nonzero digit, so "1.2300" has 3 significant digits,
        // although its trailing zeros still enter head.
        if (digit != 0)
            significant = headDigits + beyond;
    }
    // Text with no digit at all (empty, a sign alone, a lone point) returns r as constructed,
    // before Status becomes OutOfRange.
    if (!any)
        return r;
    qint64 exponent = 0;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        const bool negativeExponent = i < n && text[i] == QLatin1Char('-');
        if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            ++i;
        const qsizetype first = i;
        for (; i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
            exponent = std::min<qint64>(exponent * 10 + (text[i].unicode() - '0'),
                                        1'000'000'000); // far past any scale: no overflow
        // An 'e' needs at least one digit after its optional sign.
        if (i == first)
            return r;
        exponent = negativeExponent ? -exponent : exponent;
    }
    // Any character left after the number also returns r as constructed.
    if (i != n)
        return r;
    // From here the text is a number. Each early return below reports OutOfRange unless the digit
    // check sets TooManyDigits.
    r.Status = OutOfRange;
    u128 units = 0;
    if (headDigits > 0) {
        // The units at the scale: the head times 10^shift. With digits beyond the head, the
        // head has 38 digits, and keeping it whole is past 64 bits.
        const qint64 shift = beyond - fraction + exponent + scale;
        if (shift >= 0) {
            // More than 20 digits after shifting is past any 64-bit magnitude. At 20 or fewer the
            // product stays within 128 bits, and signedUnits decides the rest.
            if (beyond > 0 || headDigits + shift > 20)
                return r;
            units = head * pow10(int(shift));
        } else {
            const qint64 dropped = -shift; // head digits that go, with every digit beyond
            units = dividedRounded(head, dropped);
        }
    }
    const auto value = signedUnits(negative, units);
    if (!value)
        return r;
    // Firebird gathers the significant digits in a 64-bit integer before it rounds.
    if (significant > 19 ||
        (significant > 0 && !signedUnits(negative, head / pow10(int(headDigits - significant))))) {
        r.Status = TooManyDigits;
        return r;
    }
    r.Status = Ok;
    r.Value = TDecimal{*value, scale};
    return r;
}

// ---- dates and times

TTime TTime::FromHms(int h, int m, int s, int fractions) {
    // Counts fractions of a second since midnight, PerSecond to the second. Ranges are checked by
    // Parse, not here.
    return TTime{quint32(((h * 60 + m) * 60 + s) * PerSecond + fractions)};
}

std::optional<TTime> TTime::Parse(QStringView text) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,4}))?)?$"));
    auto m = re.match(text.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    // A missing seconds group captures empty text, which toInt reads as 0; hours run 0 to 23,
    // given with one or two digits.
    int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
    QString f = m.captured(4);
    if (h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    // The fraction is padded on the right to four digits, so ".5" reads as 5000 and ".05" as 500.
    int frac = f.isEmpty() ? 0 : (f + QString(4 - f.size(), QLatin1Char('0'))).toInt();
    return FromHms(h, mi, s, frac);
}

QString TTime::ToString() const {
    QString t = twoDigits(Hour()) + ':' + twoDigits(Minute()) + ':' + twoDigits(Second());
    // The fraction is written only when nonzero, padded on the left to four digits.
    if (Fraction() != 0)
        t += QStringLiteral(".%1").arg(Fraction(), 4, 10, QLatin1Char('0'));
    return t;
}

std::optional<QDate> ParseDate(QStringView text) {
    // The year takes four digits, the month and day one or two. QDate rejects impossible days such
    // as 2023-02-30.
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    auto m = re.match(text.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return std::nullopt;
    return d;
}

QString DateToText(const QDate& d) {
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(d.month()), twoDigits(d.day()));
}

std::optional<TTimeStamp> TTimeStamp::Parse(QStringView text) {
    text = text.trimmed();
    // A space separates the date from the time, or else a 'T'. Without either, the whole text is a
    // date at midnight.
    qsizetype sep = text.indexOf(QLatin1Char(' '));
    if (sep < 0)
        sep = text.indexOf(QLatin1Char('T'));
    auto d = ParseDate(sep < 0 ? text : text.left(sep));
    if (!d)
        return std::nullopt;
    if (sep < 0)
        return TTimeStamp{*d, TTime{}};
    auto t = TTime::Parse(text.mid(sep + 1));
    if (!t)
        return std::nullopt;
    return TTimeStamp{*d, *t};
}

TTimeStamp TTimeStamp::Now() {
    QDateTime now = QDateTime::currentDateTime();
    QTime t = now.time();
    // Milliseconds times 10 give the same four-digit fraction that Parse reads.
    return TTimeStamp{now.date(), TTime::FromHms(t.hour(), t.minute(), t.second(), t.msec() * 10)};
}

QString TTimeStamp::ToString() const {
    return DateToText(Date) + ' ' + Time.ToString();
}

double TTimeStamp::ToDateTime() const {
    // Days count from 1899-12-30 and the time becomes a fraction of a day, so 1900-01-01 12:00
    // gives 2.5.
    static const QDate base(1899, 12, 30);
    return double(base.daysTo(Date)) + double(Time.Fractions) / (86400.0 * TTime::PerSecond);
}

TTimeStamp TTimeStamp::FromDateTime(double value) {
    static const QDate base(1899, 12, 30);
    double days = std::floor(value);
    // floor keeps the fraction non-negative for values before the base day, so -0.25 is day -1 at
    // 18:00.
    quint32 frac = quint32(std::llround((value - days) * 86400.0 * TTime::PerSecond));
    // Rounding can reach a whole day; the time then becomes 00:00 of the next day.
    if (frac >= 86400u * TTime::PerSecond) {
        frac -= 86400u * TTime::PerSecond;
        days += 1;
    }
    return TTimeStamp{base.addDays(qint64(days)), TTime{frac}};
}

// ---- number text

namespace {
// General form of a finite or infinite value; with exponentForm false, very small and very
// large values stay in fixed form too (for conversions that do not read exponents).
QString generalText(double value, bool exponentForm, int precision = 14) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");
    // 15 significant digits by default. Not printf: QCoreApplication takes the numeric locale
    // from the environment, and under pt_BR printf writes "1,00000000000000e+02".
    QString s = QString::number(value, 'e', precision);
    qsizetype e = s.indexOf('e');
    int exponent = s.mid(e + 1).toInt();
    QString mantissa = s.left(e);
    bool negative = mantissa.startsWith('-');
    if (negative)
        mantissa.remove(0, 1);
    // Keeps the mantissa's digits without sign or point and drops trailing zeros. 150 with 14
    // decimals prints as 1.50000000000000e+02 and leaves "15" with exponent 2.
    QString digits = mantissa.remove('.');
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    QString out;
    if (exponentForm &&
        (exponent >= 15 || exponent < -4)) { // fixed from 0.0001 to 15 integer digits
        out = digits.left(1);
        if (digits.size() > 1)
            out += '.' + digits.mid(1);
        out += 'E' + (exponent < 0 ? QStringLiteral("-") : QString()) +
               QString::number(std::abs(exponent));
    } else if (exponent >= 0) {
        // Example: "15" with exponent 2 gives "150", and with exponent 0 gives "1.5".
        if (digits.size() <= exponent + 1)
            out = digits + QString(exponent + 1 - digits.size(), '0');
        else
            out = digits.left(exponent + 1) + '.' + digits.mid(exponent + 1);
    } else {
        // A negative exponent puts zeros after "0.", so "15" at exponent -3 gives "0.0015".
        out = QStringLiteral("0.") + QString(-exponent - 1, '0') + digits;
    }
    return negative ? '-' + out : out;
}
} // namespace

QString FloatToText(double value) {
    return generalText(value, true);
}

QString FloatToRoundTripText(double value) {
    // QLocale::FloatingPointShortest asks Qt for the fewest digits that read back to the same
    // double.
    return generalText(value, true, QLocale::FloatingPointShortest);
}

// ---- Variant

Variant Variant::Null() {
    Variant v;
    v.v_ = NullTag{};
    return v;
}

TVarType Variant::Type() const {
    // The cast relies on TVarType listing its types in the order of v_'s alternatives.
    return TVarType(v_.index());
}

bool Variant::IsNumeric() const {
    auto t = Type();
    return t == TVarType::Integer || t == TVarType::Decimal || t == TVarType::Float;
}

QString Variant::ToString() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return {};
    case TVarType::Integer:
        return QString::number(std::get<qint64>(v_));
    case TVarType::Decimal:
        return std::get<TDecimal>(v_).ToString();
    case TVarType::Float:
        return FloatToText(std::get<double>(v_));
    case TVarType::Text:
        return std::get<QString>(v_);
    case TVarType::Boolean:
        return std::get<bool>(v_) ? QStringLiteral("True") : QStringLiteral("False");
    case TVarType::Date:
        return DateToText(std::get<QDate>(v_));
    case TVarType::Time:
        return std::get<TTime>(v_).ToString();
    case TVarType::TimeStamp:
        return std::get<TTimeStamp>(v_).ToString();
    case TVarType::Bytes:
        // Each byte becomes one character, the reverse of BytesOfText.
        return QString::fromLatin1(std::get<QByteArray>(v_));
    }
    return {};
}

qint64 Variant::ToInt64() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return 0;
    case TVarType::Integer:
        return std::get<qint64>(v_);
    case TVarType::Decimal: {
        // Rounds half away from zero; a decimal whose whole value does not fit in 64 bits gives 0
        // rather than an error.
        auto d = std::get<TDecimal>(v_).Rescaled(0);
        return d ? d->Units : 0;
    }
    case TVarType::Float:
        return qint64(std::llround(std::get<double>(v_)));
    case TVarType::Boolean:
        return std::get<bool>(v_) ? 1 : 0;
    case TVarType::Text: {
        bool ok = false;
        QString t = std::get<QString>(v_).trimmed();
        // toLongLong reads whole numbers only, so "1.5" raises the conversion error.
        qint64 r = t.toLongLong(&ok);
        if (!ok)
            conversionError(*this, "inteiro");
        return r;
    }
    default:
        conversionError(*this, "inteiro");
    }
}

double Variant::ToDouble() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return 0;
    case TVarType::Integer:
        return double(std::get<qint64>(v_));
    case TVarType::Decimal:
        return std::get<TDecimal>(v_).ToDouble();
    case TVarType::Float:
        return std::get<double>(v_);
    case TVarType::Boolean:
        return std::get<bool>(v_) ? 1 : 0;
    case TVarType::Text: {
        bool ok = false;
        double r = std::get<QString>(v_).trimmed().toDouble(&ok);
        if (!ok)
            conversionError(*this, "número");
        return r;
    }
    case TVarType::Date:
    case TVarType::Time:
    case TVarType::TimeStamp:
        // Dates and times go through ToTimeStamp's day count. A time alone sits on the base day,
        // so 06:00 gives 0.25.
        return ToTimeStamp().ToDateTime();
    default:
        conversionError(*this, "número");
    }
}

bool Variant::ToBool() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return false;
    case TVarType::Boolean:
        return std::get<bool>(v_);
    case TVarType::Text: {
        QString t = std::get<QString>(v_).trimmed();
        // Accepts "true" and "false" in any case. Other text is read as a number, so "0" is false,
        // "2" is true, and other words raise the conversion error.
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        return ToDouble() != 0;
    }
    default:
        return ToDouble() != 0;
    }
}

TDecimal Variant::ToDecimal() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return {};
    case TVarType::Integer:
        return TDecimal{std::get<qint64>(v_), 0};
    case TVarType::Decimal:
        return std::get<TDecimal>(v_);
    case TVarType::Float: {
        // Uses fixed form because Parse reads no exponent. 1e-5 becomes "0.00001", which is 1 unit
        // at scale 5; a magnitude past 64-bit units fails to parse and raises the error.
        auto d = TDecimal::Parse(generalText(std::get<double>(v_), false));
        if (!d)
            conversionError(*this, "decimal");
        return *d;
    }
    case TVarType::Text: {
        auto d = TDecimal::Parse(std::get<QString>(v_));
        if (!d)
            conversionError(*this, "decimal");
        return *d;
    }
    case TVarType::Boolean:
        return TDecimal{std::get<bool>(v_) ? 1 : 0, 0};
    default:
        conversionError(*this, "decimal");
    }
}

QDate Variant::ToDate() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return {};
    case TVarType::Date:
        return std::get<QDate>(v_);
    case TVarType::TimeStamp:
        return std::get<TTimeStamp>(v_).Date;
    case TVarType::Text: {
        // The text may carry a time as well; only its date is kept.
        auto ts = TTimeStamp::Parse(std::get<QString>(v_));
        if (!ts)
            conversionError(*this, "data");
        return ts->Date;
    }
    case TVarType::Integer:
    case TVarType::Float:
    case TVarType::Decimal:
        // Numbers are day counts from the base day, and the fraction of a day is dropped.
        return TTimeStamp::FromDateTime(ToDouble()).Date;
    default:
        conversionError(*this, "data");
    }
}

TTime Variant::ToTime() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
    // A date carries no time part, so it reads as midnight.
    case TVarType::Date:
        return {};
    case TVarType::Time:
        return std::get<TTime>(v_);
    case TVarType::TimeStamp:
        return std::get<TTimeStamp>(v_).Time;
    case TVarType::Text: {
        QString t = std::get<QString>(v_);
        // A time alone is tried first, then the time part of a full timestamp.
        if (auto time = TTime::Parse(t))
            return *time;
        if (auto ts = TTimeStamp::Parse(t))
            return ts->Time;
        conversionError(*this, "hora");
    }
    case TVarType::Float:
    case TVarType::Decimal:
        return TTimeStamp::FromDateTime(ToDouble()).Time;
    default:
        conversionError(*this, "hora");
    }
}

TTimeStamp Variant::ToTimeStamp() const {
    switch (Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return {};
    case TVarType::Date:
        return TTimeStamp{std::get<QDate>(v_), TTime{}};
    case TVarType::Time:
        // A lone time is placed on the base day, which is day 0 of the day count.
        return TTimeStamp{QDate(1899, 12, 30), std::get<TTime>(v_)};
    case TVarType::TimeStamp:
        return std::get<TTimeStamp>(v_);
    case TVarType::Text: {
        auto ts = TTimeStamp::Parse(std::get<QString>(v_));
        if (!ts)
            conversionError(*this, "data e hora");
        return *ts;
    }
    case TVarType::Integer:
    case TVarType::Float:
    case TVarType::Decimal:
        return TTimeStamp::FromDateTime(ToDouble());
    default:
        conversionError(*this, "data e hora");
    }
}

QByteArray Variant::ToBytes() const {
    // Bytes are returned as they are and text is encoded as UTF-8. Any other type goes through its
    // text form.
    if (auto b = std::get_if<QByteArray>(&v_))
        return *b;
    if (auto s = std::get_if<QString>(&v_))
        return s->toUtf8();
    return ToString().toUtf8();
}

bool operator==(const Variant& a, const Variant& b) {
    // Numbers of different types compare by value: as doubles when a float is involved, otherwise
    // as decimals. Integer 15 therefore equals Decimal (150, 1).
    if (a.IsNumeric() && b.IsNumeric() && a.Type() != b.Type()) {
        if (a.Type() == TVarType::Float || b.Type() == TVarType::Float)
            return a.ToDouble() == b.ToDouble();
        return a.ToDecimal() == b.ToDecimal();
    }
    // Otherwise both the alternative and its value must match, so Integer 15 never equals the text
    // "15".
    return a.v_ == b.v_;
}

QString EscapeQuotes(const QString& value) {
    QString r = value;
    r.replace(QLatin1Char('\''), QLatin1String("''"));
    return r;
}

std::optional<QByteArray> BytesOfText(const QString& text) {
    // A character past U+00FF has no Latin-1 byte, so the text is refused rather than converted
    // lossily by toLatin1.
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; }))
        return std::nullopt;
    return text.toLatin1();
}

QString QuotedStr(const QString& value) {
    return QLatin1Char('\'') + EscapeQuotes(value) + QLatin1Char('\'');
}

bool IsPlainIdentifier(const QString& name) {
    // A plain identifier has 1 to 31 characters: an ASCII letter first, then ASCII letters,
    // digits, '_' or '$'.
    if (name.isEmpty() || name.size() > 31)
        return false;
    auto ascii = [](QChar c) { return c.unicode() < 128; };
    if (!ascii(name[0]) || !name[0].isLetter())
        return false;
    for (QChar c : name)
        if (!ascii(c) || !(c.isLetterOrNumber() || c == '_' || c == '$'))
            return false;
    return true;
}
