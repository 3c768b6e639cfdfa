/*
 * Converts values to a column's type before they are written to the owning dataset's current
 * record, and reads them back through typed accessors. Each SetAs setter goes through SetValue,
 * then Convert, then one convertX helper per type family; the helper either returns a normalized
 * Variant or throws EConvertError with a message naming the value, the type and the field. Readers
 * fetch dataSet_->FieldValue(index_), so index_ must be assigned by the dataset before any read or
 * write. TFields and TFieldDefs look names up without regard to case, and ToPacketField copies a
 * field's metadata into a packet description.
 */
#include "dataset/Field.h"
#include "core/Utf8Text.h"
#include "dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

TField::TField(TDataSet* dataSet, const QString& fieldName, TFieldType dataType, int size,
               TFieldKind kind)
    : dataSet_(dataSet), fieldName_(fieldName), dataType_(dataType), size_(size), kind_(kind) {}

TField::~TField() = default;

TDataSetField::TDataSetField(TDataSet* dataSet, const QString& fieldName)
    : TField(dataSet, fieldName, TFieldType::ftDataSet, 0, TFieldKind::fkDataSet) {}

namespace {

// The Portuguese type word used in refusal messages; a type not listed falls back to its
// FieldTypeName.
QString typeWord(TFieldType t) {
    switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return QStringLiteral("inteiro");
    case TFieldType::ftFMTBcd:
        return QStringLiteral("decimal");
    case TFieldType::ftSingle:
    case TFieldType::ftFloat:
        return QStringLiteral("de ponto flutuante");
    case TFieldType::ftDate:
        return QStringLiteral("de data");
    case TFieldType::ftTime:
        return QStringLiteral("de hora");
    case TFieldType::ftTimeStamp:
        return QStringLiteral("de data e hora");
    case TFieldType::ftBoolean:
        return QStringLiteral("lógico");
    default:
        return QString::fromLatin1(FieldTypeName(t));
    }
}

