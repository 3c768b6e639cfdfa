/*
 * Classifies and names field types, looks up statement parameters by name, and rewrites SQL with
 * ":name" markers into positional "?" text. ParseSqlParams returns that text together with the
 * marker names in order. AssignNames then reshapes a TParams to those names, keeping the values
 * already set for names that remain.
 */
#include "SqlTypes.h"
#include "core/Exception.h"

bool IsTextType(TFieldType t) {
    // ftMemo counts as both a text type and a blob type.
    return t == TFieldType::ftFixedChar || t == TFieldType::ftString || t == TFieldType::ftMemo;
}

bool IsBlobType(TFieldType t) {
    return t == TFieldType::ftMemo || t == TFieldType::ftBlob;
}

const char* FieldTypeName(TFieldType t) {
    switch (t) {
    case TFieldType::ftUnknown:
        return "Unknown";
    case TFieldType::ftSmallint:
        return "Smallint";
    case TFieldType::ftInteger:
        return "Integer";
    case TFieldType::ftLargeint:
        return "Largeint";
    case TFieldType::ftFMTBcd:
        return "FMTBcd";
    case TFieldType::ftSingle:
        return "Single";
    case TFieldType::ftFloat:
        return "Float";
    case TFieldType::ftFixedChar:
        return "FixedChar";
    case TFieldType::ftString:
        return "String";
    case TFieldType::ftBytes:
        return "Bytes";
    case TFieldType::ftVarBytes:
        return "VarBytes";
    case TFieldType::ftDate:
        return "Date";
    case TFieldType::ftTime:
        return "Time";
    case TFieldType::ftTimeStamp:
        return "TimeStamp";
    case TFieldType::ftMemo:
        return "Memo";
    case TFieldType::ftBlob:
        return "Blob";
    case TFieldType::ftBoolean:
        return "Boolean";
    case TFieldType::ftDataSet:
        return "DataSet";
    }
    // Reached only for a value outside the enumerators.
    return "Unknown";
}

TParam* TParams::FindParam(const QString& name) {
    // Linear search; when names repeat, the first match wins.
    for (TParam& p : items_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

const TParam* TParams::FindParam(const QString& name) const {
    // The const overload reuses the non-const search; the cast only lets it call that search and
    // modifies nothing.
    return const_cast<TParams*>(this)->FindParam(name);
}

TParam& TParams::ParamByName(const QString& name) {
    if (TParam* p = FindParam(name))
        return *p;
    throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado").arg(name));
}

const TParam& TParams::ParamByName(const QString& name) const {
    return const_cast<TParams*>(this)->ParamByName(name);
}

// Duplicates are not checked: a second Add of a name stays hidden behind the first in FindParam.
TParam& TParams::Add(const QString& name, const Variant& value) {
    items_.append(TParam{name, value});
    return items_.back();
}

// Builds one entry for each distinct name in order of first appearance, and one for every "?"
// (empty names never merge). With names ["a","b","a"] and old params {a=1, c=3}, the result is
// [a=1, b=empty] and c is dropped. Unnamed entries always start empty.
void TParams::AssignNames(const QStringList& names) {
    QList<TParam> next;
    for (const QString& n : names) {
        bool seen = false;
        for (const TParam& p : next)
            seen = seen || (!n.isEmpty() && p.Name.compare(n, Qt::CaseInsensitive) == 0);
        if (seen)
            continue;
        const TParam* old = n.isEmpty() ? nullptr : FindParam(n);
        next.append(old ? *old : TParam{n, {}});
    }
    items_ = next;
}

// Quoted text and comments are copied unchanged; only markers outside them are rewritten. For
// example, "where a = :id and b = ?" gives Text "where a = ? and b = ?" and Names ["id", ""].
TParsedSql ParseSqlParams(const QString& sql) {
    TParsedSql out;
    out.Text.reserve(sql.size());
    const qsizetype n = sql.size();
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == '_' || c == '$'; };
    for (qsizetype i = 0; i < n;) {
        QChar c = sql[i];
        if (c == '\'' || c == '"') { // literal or quoted identifier; doubled quotes stay inside
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unclosed quote leaves j at n, so the rest of the text is copied and i = n + 1
            // ends the scan.
            out.Text += sql.mid(i, j - i + 1);
            i = j + 1;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            qsizetype j = sql.indexOf('\n', i);
            j = j < 0 ? n : j;
            out.Text += sql.mid(i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            qsizetype j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out.Text += sql.mid(i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && (sql[i + 1].isLetter() || sql[i + 1] == '_')) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            out.Names << sql.mid(i + 1, j - i - 1);
            out.Text += '?';
            i = j;
        } else if (c == '?') {
            out.Names << QString();
            out.Text += '?';
            ++i;
        } else {
            out.Text += c;
            ++i;
        }
    }
    return out;
}
