/*
 * Serves a TSQLDataSet's rows to client datasets and writes their change logs back to the
 * database. GetRecords points the dataset at the statement to run, copies the caller's parameters,
 * reopens it and reads every row into a TDataPacket, reopening each linked detail query per master
 * row and reading it the same way; a guard closes each dataset it opened, even when reading
 * raises. ApplyUpdates picks the update table and key columns from the delta and builds one
 * insert, update or delete per row with StatementWriter. It runs them in order inside its own
 * transaction or a savepoint of the caller's, reports each refused or failed row through
 * OnUpdateError as an EUpdateError, and undoes everything once more than maxErrors rows fail.
 */
#include "dataset/DataSetProvider.h"

#include <QRandomGenerator>
#include <atomic>

EUpdateError::EUpdateError(QString message, int code, TUpdateKind kind, QStringList fieldNames,
                           TDeltaRow row)
    : EDatabaseError(std::move(message), code), UpdateKind(kind), FieldNames(std::move(fieldNames)),
      Row(std::move(row)) {}

namespace {
// Returns the value at the position of the first name that matches case-insensitively; a position
// past the end of the values gives null, and a name not in the list raises EDatabaseError.
Variant valueOf(const QStringList& names, const TRow& values, const QString& name) {
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i < values.size() ? values[i] : Variant::Null();
    throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(name));
}
} // namespace

Variant EUpdateError::OldValue(const QString& fieldName) const {
    return valueOf(FieldNames, Row.OldValues, fieldName);
}

Variant EUpdateError::NewValue(const QString& fieldName) const {
    return valueOf(FieldNames, Row.NewValues, fieldName);
}

// ---------------------------------------------------------------------------------------------

TSQLDataSet& TDataSetProvider::CheckDataSet() const {
    if (!DataSet)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + QStringLiteral(": ")) +
                             QStringLiteral("Falta a propriedade DataSet"));
    return *DataSet;
}

// A blank or whitespace-only commandText falls back to the dataset's own statement; any other text
// raises unless poAllowCommandText is set.
QString TDataSetProvider::StatementFor(const QString& commandText) const {
    if (commandText.trimmed().isEmpty())
        return CheckDataSet().StatementText();
    if (!(Options & poAllowCommandText))
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + QStringLiteral(": ")) +
                             QStringLiteral("Não é permitido alterar o CommandText"));
    return commandText;
}