// The exact whole number a value holds, or nullopt when it has a fraction or is not numeric.
std::optional<qint64> integerOf(const Variant& v) {
    switch (v.Type()) {
    case TVarType::Integer:
        return v.ToInt64();
    case TVarType::Decimal: {
        auto d = v.Get<TDecimal>()->Rescaled(0);
        // A scale-0 result equal to the original means the value was already whole.
        if (d && TDecimal{d->Units, 0} == *v.Get<TDecimal>())
            return d->Units;
        // Otherwise the rescaled units are scaled back for comparison. With 5.00 (units 500, scale
        // 2), Rescaled(0) gives 5 and scaling back gives 500, a match. With 5.50, the round trip
        // cannot give 550 back, so it is refused.
        if (d && d->Rescaled(v.Get<TDecimal>()->Scale) == *v.Get<TDecimal>())
            return d->Units;
        return std::nullopt;
    }
    case TVarType::Float: {
        double x = *v.Get<double>();
        // The bound stays under the qint64 limit (about 9.22e18), so the cast is defined.
        if (std::isfinite(x) && x == std::trunc(x) && std::abs(x) < 9.2e18)
            return qint64(x);
        return std::nullopt;
    }
    case TVarType::Boolean:
        return v.ToBool() ? 1 : 0;
    // Text is tried as a plain integer first. It then falls back to a decimal that must be whole,
    // so "12.0" gives 12 and "12.5" gives nullopt.
    case TVarType::Text: {
        QString t = v.Get<QString>()->trimmed();
        bool ok = false;
        qint64 r = t.toLongLong(&ok);
        if (ok)
            return r;
        if (auto d = TDecimal::Parse(t))
            return integerOf(Variant(*d));
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Tokens match without regard to case. "yyyy" is tested before "yy" so a four-digit year is not
// read as two "yy". Minutes use "nn" because "mm" always means month. With no time, hh, nn and ss
// print 00.
QString applyPattern(const QString& pattern, const QDate& date, const TTime* time) {
    // Tokens: yyyy yy mm dd hh nn ss; anything else is copied.
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        auto starts = [&](const char* tok) {
            return pattern.mid(i, qsizetype(strlen(tok)))
                       .compare(QLatin1String(tok), Qt::CaseInsensitive) == 0;
        };
        // Pads to two digits, so a day of 5 prints as 05.
        auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar('0')); };
        if (starts("yyyy")) {
            out += QString::number(date.year());
            i += 4;
        } else if (starts("yy")) {
            out += two(date.year() % 100);
            i += 2;
        } else if (starts("mm")) {
            out += two(date.month());
            i += 2;
        } else if (starts("dd")) {
            out += two(date.day());
            i += 2;
        } else if (starts("hh")) {
            out += two(time ? time->Hour() : 0);
            i += 2;
        } else if (starts("nn")) {
            out += two(time ? time->Minute() : 0);
            i += 2;
        } else if (starts("ss")) {
            out += two(time ? time->Second() : 0);
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

// Field sizes count characters, as Firebird does; a character outside the basic plane takes two
// UTF-16 code units.
qsizetype CharacterCount(const QString& s) {
    // A surrogate pair counts as one character because only its low half is subtracted.
    return s.size() - std::count_if(s.begin(), s.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// The code-unit offset just past the first `characters` characters of s.
qsizetype CharacterOffset(const QString& s, qsizetype characters) {
    qsizetype i = 0;
    // A surrogate pair is stepped over as one unit, so truncating at the result never splits a
    // pair. The loop stops at the string's end when there are fewer characters than asked for.
    for (; i < s.size() && characters > 0; --characters)
        i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
    return i;
}

// A value as a message shows it: a long text is cut, so a refusal stays short.
QString Shown(const QString& text) {
    constexpr qsizetype Most = 60;
    return text.size() <= Most ? text : text.left(Most) + QStringLiteral("...");
}

// The units an exact decimal column holds: Firebird keeps NUMERIC and DECIMAL in a 16-, 32- or
// 64-bit integer (its size in bytes; 0 for a local field, which holds 64 bits).
bool FitsStorage(qint64 units, int size) {
    // Sizes 2 and 4 bound the units to 16 and 32 bits. Any other size, including 0 and 8, accepts
    // every qint64.
    switch (size) {
    case 2:
        return units >= std::numeric_limits<qint16>::min() &&
               units <= std::numeric_limits<qint16>::max();
    case 4:
        return units >= std::numeric_limits<qint32>::min() &&
               units <= std::numeric_limits<qint32>::max();
    default:
        return true;
    }
}

} // namespace

// A value this field cannot take as its type: the refusal names the value, the type and the
// field.
[[noreturn]] void TField::refuseConversion(const Variant& value) const {
    throw EConvertError(QStringLiteral("'%1' não é um valor %2 válido para o campo '%3'")
                            .arg(Shown(value.ToString()), typeWord(dataType_), fieldName_));
}

[[noreturn]] void TField::refuseOutOfRange(const QString& shown) const {
    throw EConvertError(
        QStringLiteral("%1 está fora do intervalo do campo '%2'").arg(shown, fieldName_));
}

// Null and empty become Null for every type, before any type check.
Variant TField::Convert(const Variant& value) const {
    if (value.IsEmptyOrNull())
        return Variant::Null();
    const bool text = value.Type() == TVarType::Text;
    // Whitespace-only text clears a non-text, non-binary field instead of being refused.
    if (text && value.Get<QString>()->trimmed().isEmpty() && !IsTextType(dataType_) &&
        dataType_ != TFieldType::ftBytes && dataType_ != TFieldType::ftVarBytes &&
        dataType_ != TFieldType::ftBlob)
        return Variant::Null();
    // EConvertError passes through unchanged. Any other Exception raised by a Variant conversion
    // becomes refuseConversion, so callers only ever see EConvertError.
    try {
        switch (dataType_) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftLargeint:
            return convertInteger(value);
        case TFieldType::ftFMTBcd:
            return convertDecimal(value);
        case TFieldType::ftSingle:
        case TFieldType::ftFloat:
            return convertFloat(value);
        case TFieldType::ftFixedChar:
        case TFieldType::ftString:
        case TFieldType::ftMemo:
            return convertText(value);
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            // Text holds one byte per character, as AsString gives it.
            if (text) {
                const auto bytes = BytesOfText(*value.Get<QString>());
                // BytesOfText gives nothing when a character has no single-byte form.
                if (!bytes)
                    refuseConversion(value);
                return Variant(*bytes);
            }
            return Variant(value.ToBytes());
        case TFieldType::ftBlob:
            return Variant(value.ToBytes());
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftTimeStamp:
            return convertTemporal(value);
        case TFieldType::ftBoolean:
            return convertBoolean(value);
        case TFieldType::ftDataSet:
            throw EConvertError(
                QStringLiteral("O campo '%1' contém registros de detalhe, não um valor")
                    .arg(fieldName_));
        case TFieldType::ftUnknown:
            // A field of unknown type stores the value as given.
            return value;
        }
    } catch (const EConvertError&) {
        throw;
    } catch (const Exception&) {
        refuseConversion(value);
    }
    // Reached only for a type value outside every case above; the value is then kept as is.
    return value;
}

Variant TField::convertInteger(const Variant& value) const {
    const auto i = integerOf(value);
    if (!i)
        refuseConversion(value);
    // Each limit is the type's maximum; the minimum is -limit-1. For a smallint that range is
    // -32768 to 32767, so 40000 (or 40000.0) is refused as out of range.
    const qint64 limit = dataType_ == TFieldType::ftSmallint ? 32767
                         : dataType_ == TFieldType::ftInteger
                             ? qint64(std::numeric_limits<qint32>::max())
                             : std::numeric_limits<qint64>::max();
    if (*i > limit || *i < -limit - 1)
        refuseOutOfRange(QString::number(*i));
    return Variant(*i);
}

Variant TField::convertDecimal(const Variant& value) const {
    std::optional<TDecimal> d;
    if (value.Type() == TVarType::Text) {
        // Text is read directly at the field's scale. Each read status gets its own message.
        const TDecimalText read = TDecimalText::Read(*value.Get<QString>(), scale_);
        switch (read.Status) {
        case TDecimalText::Ok:
            d = read.Value;
            break;
        case TDecimalText::NotANumber:
            // refuseConversion never returns, so there is no fallthrough into the next case.
            refuseConversion(value);
        case TDecimalText::TooManyDigits:
            throw EConvertError(
                QStringLiteral("%1 tem algarismos significativos demais para o campo '%2'")
                    .arg(Shown(value.ToString()), fieldName_));
        case TDecimalText::OutOfRange:
            refuseOutOfRange(Shown(value.ToString()));
        }
    } else if (value.Type() == TVarType::Float) {
        if (!std::isfinite(*value.Get<double>()))
            refuseConversion(value);
        d = TDecimal::FromDouble(*value.Get<double>(), scale_);
    } else if (value.IsNumeric() || value.Type() == TVarType::Boolean) {
        // Integers, decimals and booleans go through ToDecimal, then to the field's scale. An
        // empty Rescaled result is reported below as out of range.
        d = value.ToDecimal().Rescaled(scale_);
    } else {
        refuseConversion(value);
    }
    // d is empty when rescaling fails. With size 4 and scale 2, 30000000.00 has units 3000000000,
    // which is past the 32-bit range, so it is refused.
    if (!d || !FitsStorage(d->Units, size_))
        refuseOutOfRange(Shown(value.ToString()));
    return Variant(*d);
}

// Not a number and the infinities have no place in a Firebird column (its own cast refuses
// them), nor has a number past the column's range.
Variant TField::convertFloat(const Variant& value) const {
    if (!(value.IsNumeric() || value.Type() == TVarType::Text || value.Type() == TVarType::Boolean))
        refuseConversion(value);
    const double x = value.ToDouble();
    if (!std::isfinite(x))
        refuseConversion(value);
    // For a single-precision field, a double past the float range turns infinite when narrowed and
    // is refused. The stored value stays a double.
    if (dataType_ == TFieldType::ftSingle && !std::isfinite(float(x)))
        refuseOutOfRange(Shown(value.ToString()));
    return Variant(x);
}

Variant TField::convertText(const Variant& value) const {
    // Bytes are decoded as UTF-8; any other type uses ToString.
    QString s = value.Type() == TVarType::Bytes ? TextFromUtf8(value.ToBytes()) : value.ToString();
    const qsizetype characters = CharacterCount(s);
    // Memo fields and a size of 0 have no limit. Only data fields refuse an overlong text. For
    // size 10 and 12 characters, a data field raises "Valor de 12 caracteres..." while a
    // calculated field keeps the first 10.
    if (dataType_ != TFieldType::ftMemo && size_ > 0 && characters > size_) {
        if (kind_ != TFieldKind::fkData)
            s.truncate(CharacterOffset(s, size_)); // a calculated text holds what fits
        else
            throw EConvertError(QStringLiteral("Valor de %1 caracteres é longo demais para o "
                                               "campo '%2' (no máximo %3)")
                                    .arg(characters)
                                    .arg(fieldName_)
                                    .arg(size_));
    }
    return Variant(s);
}

Variant TField::convertTemporal(const Variant& value) const {
    const TVarType t = value.Type();
    const bool text = t == TVarType::Text;
    switch (dataType_) {
    case TFieldType::ftDate:
        if (!(text || t == TVarType::Date || t == TVarType::TimeStamp))
            refuseConversion(value);
        return Variant(value.ToDate());
    case TFieldType::ftTime:
        if (!(text || t == TVarType::Time || t == TVarType::TimeStamp))
            refuseConversion(value);
        return Variant(value.ToTime());
    default:
        // A timestamp field refuses only a bare time. Any other type is left to ToTimeStamp, and
        // Convert turns a failure there into a refusal.
        if (t == TVarType::Time)
            refuseConversion(value);
        return Variant(value.ToTimeStamp());
    }
}

Variant TField::convertBoolean(const Variant& value) const {
    // Non-text values use ToBool. Trimmed text must be true or false (any case), or 1 or 0, so
    // "yes" is refused.
    if (value.Type() != TVarType::Text)
        return Variant(value.ToBool());
    const QString t = value.Get<QString>()->trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == "1")
        return Variant(true);
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == "0")
        return Variant(false);
    refuseConversion(value);
}

bool TField::IsNull() const {
    return dataSet_->FieldValue(index_).IsEmptyOrNull();
}

Variant TField::Value() const {
    const Variant& v = dataSet_->FieldValue(index_);
    // A value that was never assigned (empty) reads as Null, so callers see a single kind of
    // missing value.
    return v.IsEmpty() ? Variant::Null() : v;
}

QString TField::AsString() const {
    const Variant& v = dataSet_->FieldValue(index_);
    // Stored bytes are decoded as UTF-8 only for blobs and text types. Byte-array fields go
    // through ToString.
    if (v.Type() == TVarType::Bytes && (dataType_ == TFieldType::ftBlob || IsTextType(dataType_)))
        return TextFromUtf8(v.ToBytes());
    return v.ToString();
}

namespace {
// Runs one typed read. Any conversion failure other than EConvertError is reported as
// EConvertError naming the field's text, its name and the type word in `as`.
template <class F> auto reading(const TField& f, const char* as, F&& read) {
    try {
        return read();
    } catch (const EConvertError&) {
        throw;
    } catch (const Exception&) {
        throw EConvertError(QStringLiteral("'%1' do campo '%2' não é um valor %3 válido")
                                .arg(f.AsString(), f.FieldName(), QString::fromUtf8(as)));
    }
}
} // namespace

int TField::AsInteger() const {
    // Reads through AsLargeInt, so a failure carries the "inteiro" message.
    return int(AsLargeInt());
}

qint64 TField::AsLargeInt() const {
    return reading(*this, "inteiro", [&] { return dataSet_->FieldValue(index_).ToInt64(); });
}

double TField::AsFloat() const {
    return reading(*this, "numérico", [&] { return dataSet_->FieldValue(index_).ToDouble(); });
}

TDecimal TField::AsDecimal() const {
    return reading(*this, "decimal", [&] { return dataSet_->FieldValue(index_).ToDecimal(); });
}

bool TField::AsBoolean() const {
    return reading(*this, "lógico", [&] { return dataSet_->FieldValue(index_).ToBool(); });
}

QDate TField::AsDate() const {
    return reading(*this, "de data", [&] { return dataSet_->FieldValue(index_).ToDate(); });
}

TTime TField::AsTime() const {
    return reading(*this, "de hora", [&] { return dataSet_->FieldValue(index_).ToTime(); });
}

TTimeStamp TField::AsDateTime() const {
    return reading(*this, "de data e hora",
                   [&] { return dataSet_->FieldValue(index_).ToTimeStamp(); });
}

QByteArray TField::AsBytes() const {
    // Not wrapped by reading, so an exception from ToBytes passes through unchanged.
    return dataSet_->FieldValue(index_).ToBytes();
}

QString TField::DisplayText() const {
    const Variant& v = dataSet_->FieldValue(index_);
    // DisplayFormat applies only to stored date, time and timestamp values; everything else uses
    // AsString.
    if (DisplayFormat.isEmpty() || v.IsEmptyOrNull())
        return AsString();
    switch (v.Type()) {
    case TVarType::Date:
        return applyPattern(DisplayFormat, v.ToDate(), nullptr);
    case TVarType::Time: {
        TTime t = v.ToTime();
        // A time alone is paired with this fixed date, so date tokens in the pattern print that
        // date's parts.
        return applyPattern(DisplayFormat, QDate(1899, 12, 30), &t);
    }
    case TVarType::TimeStamp: {
        TTimeStamp ts = v.ToTimeStamp();
        return applyPattern(DisplayFormat, ts.Date, &ts.Time);
    }
    default:
        return AsString();
    }
}

void TField::SetValue(const Variant& value) {
    // Convert runs before anything is stored. If it throws, SetFieldValue is never called and the
    // field keeps its old value.
    dataSet_->SetFieldValue(index_, Convert(value));
}

void TField::SetAsString(const QString& value) {
    SetValue(Variant(value));
}
void TField::SetAsInteger(qint64 value) {
    SetValue(Variant(value));
}
void TField::SetAsFloat(double value) {
    SetValue(Variant(value));
}
void TField::SetAsDecimal(const TDecimal& value) {
    SetValue(Variant(value));
}
void TField::SetAsBoolean(bool value) {
    SetValue(Variant(value));
}
void TField::SetAsDate(const QDate& value) {
    // An invalid date clears the field instead of being refused.
    SetValue(value.isValid() ? Variant(value) : Variant::Null());
}
void TField::SetAsTime(const TTime& value) {
    SetValue(Variant(value));
}
void TField::SetAsDateTime(const TTimeStamp& value) {
    SetValue(value.Date.isValid() ? Variant(value) : Variant::Null());
}
void TField::SetAsBytes(const QByteArray& value) {
    SetValue(Variant(value));
}
void TField::Clear() {
    // Writes Null directly, without going through Convert.
    dataSet_->SetFieldValue(index_, Variant::Null());
}

// Linear search in column order. With duplicate names the first one wins; nullptr means no match.
TField* TFields::FindField(const QString& name) const {
    for (TField* f : items_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField& TFields::FieldByName(const QString& name) const {
    if (TField* f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(name));
}

const TFieldDef* TFieldDefs::Find(const QString& name) const {
    int i = IndexOf(name);
    // Points into items_, so a later Add or Clear can invalidate it.
    return i < 0 ? nullptr : &items_[i];
}

int TFieldDefs::IndexOf(const QString& name) const {
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Duplicate names are not checked, and Find keeps returning the earlier one. Scale and InKey keep
// their defaults unless set through the returned reference, which a later Add can invalidate.
TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    items_.append(def);
    return items_.back();
}

TPacketField ToPacketField(const TField& f) {
    TPacketField pf;
    pf.Meta.Name = f.FieldName();
    // Name is the field's own name, while FieldName holds its source column (Origin).
    pf.Meta.FieldName = f.Origin;
    pf.Meta.RelationName = f.RelationName;
    pf.Meta.DataType = f.DataType();
    pf.Meta.Size = f.Size();
    pf.Meta.Scale = f.Scale();
    // Nullable is the inverse of Required.
    pf.Meta.Nullable = !f.Required;
    pf.InKey = f.ProviderFlags.InKey;
    return pf;
}
