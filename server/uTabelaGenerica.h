#pragma once
// The remote table class: one instance per client session keeps the table, key field and
// generator names that the session set.
#include "uClasseBase.h"

class TTabelaGenerica : public TBase {
public:
    QString getKeyField() override { return FKeyField; }
    QString getTableName() override { return FTableName; }
    QString getGeneratorName() override { return FGeneratorName; }

    void setKeyField(const QString& Value) { FKeyField = Value; }
    void setTableName(const QString& Value) { FTableName = Value; }
    void setGeneratorName(const QString& Value) { FGeneratorName = Value; }
    QString EChoString(const QString& pString) { return pString; }

    // The text helpers as remote methods (they do not depend on the instance).
    QString SubstituirRemoto(QString disso, QString paraIsso, QString Nisso) {
        return Substituir(disso, paraIsso, Nisso);
    }
    QString SubstituirCaracteresRemoto(QString S, QString C1, QString C2) {
        return SubstituirCaracteres(S, C1, C2);
    }

private:
    QString FKeyField;
    QString FTableName;
    QString FGeneratorName;
};
