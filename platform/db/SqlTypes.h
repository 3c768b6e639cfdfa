#pragma once
// Values that travel between the Firebird layer and the datasets: result-column metadata,
// fetched rows and statement parameters.
#include "variant/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

enum class TFieldType {
    ftUnknown,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFMTBcd,    // exact decimal (NUMERIC / DECIMAL)
    ftSingle,    // FLOAT
    ftFloat,     // DOUBLE PRECISION
    ftFixedChar, // CHAR(n)
    ftString,    // VARCHAR(n)
    ftBytes,     // CHAR(n) CHARACTER SET OCTETS
    ftVarBytes,  // VARCHAR(n) CHARACTER SET OCTETS
    ftDate,
    ftTime,
    ftTimeStamp,
    ftMemo, // text BLOB
    ftBlob, // binary BLOB
    ftBoolean,
    ftDataSet, // nested detail rows of a client dataset (never a database column)
};

bool IsTextType(TFieldType t);
bool IsBlobType(TFieldType t);
const char* FieldTypeName(TFieldType t);

struct TFieldMeta {
    QString Name;         // column name as the server reports it (the alias)
    QString FieldName;    // underlying column of the relation, empty for expressions
    QString RelationName; // table the column comes from, empty for expressions
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;  // characters for text columns, bytes for binary ones and for the integer
                   // that holds an exact decimal (2, 4 or 8), 0 otherwise
    int Scale = 0; // digits after the point for exact decimals
    bool Nullable = true;
};

using TRow = QVector<Variant>;

// Result of one statement: the columns and every fetched row (empty for non-selects).
struct TSQLResult {
    QVector<TFieldMeta> Fields;
    QVector<TRow> Rows;
    // Rows inserted, updated or deleted by a statement without output columns (one that
    // returns values, as with RETURNING, tells what it hit by its row instead).
    qint64 RowsAffected = 0;
};

struct TParam {
    QString Name;
    Variant Value; // empty or null binds NULL
};

// Statement parameters: by name (case-insensitive) for ":name" markers, in order for "?".
class TParams {
public:
    TParams() = default;
    TParams(std::initializer_list<TParam> list) : items_(list) {}

    int Count() const { return int(items_.size()); }
    TParam& operator[](int i) { return items_[i]; }
    const TParam& operator[](int i) const { return items_[i]; }
    TParam* FindParam(const QString& name);
    const TParam* FindParam(const QString& name) const;
    TParam& ParamByName(const QString& name); // raises for an unknown name
    const TParam& ParamByName(const QString& name) const;
    TParam& Add(const QString& name, const Variant& value = {});
    void Clear() { items_.clear(); }

    // Rebuilds the list from the markers of a statement, keeping values of names that stay.
    void AssignNames(const QStringList& names);

private:
    QList<TParam> items_;
};

// Splits a statement into the text Firebird takes ("?" markers) and the marker names in
// order; quoted strings, quoted identifiers and comments are left alone.
struct TParsedSql {
    QString Text;
    QStringList Names; // one per marker; empty names for "?"
};
TParsedSql ParseSqlParams(const QString& sql);
