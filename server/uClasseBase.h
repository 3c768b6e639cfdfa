#pragma once
// Base of the remote table class: the three names a session sets, the text helpers and the
// record apply (Sincronizar) that writes one replicated row with its child rows.
#include "json/JsonText.h"

#include <QString>
#include <map>

class TBase {
public:
    virtual ~TBase() = default;

    virtual QString getKeyField() = 0;
    virtual QString getTableName() = 0;
    virtual QString getGeneratorName() = 0;

    QString TableName() { return getTableName(); }
    QString KeyField() { return getKeyField(); }
    QString GeneratorName() { return getGeneratorName(); }

    static QString Substituir(const QString& disso, const QString& paraIsso, const QString& Nisso);
    static QString SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2);

    // Applies one record JSON to the session's table in one transaction; raises on failure
    // after rolling back.
    void Sincronizar(const TJSONValue& jsonObj);

private:
    void SincronizarTabelaFilha(const QString& childTable, const QString& masterValue,
                                const TJSONValue& childObject);
    // Whether the child table's primary key or a unique key is exactly the one column pkField,
    // so a row of that key is the same row under any master; read once per session and table.
    bool KeyIdentifiesRow(const QString& childTable, const QString& pkField);

    std::map<std::pair<QString, QString>, bool> keyIdentifiesRow_; // by (table, column)
};
