/*
 * Reproduces the replication road's database work with direct statements, so the bench can compare
 * the road against it. FloorFill reads the active dictionary tables and the admitted branches. For
 * each changed row and branch, it queues an entry in the sync database and zeroes the row's VREG
 * in a pair of transactions. FloorSend connects to each admitted branch, builds each queued record
 * and its child rows as JSON through RecordJson and a per-branch JsonDictionary cache, and calls
 * Sincronizar remotely before deleting the entry. FloorBranchServer answers those calls: its login
 * opens one database connection per session, and FloorTable applies the record through WriteRow
 * and Child inside one transaction.
 */
#include "FloorReplication.h"

#include "Criptograph.h"
#include "core/Exception.h"
#include "remote/DSClient.h"
#include "uProxy.h"

#include <QHash>
#include <QSet>

// Every name is left empty, so the values bind to the statement's ? markers in the order given;
// Positional({table, field}) fills the first marker with table and the second with field.
TParams Positional(std::initializer_list<Variant> values) {
    TParams p;
    for (const Variant& v : values)
        p.Add(QString(), v);
    return p;
}

namespace {

// One explicit transaction, rolled back unless committed.
class Tx {
public:
    // The transaction starts at once, so every statement run on c from here up to Commit runs
    // inside it.
    explicit Tx(TSQLConnection& c) : c_(c), desc_(NewTransactionDesc(9999)) {
        guard_ = c_.StartTransaction(desc_);
    }
    // Commits first and only then releases the guard; if Commit throws, the guard is still held
    // and the transaction is left to it, just as when Commit is never called.
    void Commit() {
        c_.Commit(desc_);
        guard_.Release();
    }

private:
    TSQLConnection& c_;
    TTransactionDesc desc_;
    TTransactionGuard guard_;
};

// Runs a statement that returns the key of the row it hits, and fails when it hits none.
void Hit(TSQLConnection& c, const QString& sql, const TParams& params) {
    // Either no row or a null first value counts as a miss, and the exception then leaves the
    // caller's transaction uncommitted.
    const TSQLResult r = c.Execute(sql, params);
    if (r.Rows.isEmpty() || r.Rows[0].value(0).IsNull())
        throw Exception(QStringLiteral("no row hit: ") + sql);
}

Variant JsonParam(const TJSONValue& v) {
    // Non-null values of any JSON type are bound as their text.
    return v.is_null() ? Variant::Null() : Variant(JsonValueText(v));
}

// Whether a stored value equals the value a record carries for it (numbers by their value:
// 1.2500 in a NUMERIC(15,4) column is the record's 1.25).
bool SameValue(const Variant& stored, const TFieldMeta& column, const TJSONValue& sent) {
    // Null on either side matches only null on the other, and an empty stored value counts as
    // null.
    if (stored.IsEmptyOrNull() || sent.is_null())
        return stored.IsEmptyOrNull() && sent.is_null();
    const QString text = JsonValueText(sent);
    // Numeric column types compare as doubles; any other type compares the stored value's text
    // with the record's text exactly.
    switch (column.DataType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftSingle:
    case TFieldType::ftFloat:
        return stored.ToDouble() == text.toDouble();
    default:
        return stored.ToString() == text;
    }
}

// Writes one row object as the provider would: an insert when the row is new, else an update of
// the columns whose value changes (none: no statement).
void WriteRow(TSQLConnection& c, const QString& table, const QString& key, const QString& keyValue,
              const TJSONValue& row, const TSQLResult& current, int currentRow) {
    // cols and params grow in step, one value per named column, so the parameter order matches the
    // column order of the statement built below.
    QStringList cols;
    TParams params;
    for (auto it = row.begin(); it != row.end(); ++it) {
        // Object values are child tables, which Sincronizar passes to Child; they are not columns.
        if (it.value().is_object())
            continue;
        QString name = QString::fromStdString(it.key());
        // For an existing row, a column whose stored value already equals the record's is dropped
        // by clearing its name; a property with no matching column in current is still written.
        if (currentRow >= 0)
            for (int i = 0; i < current.Fields.size(); ++i)
                if (current.Fields[i].Name.compare(name, Qt::CaseInsensitive) == 0) {
                    const bool same =
                        SameValue(current.Rows[currentRow][i], current.Fields[i], it.value());
                    if (same)
                        name.clear();
                    break;
                }
        if (name.isEmpty())
            continue;
        cols << name;
        params.Add(QString(), JsonParam(it.value()));
    }
    // With cols [A, B], the join gives "A = ?, B", and the template completes it to "set A = ?, B
    // = ? where key = ?", so keyValue must be the last parameter.
    if (currentRow >= 0) {
        // Nothing differs, so no statement runs and an unchanged row costs no write.
        if (cols.isEmpty())
            return;
        params.Add(QString(), keyValue);
        // An update is applied as a row that must be found: the key it returns tells.
        Hit(c,
            QStringLiteral("update %1 set %2 = ? where %3 = ? returning %3")
                .arg(table, cols.join(QStringLiteral(" = ?, ")), key),
            params);
    } else {
        // An insert gets one ? per column, so three columns give "values (?, ?, ?)"; its effect is
        // not checked through RETURNING.
        c.ExecuteUncounted(
            QStringLiteral("insert into %1 (%2) values (%3)")
                .arg(table, cols.join(QStringLiteral(", ")),
                     QStringList(cols.size(), QStringLiteral("?")).join(QStringLiteral(", "))),
            params);
    }
}

// Property names are upper-cased and compared with key as given, so key must be upper case to
// match; the first match wins, and a missing key throws.
QString KeyOf(const TJSONValue& row, const QString& key) {
    for (auto it = row.begin(); it != row.end(); ++it)
        if (QString::fromStdString(it.key()).toUpper() == key)
            return JsonValueText(it.value());
    throw Exception(QStringLiteral("Informe a propriedade chave ") + key);
}

// Sets the generator to the highest key of the table; one prepared statement reads both, and a
// generator already there is left alone.
void ResetGenerator(TSQLConnection& c, const QString& generator, const QString& key,
                    const QString& table) {
    // The first column is the table's highest key, or 0 when the table is empty; the second is the
    // generator's current value, read by gen_id with an increment of 0 so that it does not
    // advance.
    const TRow r = c.Execute(QStringLiteral("select (select coalesce(max(%1), 0) from %2), "
                                            "gen_id(%3, 0) from RDB$DATABASE")
                                 .arg(key, table, generator))
                       .Rows[0];
    // With a highest key of 120 and a generator at 100, the generator is set to 120; a generator
    // at 130 is left as it is, so it is never lowered.
    if (r[1].ToInt64() < r[0].ToInt64())
        c.ExecuteUncounted(
            QStringLiteral("SET GENERATOR %1 TO %2").arg(generator, r[0].ToString()));
}

class FloorTable {
public:
    // The connection is shared with the session map, so it stays alive while this table holds it,
    // even after the session's entry is erased.
    void Use(std::shared_ptr<TSQLConnection> connection) { session_ = std::move(connection); }
    void setKeyField(const QString& v) { key_ = v; }
    void setTableName(const QString& v) { table_ = v; }
    void setGeneratorName(const QString& v) { generator_ = v; }
    // Returns its argument unchanged and touches no database.
    QString EChoString(const QString& v) { return v; }

