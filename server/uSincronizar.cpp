// The record apply: one record JSON written into the session's table with its child rows.
#include "core/Exception.h"
#include "dataset/SQLDataSet.h"
#include "uClasseBase.h"
#include "uConexao.h"
#include "uDSVexaFilial.h"

#include <QMap>

namespace {

// Names from the wire are pasted into statements; only plain identifiers may pass.
void CheckName(const QString& name) {
    if (!name.isEmpty() && !IsPlainIdentifier(name))
        throw Exception(QStringLiteral("Nome inválido: ") + name);
}

// Opens cds on "<select> = :VALORCHAVE" with value as a text parameter, compared by Firebird as
// the quoted value would be; the statement stays prepared from one key to the next.
void OpenByKey(TClientDataSet& cds, const QString& select, const QString& value) {
    cds.Close();
    cds.CommandText = select + QStringLiteral(" = :VALORCHAVE");
    cds.Params.Clear();
    cds.Params.Add(QStringLiteral("VALORCHAVE"), value);
    cds.Open();
}

// Assigns every column pair of a row object: null clears, anything else goes in as its text.
void AssignColumns(TDataSet& ds, const TJSONValue& row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.value().is_object())
            continue;
        TField& field = ds.FieldByName(QString::fromStdString(it.key()));
        if (it.value().is_null())
            field.Clear();
        else
            field.SetAsString(JsonValueText(it.value()));
    }
}

// The text of the first pair whose upper-cased name equals keyName exactly.
std::optional<QString> KeyText(const TJSONValue& row, const QString& keyName) {
    for (auto it = row.begin(); it != row.end(); ++it)
        if (QString::fromStdString(it.key()).toUpper() == keyName)
            return JsonValueText(it.value());
    return std::nullopt;
}

void ApplyOrRaise(TClientDataSet& cds) {
    if (cds.ApplyUpdates(0) > 0)
        throw Exception(QStringLiteral("Falha ao gravar ") + cds.Name);
}

// Sets a generator to the highest value of a key column.
void ResetGenerator(TSQLConnection& connection, const QString& generator, const QString& keyField,
                    const QString& table) {
    TSQLDataSet query;
    query.SQLConnection = &connection;
    query.CommandText = QStringLiteral("Select Coalesce(Max(") + keyField +
                        QStringLiteral("), 0) as qtd from ") + table;
    query.Open();
    const QString qtd = query.FieldByName(QStringLiteral("qtd")).AsString();
    query.Close();
    connection.ExecuteDirect(QStringLiteral("SET GENERATOR ") + generator + QStringLiteral(" TO ") +
                             qtd);
}

} // namespace

void TBase::Sincronizar(const TJSONValue& jsonObj) {
    if (!jsonObj.is_object())
        throw Exception(QStringLiteral("Registro JSON inválido"));
    const QString keyField = KeyField();
    std::optional<QString> keyValue = KeyText(jsonObj, keyField);
    if (!keyValue)
        throw Exception(QStringLiteral("Informe a propriedade chave ") + keyField);
    if (keyValue->trimmed().isEmpty())
        throw Exception(QStringLiteral("Informe o valor da propriedade chave"));

    QMutexLocker applyLock(&TDSVexaFilial::ApplyLock());
    TDSVexaFilial& module = DSVexaFilialInstance();
    TSQLConnection& connection = *ConexaoInstance().GetConnection();
    module.cdsTabela.Close();

    TTransactionDesc TD = NewTransactionDesc(9999);
    TTransactionGuard guard = connection.StartTransaction(TD);
    try {
        CheckName(TableName());
        CheckName(keyField);
        CheckName(GeneratorName());
        OpenByKey(module.cdsTabela,
                  QStringLiteral("Select * From ") + TableName() + QStringLiteral(" Where ") +
                      keyField,
                  *keyValue);
        if (!module.cdsTabela.IsEmpty())
            module.cdsTabela.Edit();
        else
            module.cdsTabela.Append();
        AssignColumns(module.cdsTabela, jsonObj);
        module.cdsTabela.Post();
        ApplyOrRaise(module.cdsTabela);

        for (auto it = jsonObj.begin(); it != jsonObj.end(); ++it)
            if (it.value().is_object())
                SincronizarTabelaFilha(QString::fromStdString(it.key()), *keyValue, it.value());

        if (!GeneratorName().isEmpty())
            ResetGenerator(connection, GeneratorName(), keyField, TableName());
        connection.Commit(TD);
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        try {
            connection.Rollback(TD);
        } catch (const std::exception&) {
            // the guard and the connection's loss handling have ended it already
        }
        module.cdsTabela.Close();
        module.cdsTabelaFilha.Close();
        throw Exception(message);
    }
}