namespace {

// A TSQLQuery already running this exact text is left alone; otherwise its SQL lines are cleared
// and CommandText is set. Other datasets just take the CommandText.
void useStatement(TSQLDataSet& ds, const QString& sql) {
    if (auto* q = dynamic_cast<TSQLQuery*>(&ds)) {
        if (q->StatementText() != sql) {
            q->SQL.clear();
            q->CommandText = sql;
        }
    } else {
        ds.CommandText = sql;
    }
}

// RefreshParams first brings the parameter list in line with the statement just set. Unnamed
// targets take the caller's parameters by position, counted over all of them; named ones match by
// name; unmatched targets keep their values. Example: targets (?, :ID, ?) with caller params [a,
// b] give a, the caller's ID if it has one, then b.
void copyParams(TSQLDataSet& ds, const TParams& params) {
    ds.RefreshParams();
    int positional = 0;
    for (int i = 0; i < ds.Params.Count(); ++i) {
        TParam& target = ds.Params[i];
        if (target.Name.isEmpty()) {
            if (positional < params.Count())
                target.Value = params[positional].Value;
            ++positional;
        } else if (const TParam* p = params.FindParam(target.Name)) {
            target.Value = p->Value;
        }
    }
}

// Closes a dataset that the provider opened, on every path.
struct CloseOnExit {
    TDataSet& ds;
    // Swallows every exception, since one escaping a destructor while another is unwinding would
    // end the program.
    ~CloseOnExit() {
        try {
            ds.Close();
        } catch (...) {
        }
    }
};

// An unnamed detail is named by its 1-based position, e.g. index 0 gives Detail1.
QString detailName(const TSQLDataSet& detail, int index) {
    return detail.Name.isEmpty() ? QStringLiteral("Detail%1").arg(index + 1) : detail.Name;
}

// Declared ahead because readOpen describes each detail's columns before this function is defined.
TDataPacketPtr describeDetail(TSQLDataSet& detail);

// Reads the open dataset's rows, and for each row the rows of every linked detail query.
TDataPacket readOpen(TSQLDataSet& ds) {
    TDataPacket packet;
    // The first result column with a relation names the table whose primary key marks key fields.
    QString table;
    for (const TFieldMeta& m : ds.ResultFields())
        if (table.isEmpty() && !m.RelationName.isEmpty())
            table = m.RelationName;
    QStringList key;
    if (!table.isEmpty() && ds.SQLConnection)
        key = ds.SQLConnection->PrimaryKeyColumns(table);
    for (const TFieldMeta& m : ds.ResultFields()) {
        // Flags a column as key only when it comes from that table and its name is in the key list
        // exactly as spelled.
        bool inKey = m.RelationName == table && key.contains(m.FieldName);
        packet.Fields.append(TPacketField{m, inKey, nullptr});
    }
    // Each detail becomes an extra ftDataSet field after the data columns, described without
    // running it so its columns are known even when the master has no rows.
    const QList<TSQLDataSet*> details = ds.Details();
    for (int i = 0; i < details.size(); ++i) {
        TFieldMeta m;
        m.Name = detailName(*details[i], i);
        m.DataType = TFieldType::ftDataSet;
        packet.Fields.append(TPacketField{m, false, describeDetail(*details[i])});
    }
    // Data values are read from the first dataCount fields by position, in the order of
    // ResultFields.
    const int dataCount = ds.ResultFields().size();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        TPacketRow row;
        row.Values.reserve(dataCount + details.size());
        for (int i = 0; i < dataCount; ++i)
            row.Values.append(ds.Fields()[i]->Value());
        for (TSQLDataSet* detail : details) {
            // The detail field's own value slot stays null; its rows travel in Details, one packet
            // per detail.
            row.Values.append(Variant::Null());
            // Close before Open so the detail runs again for this master row rather than staying
            // on the previous one.
            detail->Close();
            detail->Open();
            // Placed after Open so the detail is closed whether or not reading it raises; readOpen
            // recurses, so details of details are read too.
            CloseOnExit closer{*detail};
            row.Details.append(std::make_shared<const TDataPacket>(readOpen(*detail)));
        }
        packet.Rows.append(std::move(row));
    }
    return packet;
}

// Columns of a detail query without running it, for masters without rows.
TDataPacketPtr describeDetail(TSQLDataSet& detail) {
    auto packet = std::make_shared<TDataPacket>();
    // Without a connection the detail is described as a packet with no fields.
    if (!detail.SQLConnection)
        return packet;
    for (const TFieldMeta& m : detail.SQLConnection->Describe(detail.StatementText()))
        packet->Fields.append(TPacketField{m, false, nullptr});
    return packet;
}

} // namespace

TDataPacket TDataSetProvider::GetRecords(const QString& commandText, const TParams& params) {
    TSQLDataSet& ds = CheckDataSet();
    // Statement and parameters are set before the Close and Open, so an already open dataset runs
    // again with them.
    useStatement(ds, StatementFor(commandText));
    copyParams(ds, params);
    ds.Close();
    ds.Open();
    // Closes the dataset on return and when reading raises.
    CloseOnExit closer{ds};
    return readOpen(ds);
}

// Empty names are each kept; a repeated name is kept once, in its first spelling, e.g. :ID, :id
// and one unnamed marker give ID and an empty name.
QStringList TDataSetProvider::ParamNames(const QString& commandText) const {
    QStringList names;
    for (const QString& n : ParseSqlParams(StatementFor(commandText)).Names)
        if (n.isEmpty() || !names.contains(n, Qt::CaseInsensitive))
            names << n;
    return names;
}

qint64 TDataSetProvider::Execute(const QString& commandText, const TParams& params) {
    TSQLDataSet& ds = CheckDataSet();
    useStatement(ds, StatementFor(commandText));
    copyParams(ds, params);
    // No Open happens here, so BeforeOpen is called by hand.
    ds.Close();
    if (ds.BeforeOpen)
        ds.BeforeOpen(ds); // binds the connection as an open would
    return ds.ExecSQL();
}

// ---------------------------------------------------------------------------------------------
// Writing changes back