    // Applies one record in a single transaction: it writes the master row, then each child table
    // given as an object property, then resets the generator when one is named. Any throw before
    // Commit leaves the whole record unapplied.
    void Sincronizar(const TJSONValue& json) {
        const QString value = KeyOf(json, key_);
        Tx tx((*session_));
        const TSQLResult current = (*session_).Execute(
            QStringLiteral("select * from %1 where %2 = ?").arg(table_, key_), Positional({value}));
        // currentRow is -1 when the key has no row, which makes WriteRow insert; 0 makes it update
        // against the row just read.
        WriteRow((*session_), table_, key_, value, json, current, current.Rows.isEmpty() ? -1 : 0);
        for (auto it = json.begin(); it != json.end(); ++it)
            if (it.value().is_object())
                Child(QString::fromStdString(it.key()), value, it.value());
        // An empty generator name skips the reset.
        if (!generator_.isEmpty())
            ResetGenerator((*session_), generator_, key_, table_);
        tx.Commit();
    }

private:
    // Mirrors one child table for a master: rows that the record no longer lists are deleted by
    // their primary key, and each listed row is then updated or inserted through WriteRow against
    // the rows read here.
    void Child(const QString& table, const QString& master, const TJSONValue& child) {
        const QString fk = JsonValueText(child["FK_FIELDNAME"]);
        const QString pk = JsonValueText(child["PK_FIELDNAME"]);
        const TSQLResult present = (*session_).Execute(
            QStringLiteral("select * from %1 where %2 = ?").arg(table, fk), Positional({master}));
        // Field names are compared with pk case-sensitively; if none matches, column 0 is used as
        // the key column.
        int pkColumn = 0;
        for (int i = 0; i < present.Fields.size(); ++i)
            if (present.Fields[i].Name == pk)
                pkColumn = i;
        // Keyed by the stored key's text, so it compares with the text KeyOf takes from the
        // record; when two rows share a key text, the later row wins.
        QHash<QString, int> existing; // key text -> row of present
        for (int i = 0; i < present.Rows.size(); ++i)
            existing.insert(present.Rows[i][pkColumn].ToString(), i);
        QSet<QString> wanted;
        for (const TJSONValue& row : child["DATA"])
            wanted.insert(KeyOf(row, pk));
        // With present keys 1, 2 and 3 and DATA keys 2, 3 and 4, key 1 is deleted, 2 and 3 are
        // updated where they differ, and 4 is inserted.
        for (auto it = existing.cbegin(); it != existing.cend(); ++it)
            if (!wanted.contains(it.key()))
                (*session_).Execute(QStringLiteral("delete from %1 where %2 = ?").arg(table, pk),
                                    Positional({it.key()}));
        for (const TJSONValue& row : child["DATA"]) {
            const QString k = KeyOf(row, pk);
            // existing.value(k, -1) gives -1 for a key that is not present, which makes WriteRow
            // insert.
            WriteRow((*session_), table, pk, k, row, present, existing.value(k, -1));
        }
    }

