#pragma once
// Fields of a dataset: typed access to one column of the current record, and the field
// definitions a dataset builds its fields from.
#include "core/Exception.h"
#include "dataset/DataPacket.h"
#include "db/SqlTypes.h"

#include <QList>
#include <QString>
#include <memory>

class TDataSet;
class TClientDataSet;

enum class TFieldKind { fkData, fkCalculated, fkDataSet };

// A value that does not fit a field's type ("abc" for an integer field, a bad date).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class TField {
public:
    TField(TDataSet* dataSet, const QString& fieldName, TFieldType dataType, int size,
           TFieldKind kind);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    const QString& FieldName() const { return fieldName_; }
    TFieldType DataType() const { return dataType_; }
    TFieldKind FieldKind() const { return kind_; }
    int Size() const { return size_; } // characters for text; bytes for binary and decimals
    int Scale() const { return scale_; }
    int Index() const { return index_; } // position in the dataset's field list
    bool IsBlob() const { return IsBlobType(dataType_); }
    bool Calculated() const { return kind_ == TFieldKind::fkCalculated; }

    bool Required = false; // a post with the field null is refused
    bool ReadOnly = false;
    TProviderFlags ProviderFlags;
    // Where the column comes from in the database (empty for expressions and local fields).
    QString Origin;       // column name in its table
    QString RelationName; // table

    // Presentation, for grids and edits.
    QString DisplayLabel; // falls back to the field name
    int DisplayWidth = 0; // characters, 0 for the size
    bool Visible = true;
    QString DisplayFormat; // date/time pattern: dd mm yyyy hh nn ss (e.g. "dd/mm/yyyy", "hh:nn")

    // Reading: a null (or never assigned) field reads as "", 0, 0.0, false or an invalid date.
    bool IsNull() const;
    Variant Value() const; // null when no value
    Variant AsVariant() const { return Value(); }
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    TDecimal AsDecimal() const;
    bool AsBoolean() const;
    QDate AsDate() const;
    TTime AsTime() const;
    TTimeStamp AsDateTime() const;
    QByteArray AsBytes() const;
    QString DisplayText() const;

    // Writing, only while the dataset edits or inserts (or computes calculated fields).
    // Each value is converted to the field's type; a value that does not convert raises
    // EConvertError and leaves the field as it was. Text for a non-text field uses the fixed
    // forms: "." decimals, YYYY-MM-DD, HH:MM:SS[.ffff], YYYY-MM-DD HH:MM:SS[.ffff]; an empty
    // text clears such a field. A CHAR/VARCHAR OCTETS field takes text as AsString gives it,
    // one character (U+0000 to U+00FF) per byte; a binary blob takes text as UTF-8.
    void SetValue(const Variant& value);
    void SetAsVariant(const Variant& value) { SetValue(value); }
    void SetAsString(const QString& value);
    void SetAsInteger(qint64 value);
    void SetAsLargeInt(qint64 value) { SetAsInteger(value); }
    void SetAsFloat(double value);
    void SetAsDecimal(const TDecimal& value);
    void SetAsBoolean(bool value);
    void SetAsDate(const QDate& value);
    void SetAsTime(const TTime& value);
    void SetAsDateTime(const TTimeStamp& value);
    void SetAsBytes(const QByteArray& value);
    void Clear(); // sets null

    // The value converted to this field's type without storing it (raises EConvertError).
    Variant Convert(const Variant& value) const;

private:
    // Convert, one family of types each (the value is neither null nor empty).
    Variant convertInteger(const Variant& value) const;
    Variant convertDecimal(const Variant& value) const;
    Variant convertFloat(const Variant& value) const;
    Variant convertText(const Variant& value) const;
    Variant convertTemporal(const Variant& value) const;
    Variant convertBoolean(const Variant& value) const;
    [[noreturn]] void refuseConversion(const Variant& value) const;
    [[noreturn]] void refuseOutOfRange(const QString& shown) const;

    friend class TDataSet;
    friend class TClientDataSet;
    TDataSet* dataSet_;
    QString fieldName_;
    TFieldType dataType_;
    int size_;
    int scale_ = 0;
    TFieldKind kind_;
    int index_ = -1;
    bool persistent_ = false; // declared before opening; survives Close
};

// The packet description of a field: its column metadata and key flag.
TPacketField ToPacketField(const TField& f);

// Field holding the detail rows of the current master record; a client dataset whose
// DataSetField is this one shows them.
class TDataSetField : public TField {
public:
    TDataSetField(TDataSet* dataSet, const QString& fieldName);
    TClientDataSet* NestedDataSet() const { return nested_; }

private:
    friend class TDataSet;
    friend class TClientDataSet;
    TClientDataSet* nested_ = nullptr;
    TDataPacketPtr template_; // the detail's columns, shown for a master without rows
};

// The fields of a dataset, in column order. Names match without regard to case.
class TFields {
public:
    int Count() const { return int(items_.size()); }
    TField* operator[](int i) const { return items_[i]; }
    TField* Fields(int i) const { return items_[i]; }
    TField* FindField(const QString& name) const;
    TField& FieldByName(const QString& name) const; // raises EDatabaseError when missing
    QList<TField*>::const_iterator begin() const { return items_.begin(); }
    QList<TField*>::const_iterator end() const { return items_.end(); }

private:
    friend class TDataSet;
    QList<TField*> items_; // owned by the dataset
};

struct TFieldDef {
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
    int Scale = 0;
    bool Required = false;
    bool InKey = false;
};

// Field definitions: what a dataset's fields are built from when it opens. Filled by the
// dataset from its result; filled by the caller before CreateDataSet for a local table.
class TFieldDefs {
public:
    int Count() const { return int(items_.size()); }
    const TFieldDef& operator[](int i) const { return items_[i]; }
    TFieldDef& operator[](int i) { return items_[i]; }
    const TFieldDef* Find(const QString& name) const;
    int IndexOf(const QString& name) const;
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    void Clear() { items_.clear(); }
    QList<TFieldDef>::const_iterator begin() const { return items_.begin(); }
    QList<TFieldDef>::const_iterator end() const { return items_.end(); }

private:
    QList<TFieldDef> items_;
};