namespace {

// One generated statement with its values in marker order.
struct Statement {
    QString Sql;
    TParams Params;
};

// Builds the statements for rows of one table; column and key positions index delta.Fields, and
// the delta is held by reference, so it must outlive the writer.
class StatementWriter {
public:
    StatementWriter(const TDelta& delta, const QString& table, const QVector<int>& columns,
                    const QVector<int>& keys, TUpdateMode mode, bool quote)
        : delta_(delta), table_(table), columns_(columns), keys_(keys), mode_(mode), quote_(quote) {
    }

    // A kind outside the three gives an empty statement, which ApplyUpdates counts as applied
    // without running anything.
    Statement For(const TDeltaRow& row) const {
        switch (row.Kind) {
        case TUpdateKind::ukInsert:
            return Insert(row);
        case TUpdateKind::ukModify:
            return Update(row);
        case TUpdateKind::ukDelete:
            return Delete(row);
        }
        return {};
    }

private:
    // A name stays bare only when quoting is off, it is a plain identifier and it is already upper
    // case; otherwise it is double-quoted with inner quotes doubled. Example: CUSTOMER stays,
    // Customer becomes "Customer".
    QString Name(const QString& name) const {
        if (!quote_ && IsPlainIdentifier(name) && name == name.toUpper())
            return name;
        return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
               QLatin1Char('"');
    }

    QString Column(int i) const { return Name(delta_.Fields[i].FieldName); }

    // Parameters are unnamed, so values bind by the order they are added, which must follow the
    // order of the markers; an empty value is sent as null.
    static void add(Statement& s, const Variant& v) {
        s.Params.Add(QString(), v.IsEmpty() ? Variant::Null() : v);
    }

    Statement Insert(const TDeltaRow& row) const {
        Statement s;
        QStringList names, markers;
        for (int i : columns_) {
            if (!delta_.Flags[i].InUpdate || row.NewValues[i].IsEmpty())
                continue; // never assigned: the column's default applies
            names << Column(i);
            markers << QStringLiteral("?");
            add(s, row.NewValues[i]);
        }
        if (names.isEmpty())
            s.Sql = QStringLiteral("insert into %1 default values").arg(Name(table_));
        else
            s.Sql = QStringLiteral("insert into %1 (%2) values (%3)")
                        .arg(Name(table_), names.join(QStringLiteral(", ")),
                             markers.join(QStringLiteral(", ")));
        return s;
    }

    // Only columns flagged InUpdate and marked changed are set; none gives an empty statement,
    // which is counted as applied.
    Statement Update(const TDeltaRow& row) const {
        Statement s;
        QStringList sets;
        for (int i : columns_) {
            if (!delta_.Flags[i].InUpdate || !row.Changed.value(i))
                continue;
            sets << Column(i) + QStringLiteral(" = ?");
            add(s, row.NewValues[i]);
        }
        if (sets.isEmpty())
            return s; // nothing of the table changed
        s.Sql =
            QStringLiteral("update %1 set %2").arg(Name(table_), sets.join(QStringLiteral(", ")));
        Where(s, row);
        return s;
    }

    Statement Delete(const TDeltaRow& row) const {
        Statement s;
        s.Sql = QStringLiteral("delete from %1").arg(Name(table_));
        Where(s, row);
        return s;
    }

    // SET values are added before these, matching marker order. A null old value becomes "is null"
    // with no parameter, since "= null" matches nothing in SQL. The used list keeps a key column
    // that is also conditioned below from appearing twice.
    void Where(Statement& s, const TDeltaRow& row) const {
        QStringList conds;
        QVector<int> used;
        auto cond = [&](int i) {
            if (used.contains(i))
                return;
            used << i;
            const Variant& old = row.OldValues[i];
            if (old.IsEmptyOrNull()) {
                conds << Column(i) + QStringLiteral(" is null");
            } else {
                conds << Column(i) + QStringLiteral(" = ?");
                add(s, old);
            }
        };
        // upWhereAll skips the keys here and conditions every non-blob column flagged InWhere;
        // upWhereChanged adds such columns only when a modified row changed them; upWhereKeyOnly
        // uses the keys alone. Example: keys {0}, columns {0,1,2}, column 2 changed,
        // upWhereChanged gives "where ID = ? and C = ?".
        if (mode_ != TUpdateMode::upWhereAll)
            for (int i : keys_)
                cond(i);
        for (int i : columns_) {
            if (IsBlobType(delta_.Fields[i].DataType) || !delta_.Flags[i].InWhere)
                continue;
            if (mode_ == TUpdateMode::upWhereAll ||
                (mode_ == TUpdateMode::upWhereChanged && row.Kind == TUpdateKind::ukModify &&
                 row.Changed.value(i)))
                cond(i);
        }
        s.Sql += QStringLiteral(" where ") + conds.join(QStringLiteral(" and "));
    }