    std::shared_ptr<TSQLConnection> session_; // the session's, opened by its login
    QString key_, table_, generator_;
};

// The key counter: its own transaction, optimistic update retried on conflict.
int NextKey(TSQLConnection& sync, const QString& table, const QString& field) {
    // Each pass opens a fresh transaction; a pass that misses ends its loop body with the Tx
    // uncommitted, and the next pass reads the counter again.
    for (;;) {
        Tx tx(sync);
        const TSQLResult r = sync.Execute(
            QStringLiteral("select CONVALOR from CONTROLE where CONTABELA = ? and CONCAMPO = ?"),
            Positional({table, field}));
        qint64 next = 1;
        bool hit = true;
        // There is no counter row yet, so it is created at 1 and 1 is the key handed out.
        if (r.Rows.isEmpty()) {
            sync.ExecuteUncounted(QStringLiteral("insert into CONTROLE (CONTABELA, CONCAMPO, "
                                                 "CONVALOR) values (?, ?, 1)"),
                                  Positional({table, field}));
        } else {
            // If CONVALOR is read as 41, next is 42 and the update applies only where CONVALOR is
            // still 41; if another writer moved it in between, no row comes back and the pass
            // repeats.
            next = r.Rows[0][0].ToInt64() + 1;
            // The row read, at the value read: the value it returns tells whether it was hit.
            const TSQLResult u = sync.Execute(
                QStringLiteral("update CONTROLE set CONVALOR = ? where CONTABELA = ? and "
                               "CONCAMPO = ? and CONVALOR = ? returning CONVALOR"),
                Positional({next, table, field, r.Rows[0][0]}));
            hit = !u.Rows.isEmpty() && !u.Rows[0].value(0).IsNull();
        }
        if (hit) {
            tx.Commit();
            return int(next);
        }
    }
}

// The replication dictionary's columns left out of a table's rows and its child links, read
// from the sync database once per table for a branch's entries, as the road does.
class JsonDictionary {
public:
    // sync is held by reference, so the connection must outlive the dictionary; both lookups cache
    // by the table name exactly as given.
    explicit JsonDictionary(TSQLConnection& sync) : sync_(sync) {}

    const QSet<QString>& Excluded(const QString& table) {
        auto it = excluded_.find(table);
        if (it != excluded_.end())
            return it.value();
        // VREG is always left out, whatever the dictionary lists; names are stored upper case to
        // match the trimmed upper-case test in RowJson.
        QSet<QString> names{QStringLiteral("VREG")};
        for (const TRow& e :
             sync_
                 .Execute(QStringLiteral("select EXFIELD from EXCEPTIONFIELD where EXTABLE = ?"),
                          Positional({table}))
                 .Rows)
            names.insert(e[0].ToString().toUpper());
        // The returned reference points into the cache and stays valid only until the next
        // insertion into the same hash.
        return excluded_.insert(table, names).value();
    }

