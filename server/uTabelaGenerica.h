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

private:
    QString FKeyField;
    QString FTableName;
    QString FGeneratorName;
};
