// The record apply: one record JSON written into the session's table with its child rows.
#include "core/Exception.h"
#include "dataset/SQLDataSet.h"
#include "uClasseBase.h"
#include "uConexao.h"
#include "uDSVexaFilial.h"

#include <QHash>
#include <QMap>

namespace {

// Names from the wire are pasted into statements; only plain identifiers may pass.
void CheckName(const QString& name) {
    if (!name.isEmpty() && !IsPlainIdentifier(name))
        throw Exception(QStringLiteral("Nome inválido: ") + name);
}

QString Literal(const QString& value) {
    return QLatin1Char('\'') + EscapeQuotes(value) + QLatin1Char('\'');
}

// Assigns every column pair of a row object: null clears, anything else goes in as its text
// (for a binary blob, one byte per character).
void AssignColumns(TDataSet& ds, const TJSONValue& row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.value().is_object())
            continue;
        TField& field = ds.FieldByName(QString::fromStdString(it.key()));
        if (it.value().is_null()) {
            field.Clear();
        } else if (field.DataType() == TFieldType::ftBlob) {
            const auto bytes = BytesOfText(JsonValueText(it.value()));
            if (!bytes)
                throw Exception(QStringLiteral("Valor inválido para o campo binário %1: cada "
                                               "caractere deve ser um byte (U+0000 a U+00FF)")
                                    .arg(field.FieldName()));
            field.SetAsBytes(*bytes);
        } else {
            field.SetAsString(JsonValueText(it.value()));
        }
    }
}

// Refuses a row object that names a column twice, in any letter case: the later pair would
// silently win, even over the key.
void RefuseRepeatedNames(const TJSONValue& row, const QString& where) {
    QHash<QString, QString> seen; // upper-cased and case-folded forms -> name as sent
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        for (const QString& form : {name.toUpper(), name.toCaseFolded()}) {
            const auto first = seen.constFind(form);
            if (first != seen.cend())
                throw Exception(QStringLiteral("%1: o par \"%2\" repete o par \"%3\"")
                                    .arg(where, name, *first));
        }
        seen.insert(name.toUpper(), name);
        seen.insert(name.toCaseFolded(), name);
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
    RefuseRepeatedNames(jsonObj, QStringLiteral("Registro JSON"));
    const QString keyField = KeyField();
    std::optional<QString> keyValue = KeyText(jsonObj, keyField);
    if (!keyValue)
        throw Exception(QStringLiteral("Informe a propriedade chave ") + keyField);
    if (keyValue->trimmed().isEmpty())
        throw Exception(QStringLiteral("Informe o valor da propriedade chave"));
    const QString keyCondition =
        QStringLiteral("Where ") + keyField + QStringLiteral(" = ") + Literal(*keyValue);

    QMutexLocker applyLock(&TDSVexaFilial::ApplyLock());
    TDSVexaFilial& module = DSVexaFilialInstance();
    TSQLConnection& connection = *ConexaoInstance().GetConnection();
    module.cdsTabela.Close();
    module.cdsTabela.CommandText =
        QStringLiteral("Select * From ") + TableName() + QLatin1Char(' ') + keyCondition;

    TTransactionDesc TD = NewTransactionDesc(9999);
    TTransactionGuard guard = connection.StartTransaction(TD);
    try {
        CheckName(TableName());
        CheckName(keyField);
        CheckName(GeneratorName());
        module.cdsTabela.Open();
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
    cds.Close();
    cds.CommandText = QStringLiteral("Select * From ") + childTable + QStringLiteral(" where ") +
                      fkField + QStringLiteral(" = ") + Literal(masterValue);
    cds.Open();

    // Marking pass: which keys exist already and which are new.
    QMap<QString, QString> keys;
    QStringList order;
    for (const TJSONValue& element : *data) {
        if (!element.is_object())
            throw Exception(QStringLiteral("Tabela filha ") + childTable +
                            QStringLiteral(": linha inválida em DATA"));
        // A child row carries column pairs only: an object there is no column value.
        for (auto it = element.begin(); it != element.end(); ++it)
            if (it.value().is_object())
                throw Exception(QStringLiteral("Tabela filha %1: o par \"%2\" de uma linha traz "
                                               "um objeto, não o valor de uma coluna")
                                    .arg(childTable, QString::fromStdString(it.key())));
        RefuseRepeatedNames(element, QStringLiteral("Tabela filha ") + childTable);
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