    const TDelta& delta_;
    QString table_;
    QVector<int> columns_, keys_;
    TUpdateMode mode_;
    bool quote_;
};

// Gives each savepoint of this process a distinct name, even across threads.
std::atomic<quint32> savepointSerial{0};

// Whether the condition of an update or delete holds every primary-key column of the table.
bool LocatesOneRow(TSQLConnection& conn, const TDelta& delta, const QString& table,
                   const QVector<int>& columns, const QVector<int>& keys, TUpdateMode mode) {
    // Names compare exactly; a table without a primary key never counts as located.
    const QStringList pk = conn.PrimaryKeyColumns(table);
    for (const QString& k : pk) {
        bool conditioned = false;
        for (int i : columns)
            if (delta.Fields[i].FieldName == k)
                conditioned = mode == TUpdateMode::upWhereAll
                                  ? delta.Flags[i].InWhere && !IsBlobType(delta.Fields[i].DataType)
                                  : keys.contains(i);
        if (!conditioned)
            return false;
    }
    return !pk.isEmpty();
}

} // namespace

TApplyResult TDataSetProvider::ApplyUpdates(const TDelta& delta, int maxErrors) {
    TApplyResult result;
    // An empty delta returns before touching the dataset or its connection.
    if (delta.Rows.isEmpty())
        return result;
    TSQLDataSet& ds = CheckDataSet();
    // As in Execute, BeforeOpen is run to bind a connection when the dataset has none.
    if (!ds.SQLConnection && ds.BeforeOpen)
        ds.BeforeOpen(ds);
    if (!ds.SQLConnection)
        throw EDatabaseError(QStringLiteral("Falta a SQLConnection"));
    TSQLConnection& conn = *ds.SQLConnection;
    const QString prefix = Name.isEmpty() ? QString() : Name + QStringLiteral(": ");

    // Update table: the table of the first column that has one; only its columns are written.
    QString table;
    for (const TFieldMeta& m : delta.Fields)
        if (!m.RelationName.isEmpty() && !m.FieldName.isEmpty()) {
            table = m.RelationName;
            break;
        }
    if (table.isEmpty())
        throw EDatabaseError(
            prefix + QStringLiteral("Não foi possível aplicar: nenhuma tabela a atualizar"));
    QVector<int> columns, keys;
    // Nested ftDataSet fields and columns of other tables are never written.
    for (int i = 0; i < delta.Fields.size(); ++i)
        if (delta.Fields[i].RelationName == table && !delta.Fields[i].FieldName.isEmpty() &&
            delta.Fields[i].DataType != TFieldType::ftDataSet)
            columns << i;
    for (int i : columns)
        if (delta.Flags[i].InKey)
            keys << i;
    // Without InKey flags, the key comes from the table's primary key; a key with any column
    // missing from the result is dropped.
    if (keys.isEmpty()) {
        const QStringList pk = conn.PrimaryKeyColumns(table);
        for (const QString& k : pk)
            for (int i : columns)
                if (delta.Fields[i].FieldName == k) {
                    keys << i;
                    break;
                }
        if (keys.size() != pk.size())
            keys.clear(); // a key not fully in the result cannot locate a row
    }
    // upWhereAll can locate rows by all their old values, so only it may run without a key.
    if (keys.isEmpty() && UpdateMode != TUpdateMode::upWhereAll)
        throw EDatabaseError(prefix +
                             QStringLiteral("A tabela %1 não tem chave primária: os registros não "
                                            "podem ser localizados para atualizar")
                                 .arg(table));
    const StatementWriter writer(delta, table, columns, keys, UpdateMode, Options & poUseQuoteChar);
    // One name per delta field, in value order, for the handler's OldValue and NewValue lookups.
    QStringList fieldNames;
    for (const TFieldMeta& m : delta.Fields)
        fieldNames << m.Name;

    // All or nothing: a transaction of its own, or a savepoint inside the caller's. A single
    // row located by its key needs no savepoint: its one statement either fails, which Firebird
    // undoes by itself, or hits at most one row, which is kept.
    const bool own = !conn.InTransaction();
    const bool located = LocatesOneRow(conn, delta, table, columns, keys, UpdateMode);
    // One insert, or one row whose condition holds the whole primary key, runs in the caller's
    // transaction without a savepoint.
    const bool single =
        delta.Rows.size() == 1 && (delta.Rows[0].Kind == TUpdateKind::ukInsert || located);
    // A random transaction id below 2^30, at read-committed isolation.
    TTransactionDesc td{QRandomGenerator::global()->bounded(1u << 30), xilREADCOMMITTED};
    TTransactionGuard guard;
    QString savepoint;
    if (own) {
        guard = conn.StartTransaction(td);
    } else if (!single) {
        savepoint = QStringLiteral("DSP_APPLY_%1").arg(++savepointSerial);
        conn.Execute(QStringLiteral("savepoint ") + savepoint);
    }
    // A single row run inside the caller's transaction has no savepoint, so there is nothing to
    // undo here; errors while undoing are swallowed.
    auto undo = [&] {
        try {
            if (own)
                conn.Rollback(td);
            else if (!savepoint.isEmpty())
                conn.Execute(QStringLiteral("rollback to savepoint ") + savepoint);
        } catch (const std::exception&) {
            // the connection is gone: the server undoes the transaction itself
        }
    };

    try {
        for (const TDeltaRow& row : delta.Rows) {
            QString refusal;
            // Refusals by option are checked before any statement is built, and count as failed
            // rows without touching the database.
            if (Options & poReadOnly)
                refusal = QStringLiteral("Alterações não são permitidas");
            else if (row.Kind == TUpdateKind::ukInsert && (Options & poDisableInserts))
                refusal = QStringLiteral("Inclusões não são permitidas");
            else if (row.Kind == TUpdateKind::ukModify && (Options & poDisableEdits))
                refusal = QStringLiteral("Modificações não são permitidas");
            else if (row.Kind == TUpdateKind::ukDelete && (Options & poDisableDeletes))
                refusal = QStringLiteral("Exclusões não são permitidas");
            int code = 0;
            if (refusal.isEmpty()) {
                Statement st = writer.For(row);
                if (st.Sql.isEmpty()) {
                    result.Applied << row.RecordId;
                    continue;
                }
                // A statement that hits at most one row of a keyed table tells by the row it
                // returns whether it hit one, which spares a request for the count.
                if (located)
                    st.Sql += QStringLiteral(" returning 1");
                try {
                    const TSQLResult done = conn.Execute(st.Sql, st.Params);
                    const qint64 hit =
                        !located ? done.RowsAffected
                                 : qint64(!done.Rows.isEmpty() && !done.Rows[0].value(0).IsNull());
                    if (hit == 1) {
                        result.Applied << row.RecordId;
                        continue;
                    }
                    // Zero hits means the old values no longer match; more than one means the
                    // condition was not unique.
                    refusal = hit == 0
                                  ? QStringLiteral(
                                        "Registro não encontrado ou alterado por outro usuário")
                                  : QStringLiteral("A alteração atingiu %1 registros em vez de um")
                                        .arg(hit);
                } catch (const EDatabaseError& e) {
                    // The transaction went with a lost connection: the rows after this one
                    // would be written each on its own, so the apply ends here.
                    if (!conn.InTransaction())
                        throw;
                    refusal = e.Message;
                    code = e.ErrorCode;
                }
            }
            ++result.ErrorCount;
            // An exception from the handler reaches the outer catch, which undoes everything and
            // raises it again.
            if (OnUpdateError)
                OnUpdateError(EUpdateError(refusal, code, row.Kind, fieldNames, row));
            // maxErrors 0 stops at the first failure; with 2 the third stops it. Failures within
            // the limit still commit the other rows.
            if (maxErrors >= 0 && result.ErrorCount > maxErrors) {
                undo();
                // Everything written was undone, so no record id counts as applied.
                result.Applied.clear();
                result.Completed = false;
                return result;
            }
        }
        // A single row in the caller's transaction has neither transaction nor savepoint to end.
        if (own)
            conn.Commit(td);
        else if (!savepoint.isEmpty())
            conn.Execute(QStringLiteral("release savepoint ") + savepoint);
    } catch (...) {
        undo();
        throw;
    }
    return result;
}