    const QVector<TRow>& Links(const QString& table) {
        auto it = links_.find(table);
        if (it != links_.end())
            return it.value();
        // Each link row holds the child table, the child's foreign key column, the child's primary
        // key column and the generator, in that order, which is how RecordJson reads them by
        // index.
        return links_
            .insert(table, sync_
                               .Execute(QStringLiteral(
                                            "select TABLENAME_FILHA, FIELDNAME_FK_FILHA_MAE, "
                                            "PK_FIELDNAME, GENERATOR from "
                                            "DICIONARIO_TABELAS_FILHAS where TABLENAME_MAE = ?"),
                                        Positional({table}))
                               .Rows)
            .value();
    }

private:
    TSQLConnection& sync_;
    QHash<QString, QSet<QString>> excluded_;
    QHash<QString, QVector<TRow>> links_;
};

// Null and empty values become JSON null, FMTBcd values become JSON numbers, and every other value
// becomes its text; on the branch side, SameValue parses the text back for numeric columns.
TJSONValue RowJson(const QSet<QString>& excluded, const TSQLResult& r, int row) {
    TJSONValue json = TJSONValue::object();
    for (int i = 0; i < r.Fields.size(); ++i) {
        const QString& name = r.Fields[i].Name;
        if (excluded.contains(name.trimmed().toUpper()))
            continue;
        const Variant& v = r.Rows[row][i];
        const std::string k = name.toStdString();
        if (v.IsEmptyOrNull())
            json[k] = nullptr;
        else if (r.Fields[i].DataType == TFieldType::ftFMTBcd)
            json[k] = v.ToDouble();
        else
            json[k] = v.ToString();
    }
    return json;
}

// Builds the record that Sincronizar consumes: the master row's columns, plus one object per child
// table, named by that table, carrying FK_FIELDNAME, PK_FIELDNAME, GENERATOR and a DATA array of
// its rows; Child reads these same keys.
TJSONValue RecordJson(JsonDictionary& dictionary, TSQLConnection& corp, const QString& table,
                      const QString& key, const QString& value) {
    const TSQLResult master = corp.Execute(
        QStringLiteral("select * from %1 where %2 = ?").arg(table, key), Positional({value}));
    // If a queued key's row is gone, this throws, which stops FloorSend with the entry still
    // queued.
    if (master.Rows.isEmpty())
        throw Exception(QStringLiteral("Registro pode ter sido deletado!"));
    TJSONValue json = RowJson(dictionary.Excluded(table), master, 0);
    for (const TRow& link : dictionary.Links(table)) {
        const QString child = link[0].ToString(), fk = link[1].ToString();
        TJSONValue object = TJSONValue::object();
        object["FK_FIELDNAME"] = fk;
        object["PK_FIELDNAME"] = link[2].ToString();
        // A null generator becomes an empty string.
        object["GENERATOR"] = link[3].IsEmptyOrNull() ? QString() : link[3].ToString();
        const TSQLResult rows = corp.Execute(
            QStringLiteral("select * from %1 where %2 = ?").arg(child, fk), Positional({value}));
        TJSONValue data = TJSONValue::array();
        const QSet<QString>& excluded = dictionary.Excluded(child);
        for (int i = 0; i < rows.Rows.size(); ++i)
            data.push_back(RowJson(excluded, rows, i));
        object["DATA"] = std::move(data);
        json[child.toStdString()] = std::move(object);
    }
    return json;
}

// The value of the column named in the first row of r.
Variant Column(const TSQLResult& r, const QString& name) {
    // The column name is matched ignoring case; a missing column throws with its name.
    for (int i = 0; i < r.Fields.size(); ++i)
        if (r.Fields[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return r.Rows.value(0).value(i);
    throw Exception(QStringLiteral("no column ") + name);
}

// Opens a connection to the branch's server from its register row, as the branch connection
// does: the row is read afresh, the password deciphered.
void ConectarFilial(TSQLConnection& corp, int branch, int port, TDSRemoteConnection& connection) {
    // The port is the caller's, not the register's A1_LINKPORT; host, login and password come from
    // the branch's row.
    const TSQLResult link = corp.Execute(QStringLiteral("select * from CADFILIAL where A1_ID = ?"),
                                         Positional({branch}));
    connection.Params.SetValue(QStringLiteral("port"), QString::number(port));
    connection.Params.SetValue(QStringLiteral("HostName"),
                               Column(link, QStringLiteral("A1_LINKURL")).ToString());
    connection.Params.Add(QStringLiteral("DSLogin=") +
                          Column(link, QStringLiteral("A1_LINKUSER")).ToString());
    // The stored password is deciphered with the same key that the branch server's login uses to
    // cipher the password it receives.
    TCriptograph cipher;
    cipher.SetKey(4802);
    cipher.SetStrEncrypt(Column(link, QStringLiteral("A1_LINKPASS")).ToString());
    connection.Params.Add(QStringLiteral("DSPassword=") + cipher.StrNormal());
    connection.Open();
}

} // namespace

// The events and the class are set before Start, so no session arrives before they exist.
FloorBranchServer::FloorBranchServer(std::function<void(TSQLConnection&)> configure) {
    server_.Port = 0;
    // The login opens the session's connection and looks the operator up, as the branch
    // server's does; the session's calls use that connection.
    server_.OnConnect = [this, configure](TDSConnectEventObject& e) {
        // Each login gets its own connection, set up by the caller's function; a failed lookup
        // throws, which refuses the login and drops that connection.
        auto connection = std::make_shared<TSQLConnection>();
        configure(*connection);
        // The received password is ciphered with the same key and compared with the stored one.
        if (connection
                ->Execute(QStringLiteral("select USUCOD from CADUSU where USUOPID = ? and "
                                         "USUSENHA = ?"),
                          Positional(
                              {e.ConnectProperties.value(QStringLiteral("DSLogin")),
                               TCriptograph::Encrypt(
                                   e.ConnectProperties.value(QStringLiteral("DSPassword")), 4802)}))
                .Rows.isEmpty())
            throw Exception(QStringLiteral("Usuário ou senha Inválidos!"));
        // lock_ guards sessions_, which logins, logouts and the class factory all touch.
        std::lock_guard g(lock_);
        sessions_[e.SessionId] = std::move(connection);
    };
    server_.OnDisconnect = [this](TDSConnectEventObject& e) {
        std::lock_guard g(lock_);
        sessions_.erase(e.SessionId);
    };
    // Each FloorTable instance is bound to the connection of the session calling on this thread;
    // sessions_.at throws when that session has no connection.
    server_
        .RegisterClass<FloorTable>(QStringLiteral("TTabelaGenerica"),
                                   [this] {
                                       auto table = std::make_shared<FloorTable>();
                                       std::lock_guard g(lock_);
                                       table->Use(
                                           sessions_.at(TDSSessionManager::GetThreadSessionId()));
                                       return table;
                                   })
        .Method(QStringLiteral("setKeyField"), &FloorTable::setKeyField)
        .Method(QStringLiteral("setTableName"), &FloorTable::setTableName)
        .Method(QStringLiteral("setGeneratorName"), &FloorTable::setGeneratorName)
        .Method(QStringLiteral("EChoString"), &FloorTable::EChoString)
        .Method(QStringLiteral("Sincronizar"), &FloorTable::Sincronizar);
    server_.Start();
}

// Each row-branch pair commits on its own, sync first: its queue entry and its VREG reset are
// dropped together by any throw before the commits. With 50 changed rows and 2 branches, that
// makes 100 pairs of transactions.
void FloorFill(TSQLConnection& sync, TSQLConnection& corp) {
    const QVector<TRow> tables =
        sync.Execute(QStringLiteral("select TABLENAME, KEYFIELD from DICIONARIO where ATIVO = 'S' "
                                    "order by SEQ"))
            .Rows;
    const QVector<TRow> branches =
        corp.Execute(QStringLiteral("select A1_ID from CADFILIAL where coalesce(A1_LINKURL, '') "
                                    "<> '' and A1_SYNC_HABILITADO = 'S' order by A1_ID"))
            .Rows;
    for (const TRow& t : tables) {
        const QString table = t[0].ToString(), key = t[1].ToString();
        const QVector<TRow> rows =
            corp.Execute(QStringLiteral("select %1, VREG from %2 where VREG > 0").arg(key, table))
                .Rows;
        for (const TRow& row : rows) {
            const QString value = row[0].ToString();
            Variant vreg = row[1]; // as the row stands since the last pair wrote it
            for (int b = 0; b < branches.size(); ++b) {
                const Variant branch = branches[b][0];
                Tx ts(sync);
                Tx tc(corp);
                const TSQLResult entry = sync.Execute(
                    QStringLiteral("select ENVCOD from ENVIO where ENVOK = 'N' and FILCOD = ? and "
                                   "ENVTABELA = ? and ENVVLCHAVE = ?"),
                    Positional({branch, table, value}));
                // With no pending entry for this branch and key, a new one takes its code from
                // NextKey, which commits its own transaction on sync while ts is open; otherwise
                // the pending entry is rewritten and must be hit.
                if (entry.Rows.isEmpty())
                    sync.ExecuteUncounted(
                        QStringLiteral("insert into ENVIO (ENVCOD, FILCOD, ENVTABELA, "
                                       "ENVVLCHAVE, ENVBLOQ, ENVOK) values (?, ?, ?, ?, "
                                       "'N', 'N')"),
                        Positional(
                            {NextKey(sync, QStringLiteral("ENVIO"), QStringLiteral("ENVCOD")),
                             branch, table, value}));
                else
                    Hit(sync,
                        QStringLiteral("update ENVIO set FILCOD = ?, ENVTABELA = ?, "
                                       "ENVVLCHAVE = ?, ENVBLOQ = 'N', ENVOK = 'N' where "
                                       "ENVCOD = ? returning ENVCOD"),
                        Positional({branch, table, value, entry.Rows[0][0]}));
                // Every pair writes VREG = 0, where the row still holds what was read or what
                // the pair before wrote.
                Hit(corp,
                    QStringLiteral("update %1 set VREG = 0 where %2 = ? and VREG = ? returning %2")
                        .arg(table, key),
                    Positional({row[0], vreg}));
                vreg = 0;
                ts.Commit();
                tc.Commit();
            }
        }
    }
    corp.Close(); // the queue filling ends with the corporate connection closed
}

// Branches go in A1_ID order. Each branch's connection opens before A1_ERROS is reset, so a failed
// connection throws out of FloorSend with that count unchanged. Entries go in ENVCOD order, one
// Sincronizar each, and an entry is deleted only after its call returns.
void FloorSend(TSQLConnection& sync, TSQLConnection& corp, const std::function<int(int)>& portOf) {
    const QVector<TRow> branches =
        corp.Execute(QStringLiteral("select A1_ERROS, A1_ID, A1_LINKURL, A1_LINKPASS, A1_LINKUSER, "
                                    "A1_LINKPORT from CADFILIAL where A1_ERROS <= 3 and "
                                    "A1_SYNC_HABILITADO = 'S' and A1_ID <> 999 and "
                                    "coalesce(A1_LINKURL, '') <> '' order by A1_ID"))
            .Rows;
    for (const TRow& b : branches) {
        const int branch = b[1].ToInt();
        TDSRemoteConnection connection;
        ConectarFilial(corp, branch, portOf(branch), connection);
        corp.ExecuteUncounted(QStringLiteral("update CADFILIAL set A1_ERROS = 0 where A1_ID = ?"),
                              Positional({branch}));
        const QVector<TRow> entries =
            sync.Execute(QStringLiteral("select a.ENVCOD, a.ENVTABELA, a.ENVVLCHAVE, b.KEYFIELD, "
                                        "b.GENERATORNAME from ENVIO a left join DICIONARIO b on "
                                        "a.ENVTABELA = b.TABLENAME where ENVBLOQ = 'N' and ENVOK "
                                        "= 'N' and FILCOD = ? order by ENVCOD"),
                         Positional({branch}))
                .Rows;
        // One dictionary per branch, so its caches serve all of this branch's entries and are read
        // again for the next branch.
        JsonDictionary dictionary(sync);
        for (const TRow& e : entries) {
            TTabelaGenericaClient proxy(connection, true);
            proxy.setGeneratorName(e[4].ToString());
            proxy.setKeyField(e[3].ToString());
            proxy.setTableName(e[1].ToString());
            proxy.Sincronizar(new TJSONValue(
                RecordJson(dictionary, corp, e[1].ToString(), e[3].ToString(), e[2].ToString())));
            // Both deletions commit together, so the entry and its error rows leave the queue at
            // once.
            Tx ts(sync);
            sync.ExecuteUncounted(QStringLiteral("delete from LOGERROS where ENVCOD = ?"),
                                  Positional({e[0]}));
            sync.ExecuteUncounted(QStringLiteral("delete from Envio where ENVCOD = ?"),
                                  Positional({e[0]}));
            ts.Commit();
        }
    }
}
