// The record apply: one record JSON written into the session's table with its child rows.
#include "core/Exception.h"
#include "dataset/SQLDataSet.h"
#include "uClasseBase.h"
#include "uConexao.h"
#include "uDSVexaFilial.h"
#include "uSincronizarSeam.h"

#include <QMap>
#include <QScopeGuard>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

std::function<void(const QString&, const QString&)> SincronizarBeforeGeneratorSet;

namespace {

// Names from the wire are pasted into statements; only plain identifiers may pass.
void CheckName(const QString& name) {
    if (!name.isEmpty() && !IsPlainIdentifier(name))
        throw Exception(QStringLiteral("Nome inválido: ") + name);
}

QString Literal(const QString& value) {
    return QLatin1Char('\'') + EscapeQuotes(value) + QLatin1Char('\'');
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

// A generator reset of an apply: the generator and the key column and table it follows.
struct GeneratorReset {
    QString Generator, KeyField, Table;
};

// Sets a generator to the highest value of a key column.
void ResetGenerator(TSQLConnection& connection, const GeneratorReset& r) {
    TSQLDataSet query;
    query.SQLConnection = &connection;
    query.CommandText = QStringLiteral("Select Coalesce(Max(") + r.KeyField +
                        QStringLiteral("), 0) as qtd from ") + r.Table;
    query.Open();
    const QString qtd = query.FieldByName(QStringLiteral("qtd")).AsString();
    query.Close();
    if (SincronizarBeforeGeneratorSet)
        SincronizarBeforeGeneratorSet(r.Generator, qtd);
    connection.ExecuteDirect(QStringLiteral("SET GENERATOR ") + r.Generator +
                             QStringLiteral(" TO ") + qtd);
}

// Locks by name, made while in use: a set of them is taken in name order, so never in a cycle.
class NamedLocks {
public:
    class Held {
    public:
        Held(NamedLocks& locks, QStringList names) : locks_(locks) {
            names.removeDuplicates();
            names.sort();
            for (const QString& name : names) {
                locks_.acquire(name);
                names_.push_back(name);
            }
        }
        ~Held() {
            for (auto it = names_.rbegin(); it != names_.rend(); ++it)
                locks_.release(*it);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        NamedLocks& locks_;
        std::vector<QString> names_;
    };

private:
    struct Entry {
        std::mutex mutex;
        int users = 0;
    };

    void acquire(const QString& name) {
        Entry* entry;
        {
            std::lock_guard g(mapLock_);
            auto& slot = entries_[name];
            if (!slot)
                slot = std::make_unique<Entry>();
            ++slot->users;
            entry = slot.get();
        }
        entry->mutex.lock();
    }
    void release(const QString& name) {
        std::lock_guard g(mapLock_);
        auto it = entries_.find(name);
        it->second->mutex.unlock();
        if (--it->second->users == 0)
            entries_.erase(it); // names sent by callers do not pile up
    }

    std::mutex mapLock_;
    std::map<QString, std::unique_ptr<Entry>> entries_;
};

// Applies of different rows run side by side, each in its own transaction; two applies of one
// row take turns, so the second edits the row the first appended. A generator is set outside any
// transaction: an apply whose highest key is not yet committed must not set a generator below
// the key of one that commits meanwhile. So every reset of a generator runs under that
// generator's lock, and an apply commits only while it holds the locks of all the generators it
// touched, right after setting them again. Row locks are taken before generator locks, and no
// generator lock is held while an apply waits for a row.
NamedLocks& RowLocks() {
    static NamedLocks locks;
    return locks;
}
NamedLocks& GeneratorLocks() {
    static NamedLocks locks;
    return locks;
}
QString RowLockName(const QString& table, const QString& keyValue) {
    return table.toUpper() + QLatin1Char('\0') + keyValue;
}
QStringList GeneratorLockNames(const std::vector<QString>& generators) {
    QStringList names;
    for (const QString& g : generators)
        names << g.toUpper(); // unquoted names are upper case in the database
    return names;
}

// What the apply running on this thread shares with its child-table steps: the provider module
// it leased and the generators it has reset.
struct ApplyState {
    TDSVexaFilial* Module = nullptr;
    std::vector<GeneratorReset> Resets;
};
thread_local ApplyState* currentApply = nullptr;

// Resets a generator in the course of an apply and remembers it for the commit.
void ResetDuringApply(TSQLConnection& connection, GeneratorReset reset) {
    {
        NamedLocks::Held held(GeneratorLocks(), GeneratorLockNames({reset.Generator}));
        ResetGenerator(connection, reset);
    }
    currentApply->Resets.push_back(std::move(reset));
}

// Sets every generator the apply touched again and commits, holding their locks throughout.
void CommitWithGenerators(TSQLConnection& connection, TTransactionDesc& TD,
                          const std::vector<GeneratorReset>& resets) {
    std::vector<QString> generators;
    for (const GeneratorReset& r : resets)
        generators.push_back(r.Generator);
    NamedLocks::Held held(GeneratorLocks(), GeneratorLockNames(generators));
    for (const GeneratorReset& r : resets)
        ResetGenerator(connection, r);
    connection.Commit(TD);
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
    const QString keyCondition =
        QStringLiteral("Where ") + keyField + QStringLiteral(" = ") + Literal(*keyValue);

    NamedLocks::Held row(RowLocks(), {RowLockName(TableName(), *keyValue)});
    TDSVexaFilialLease lease;
    TDSVexaFilial& module = lease.Module();
    ApplyState state{&module, {}};
    currentApply = &state;
    const auto leave = qScopeGuard([] { currentApply = nullptr; });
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

        if (!GeneratorName().isEmpty()) // set when the apply commits
            state.Resets.push_back({GeneratorName(), keyField, TableName()});
        CommitWithGenerators(connection, TD, state.Resets);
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

    TClientDataSet& cds = currentApply->Module->cdsTabelaFilha;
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
        ResetDuringApply(*ConexaoInstance().GetConnection(), {generator, pkField, childTable});
}