void TBase::SincronizarTabelaFilha(const QString& childTable, const QString& masterValue,
                                   const TJSONValue& childObject) {
    QString fkField, pkField, generator;
    const TJSONValue* data = nullptr;
    for (auto it = childObject.begin(); it != childObject.end(); ++it) {
        const QString name = QString::fromStdString(it.key()).toUpper();
        if (name == QLatin1String("FK_FIELDNAME"))
            fkField = JsonValueText(it.value());
        else if (name == QLatin1String("PK_FIELDNAME"))
            pkField = JsonValueText(it.value());
        else if (name == QLatin1String("GENERATOR"))
            generator = JsonValueText(it.value());
        else if (name == QLatin1String("DATA"))
            data = &it.value();
    }
    if (fkField.isEmpty())
        throw Exception(QStringLiteral("Erro 01: Falha na configuração das tabelas filhas"));
    if (pkField.isEmpty())
        throw Exception(QStringLiteral("Erro 02: Falha na configuração das tabelas filhas"));
    CheckName(childTable);
    CheckName(fkField);
    CheckName(pkField);
    CheckName(generator);
    if (!data || !data->is_array())
        throw Exception(QStringLiteral("Tabela filha ") + childTable +
                        QStringLiteral(" sem a lista DATA"));

    TDSVexaFilial& module = DSVexaFilialInstance();
    TClientDataSet& cds = module.cdsTabelaFilha;
    OpenByKey(cds,
              QStringLiteral("Select * From ") + childTable + QStringLiteral(" where ") + fkField,
              masterValue);

    // Marking pass: which keys exist already and which are new.
    QMap<QString, QString> keys;
    QStringList order;
    for (const TJSONValue& element : *data) {
        if (!element.is_object())
            throw Exception(QStringLiteral("Tabela filha ") + childTable +
                            QStringLiteral(": linha inválida em DATA"));
        const QString key = KeyText(element, pkField).value_or(QString());
        if (key.isEmpty())
            throw Exception(QStringLiteral("Erro 03: Configuração invalida"));
        if (keys.contains(key))
            throw Exception(QStringLiteral("Tabela filha ") + childTable +
                            QStringLiteral(": chave repetida ") + key);
        keys.insert(key, cds.Locate(pkField, Variant(key)) ? QStringLiteral("Alterado")
                                                           : QStringLiteral("Incluido"));
        order << key;
    }

    // Delete pass: child rows of the master that the headquarters no longer has.
    cds.First();
    while (!cds.Eof()) {
        if (keys.contains(cds.FieldByName(pkField).AsString()))
            cds.Next();
        else
            cds.Delete();
    }

    // Writing pass.
    for (int i = 0; i < int(data->size()); ++i) {
        const TJSONValue& element = (*data)[size_t(i)];
        if (cds.Locate(pkField, Variant(order[i])))
            cds.Edit();
        else
            cds.Append();
        AssignColumns(cds, element);
        cds.Post();
        ApplyOrRaise(cds);
    }
    if (cds.ChangeCount() > 0) // deletions alone, when DATA is empty
        ApplyOrRaise(cds);

    if (!generator.isEmpty())
        ResetGenerator(*ConexaoInstance().GetConnection(), generator, pkField, childTable);
}
