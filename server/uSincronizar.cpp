// The record apply: one record JSON written into the session's table with its child rows.
#include "core/Exception.h"
#include "dataset/DataSetData.h"
#include "dataset/SQLDataSet.h"
#include "remote/DSServer.h"
#include "uClasseBase.h"
#include "uConexao.h"
#include "uDSVexaFilial.h"
#include "uSincronizarSeam.h"

#include <QMap>
#include <QScopeGuard>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

std::function<void(const QString&, const QString&)> SincronizarBeforeGeneratorSet;
std::function<void()> SincronizarBeforeCommit;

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

// Assigns every column pair of a row object: null clears, anything else goes in as its text
// (for a binary blob, one byte per character).
void AssignColumns(TDataSet& ds, const TJSONValue& row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.value().is_object())
            continue;
        TField& field = ds.FieldByName(TextFromUtf8(it.key()));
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

// Refuses an object of the record that names a pair twice, in any letter case: the later pair
// would silently win, even over the key.
void RefuseRepeatedNames(const TJSONValue& object, const QString& where) {
    if (const auto repeated = JsonRepeatedName(object, Qt::CaseInsensitive))
        throw Exception(QStringLiteral("%1: o par \"%2\" repete o par \"%3\"")
                            .arg(where, repeated->first, repeated->second));
}

// The text of the first pair whose upper-cased name equals keyName exactly.
std::optional<QString> KeyText(const TJSONValue& row, const QString& keyName) {
    for (auto it = row.begin(); it != row.end(); ++it)
        if (TextFromUtf8(it.key()).toUpper() == keyName)
            return JsonValueText(it.value());
    return std::nullopt;
}

// Key values of a child table compared as Locate compares them: a text column by its text, any
// other by its typed value, so "040", "+40" and "40.0" are the key 40.
class KeyOrder {
public:
    explicit KeyOrder(bool text) : text_(text) {}
    bool operator()(const Variant& a, const Variant& b) const {
        return text_ ? a.ToString() < b.ToString() : CompareValues(a, b) < 0;
    }

private:
    bool text_;
};
using KeySet = std::set<Variant, KeyOrder>;

// The child rows of one master by key value, read once: each key found in the rows held, not by
// a scan per key, so an apply's cost follows its rows.
class ChildRows {
public:
    ChildRows(TDataSet& cds, const QString& keyField)
        : field_(cds.FieldByName(keyField)), rows_(KeyOrder(IsTextType(field_.DataType()))) {
        int recNo = 0;
        for (cds.First(); !cds.Eof(); cds.Next())
            if (const Variant key = field_.Value(); !key.IsEmptyOrNull())
                rows_.emplace(key, ++recNo);
            else
                ++recNo;
    }
    // A key sent as text, as the key column holds it (raises when it is no value of the column).
    Variant KeyOf(const QString& text) const {
        return IsTextType(field_.DataType()) ? Variant(text) : field_.Convert(Variant(text));
    }
    KeySet NewSet() const { return KeySet(rows_.key_comp()); }
    // The position (RecNo) of the row of a key, 0 when the master has none.
    int Find(const Variant& key) const {
        const auto it = rows_.find(key);
        return it == rows_.end() ? 0 : it->second;
    }

private:
    TField& field_;
    std::map<Variant, int, KeyOrder> rows_;
};

// A child row that the headquarters moved to this master may still stand under another one at
// the branch: it is moved here (its key column keeps its value), so the writing pass edits it
// instead of inserting its key a second time. Only for a key column that identifies a row in
// the whole table. The new keys go in groups of a fixed size, one statement each (a short group
// repeats its last key, so the statement text stays the same and stays prepared). True when
// any row moved.
bool MoveToMaster(const QString& childTable, const QString& fkField, const QString& pkField,
                  const QString& masterValue, const QStringList& fresh) {
    constexpr int Group = 64;
    TSQLConnection& connection = *ConexaoInstance().GetConnection();
    QStringList marks;
    for (int i = 0; i < Group; ++i)
        marks << QStringLiteral("?");
    const QString move = QStringLiteral("update ") + childTable + QStringLiteral(" set ") +
                         fkField + QStringLiteral(" = ? where ") + pkField +
                         QStringLiteral(" in (") + marks.join(QStringLiteral(", ")) +
                         QStringLiteral(")");
    bool moved = false;
    for (qsizetype start = 0; start < fresh.size(); start += Group) {
        TParams params{{QString(), masterValue}};
        for (qsizetype i = start; i < start + Group; ++i)
            params.Add(QString(), fresh[std::min(i, fresh.size() - 1)]);
        try {
            moved |= connection.Execute(move, params).RowsAffected > 0;
        } catch (const std::exception& e) {
            throw Exception(QStringLiteral("Er01: ") + ExceptionMessage(e));
        }
    }
    return moved;
}

void ApplyOrRaise(TClientDataSet& cds) {
    if (cds.ApplyUpdates(0) > 0)
        throw Exception(QStringLiteral("Falha ao gravar ") + cds.Name);
}

// Entries by name, made on first use and dropped when nobody uses them and they hold nothing, so
// names sent by callers do not pile up. T has Idle().
template <class T> class NamedEntries {
public:
    class Use {
    public:
        Use(NamedEntries& owner, QString name) : owner_(owner), name_(std::move(name)) {
            std::lock_guard g(owner_.lock_);
            Slot& slot = owner_.entries_[name_];
            if (!slot.Value)
                slot.Value = std::make_unique<T>();
            ++slot.Users;
            entry_ = slot.Value.get();
        }
        ~Use() {
            std::lock_guard g(owner_.lock_);
            auto it = owner_.entries_.find(name_);
            if (--it->second.Users == 0 && it->second.Value->Idle())
                owner_.entries_.erase(it);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        T* operator->() const { return entry_; }
        T* Get() const { return entry_; }

    private:
        NamedEntries& owner_;
        QString name_;
        T* entry_;
    };

private:
    struct Slot {
        std::unique_ptr<T> Value;
        int Users = 0;
    };
    std::mutex lock_;
    std::map<QString, Slot> entries_;
};

// Applies of different rows run side by side, each in its own transaction and with a provider
// module of its own; two applies of one row take turns, so the second edits the row the first
// appended instead of appending it again.
struct RowTurn {
    std::mutex Mutex;
    bool Idle() const { return true; }
};
NamedEntries<RowTurn>& RowTurns() {
    static NamedEntries<RowTurn> turns;
    return turns;
}

// SET GENERATOR takes effect when its transaction commits, and an apply sets a generator to the
// highest key it read: the committed keys and its own. A generator must never end below a
// committed key, so applies commit a generator in turns (CommitTurn): each sets it again, when
// needed, to at least what the applies that committed while it was reading set it to, and then
// commits. The reads themselves run side by side, and no lock is held while an apply waits for
// a row.
struct GeneratorFloor {
    std::mutex CommitTurn; // from an apply's last setting of the generator through its commit
    std::mutex Book;       // the members below
    std::multiset<quint64> Reads;                      // when the reads of unfinished applies began
    std::vector<std::pair<quint64, qint64>> Committed; // when and to what applies committed it
    quint64 Clock = 0;
    bool Idle() const { return Reads.empty(); }

    quint64 BeginRead() {
        std::lock_guard g(Book);
        Reads.insert(++Clock);
        return Clock;
    }
    qint64 CommittedSince(quint64 began) {
        std::lock_guard g(Book);
        qint64 floor = std::numeric_limits<qint64>::min();
        for (const auto& [when, value] : Committed)
            if (when > began)
                floor = std::max(floor, value);
        return floor;
    }
    void RecordCommit(qint64 value) {
        std::lock_guard g(Book);
        Committed.emplace_back(++Clock, value);
    }
    void EndRead(quint64 began) {
        std::lock_guard g(Book);
        Reads.erase(Reads.find(began));
        std::erase_if(Committed, [this](const auto& c) {
            return Reads.empty() || c.first <= *Reads.begin(); // no read under way needs it
        });
    }
};
NamedEntries<GeneratorFloor>& GeneratorFloors() {
    static NamedEntries<GeneratorFloor> floors;
    return floors;
}
QString GeneratorKey(const QString& generator) {
    return generator.toUpper(); // unquoted names are upper case in the database
}

// A generator an apply has set: to what, and when its read of the highest key began.
struct GeneratorSet {
    QString Generator;
    quint64 Began = 0;
    std::optional<qint64> Value; // none until set
};

// A generator to set to the highest value of a key column once the apply's rows are written.
struct GeneratorReset {
    QString Generator, KeyField, Table;
};

// What the apply running on this thread shares with its child-table steps: the provider module
// it leased, the generators its steps ask to reset and the generators it has set.
struct ApplyState {
    TDSVexaFilial* Module = nullptr;
    std::vector<GeneratorReset> Resets;
    std::vector<GeneratorSet> Generators;
};
thread_local ApplyState* currentApply = nullptr;

// Sets each generator the apply's steps asked for, in their order, to the highest value of its
// key column. One statement reads every highest key with its generator's value; a generator
// that already stands at or above the highest key is left as it is (setting it would only cost
// a statement, or lower it below keys the branch has handed out since).
void ResetGenerators(TSQLConnection& connection, ApplyState& apply) {
    if (apply.Resets.empty())
        return;
    std::vector<std::unique_ptr<NamedEntries<GeneratorFloor>::Use>> floors;
    QStringList columns;
    for (const GeneratorReset& r : apply.Resets) {
        floors.push_back(std::make_unique<NamedEntries<GeneratorFloor>::Use>(
            GeneratorFloors(), GeneratorKey(r.Generator)));
        apply.Generators.push_back({r.Generator, floors.back()->Get()->BeginRead(), std::nullopt});
        columns << QStringLiteral("(Select Coalesce(Max(") + r.KeyField +
                       QStringLiteral("), 0) From ") + r.Table + QStringLiteral(")")
                << QStringLiteral("Gen_Id(") + r.Generator + QStringLiteral(", 0)");
    }
    const TRow read = connection
                          .Execute(QStringLiteral("Select ") + columns.join(QStringLiteral(", ")) +
                                   QStringLiteral(" From RDB$DATABASE"))
                          .Rows.at(0);
    const std::size_t first = apply.Generators.size() - apply.Resets.size();
    std::map<QString, qint64> setHere; // by generator key: where this loop has put it
    for (std::size_t i = 0; i < apply.Resets.size(); ++i) {
        const QString& generator = apply.Resets[i].Generator;
        GeneratorSet& set = apply.Generators[first + i];
        const QString qtd = read.at(int(2 * i)).ToString();
        const auto earlier = setHere.find(GeneratorKey(generator));
        const qint64 current =
            earlier != setHere.end() ? earlier->second : read.at(int(2 * i + 1)).ToInt64();
        if (SincronizarBeforeGeneratorSet)
            SincronizarBeforeGeneratorSet(generator, qtd);
        bool integer = false;
        const qint64 value = qtd.toLongLong(&integer);
        if (!integer) // a text key, say: it has no place in a generator's statement
            throw Exception(
                QStringLiteral("O gerador %1 não pode ser ajustado: o maior valor da "
                               "chave %2 da tabela %3 ('%4') não é um número inteiro")
                    .arg(generator, apply.Resets[i].KeyField, apply.Resets[i].Table, qtd.left(60)));
        if (current >= value) {
            set.Value = current;
            continue;
        }
        connection.ExecuteDirect(QStringLiteral("SET GENERATOR ") + generator +
                                 QStringLiteral(" TO ") + QString::number(value));
        setHere[GeneratorKey(generator)] = set.Value.emplace(value);
    }
    apply.Resets.clear();
}

// Commits the apply's transaction in turn with the other applies that set its generators,
// each generator set again first when an apply that committed meanwhile set it higher.
void CommitWithGenerators(TSQLConnection& connection, const TTransactionDesc& TD,
                          const ApplyState& apply) {
    std::map<QString, qint64> highest; // by generator key: the value to commit
    std::map<QString, QString> names;
    for (const GeneratorSet& g : apply.Generators) {
        const QString key = GeneratorKey(g.Generator);
        names.emplace(key, g.Generator);
        if (g.Value)
            highest[key] = std::max(highest.try_emplace(key, *g.Value).first->second, *g.Value);
    }
    std::vector<std::unique_ptr<NamedEntries<GeneratorFloor>::Use>> floors;
    std::vector<std::unique_lock<std::mutex>> turns;
    for (const auto& [key, name] : names) { // in name order: never in a cycle
        floors.push_back(
            std::make_unique<NamedEntries<GeneratorFloor>::Use>(GeneratorFloors(), key));
        turns.emplace_back(floors.back()->Get()->CommitTurn);
    }
    std::size_t i = 0;
    for (const auto& [key, name] : names) {
        GeneratorFloor* floor = floors[i++]->Get();
        auto value = highest.find(key);
        if (value == highest.end())
            continue;
        qint64 committedSince = std::numeric_limits<qint64>::min();
        for (const GeneratorSet& g : apply.Generators)
            if (GeneratorKey(g.Generator) == key)
                committedSince = std::max(committedSince, floor->CommittedSince(g.Began));
        if (committedSince > value->second) {
            value->second = committedSince;
            connection.ExecuteDirect(QStringLiteral("SET GENERATOR ") + name +
                                     QStringLiteral(" TO ") + QString::number(value->second));
        }
    }
    connection.Commit(TD);
    i = 0;
    for (const auto& [key, name] : names) {
        GeneratorFloor* floor = floors[i++]->Get();
        if (auto value = highest.find(key); value != highest.end())
            floor->RecordCommit(value->second);
    }
}

// After its commit or rollback, the apply's reads no longer need what others commit.
void FinishGenerators(const ApplyState& apply) {
    for (const GeneratorSet& g : apply.Generators) {
        NamedEntries<GeneratorFloor>::Use floor(GeneratorFloors(), GeneratorKey(g.Generator));
        floor->EndRead(g.Began);
    }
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
    if (TableName().isEmpty())
        throw Exception(QStringLiteral("Informe o nome da tabela"));

    NamedEntries<RowTurn>::Use row(RowTurns(),
                                   TableName().toUpper() + QLatin1Char('\0') + *keyValue);
    std::lock_guard turn(row->Mutex);
    // A session that logged in with a lease number applies only while no higher number has
    // begun here, and holds its turn through its commit or rollback: a newer exchange begins
    // only once it has ended. A session without a number (an older sender) is applied as ever.
    std::optional<TCercaConcessao::TVez> vez;
    if (const auto numero =
            ConexaoInstance().Cerca.SessionLease(TDSSessionManager::GetThreadSessionId()))
        vez.emplace(ConexaoInstance().Cerca.Begin(*numero));
    // A call that waited for its row (or its turn) while the server began to stop writes nothing:
    // the stop does not wait for one apply after another.
    if (ConexaoInstance().Stopping())
        throw Exception(QStringLiteral("Servidor da filial encerrando: registro não gravado"));
    TDSVexaFilialLease lease;
    TDSVexaFilial& module = lease.Module();
    ApplyState state{&module, {}, {}};
    currentApply = &state;
    const auto leave = qScopeGuard([&] {
        FinishGenerators(state); // runs after the transaction has ended
        currentApply = nullptr;
    });
    TSQLConnection& connection = *ConexaoInstance().GetConnection();
    module.cdsTabela.Close();

    TTransactionDesc TD = NewTransactionDesc(9999);
    TTransactionGuard guard;
    try {
        guard = connection.StartTransaction(TD);
    } catch (const EDatabaseError& e) {
        if (IsConnectionFailure(e))
            throw EDSSessionFailure(FalhaDoBancoDaFilial(e.Message));
        throw;
    }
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
                SincronizarTabelaFilha(TextFromUtf8(it.key()), *keyValue, it.value());

        if (!GeneratorName().isEmpty())
            state.Resets.push_back({GeneratorName(), keyField, TableName()});
        ResetGenerators(connection, state);
        if (SincronizarBeforeCommit)
            SincronizarBeforeCommit();
        CommitWithGenerators(connection, TD, state);
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        try {
            connection.Rollback(TD);
        } catch (const std::exception&) {
            // the guard and the connection's loss handling have ended it already
        }
        module.cdsTabela.Close();
        module.cdsTabelaFilha.Close();
        // A connection that lost its database is closed by the database layer: the record is
        // not at fault, the branch's database is.
        if (!connection.Connected())
            throw EDSSessionFailure(FalhaDoBancoDaFilial(message));
        throw Exception(message);
    }
}

void TBase::SincronizarTabelaFilha(const QString& childTable, const QString& masterValue,
                                   const TJSONValue& childObject) {
    QString fkField, pkField, generator;
    const TJSONValue* data = nullptr;
    RefuseRepeatedNames(childObject, QStringLiteral("Tabela filha ") + childTable);
    for (auto it = childObject.begin(); it != childObject.end(); ++it) {
        const QString name = TextFromUtf8(it.key()).toUpper();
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
    OpenByKey(cds,
              QStringLiteral("Select * From ") + childTable + QStringLiteral(" where ") + fkField,
              masterValue);

    // Marking pass: which keys exist already and which are new.
    std::optional<ChildRows> rows(std::in_place, cds, pkField);
    KeySet keys = rows->NewSet();
    std::vector<Variant> order;
    QStringList fresh;
    for (const TJSONValue& element : *data) {
        if (!element.is_object())
            throw Exception(QStringLiteral("Tabela filha ") + childTable +
                            QStringLiteral(": linha inválida em DATA"));
        // A child row carries column pairs only: an object there is no column value.
        for (auto it = element.begin(); it != element.end(); ++it)
            if (it.value().is_object())
                throw Exception(QStringLiteral("Tabela filha %1: o par \"%2\" de uma linha traz "
                                               "um objeto, não o valor de uma coluna")
                                    .arg(childTable, TextFromUtf8(it.key())));
        RefuseRepeatedNames(element, QStringLiteral("Tabela filha ") + childTable);
        const QString key = KeyText(element, pkField).value_or(QString());
        if (key.isEmpty())
            throw Exception(QStringLiteral("Erro 03: Configuração invalida"));
        const Variant value = rows->KeyOf(key);
        if (!keys.insert(value).second)
            throw Exception(QStringLiteral("Tabela filha ") + childTable +
                            QStringLiteral(": chave repetida ") + key);
        if (rows->Find(value) == 0)
            fresh << key;
        order.push_back(value);
    }
    if (!fresh.isEmpty() && KeyIdentifiesRow(childTable, pkField) &&
        MoveToMaster(childTable, fkField, pkField, masterValue, fresh))
        OpenByKey(cds,
                  QStringLiteral("Select * From ") + childTable + QStringLiteral(" where ") +
                      fkField,
                  masterValue);

    // Delete pass: child rows of the master that the headquarters no longer has, from the last
    // one back (a row leaves the end of the view at no cost).
    const TField& pk = cds.FieldByName(pkField); // the rows may have been read again
    for (int recNo = cds.RecordCount(); recNo >= 1; --recNo) {
        cds.SetRecNo(recNo);
        const Variant key = pk.Value();
        if (key.IsEmptyOrNull() || !keys.contains(key))
            cds.Delete();
    }

    // Writing pass, on the rows that stay.
    rows.emplace(cds, pkField);
    for (int i = 0; i < int(data->size()); ++i) {
        const TJSONValue& element = (*data)[size_t(i)];
        if (const int recNo = rows->Find(order[size_t(i)])) {
            cds.SetRecNo(recNo);
            cds.Edit();
        } else {
            cds.Append();
        }
        AssignColumns(cds, element);
        cds.Post();
        ApplyOrRaise(cds);
    }
    if (cds.ChangeCount() > 0) // deletions alone, when DATA is empty
        ApplyOrRaise(cds);

    if (!generator.isEmpty()) // set with the master's, once every row is written
        currentApply->Resets.push_back({generator, pkField, childTable});
}

bool TBase::KeyIdentifiesRow(const QString& childTable, const QString& pkField) {
    // Plain identifiers (checked by the caller) are stored upper case.
    const std::pair<QString, QString> name{childTable.toUpper(), pkField.toUpper()};
    if (const auto known = keyIdentifiesRow_.find(name); known != keyIdentifiesRow_.end())
        return known->second;
    const TSQLResult r = ConexaoInstance().GetConnection()->Execute(
        QStringLiteral(
            "select count(*) from RDB$RELATION_CONSTRAINTS c where c.RDB$RELATION_NAME = ? and "
            "c.RDB$CONSTRAINT_TYPE in ('PRIMARY KEY', 'UNIQUE') and exists (select 1 from "
            "RDB$INDEX_SEGMENTS s where s.RDB$INDEX_NAME = c.RDB$INDEX_NAME and "
            "s.RDB$FIELD_NAME = ?) and not exists (select 1 from RDB$INDEX_SEGMENTS s where "
            "s.RDB$INDEX_NAME = c.RDB$INDEX_NAME and s.RDB$FIELD_NAME <> ?)"),
        TParams{{QString(), name.first}, {QString(), name.second}, {QString(), name.second}});
    return keyIdentifiesRow_[name] = r.Rows.at(0).at(0).ToInt64() > 0;
}
