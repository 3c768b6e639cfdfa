/*
 * Runs one statement through a TSQLConnection and loads its whole result into the dataset as a
 * packet, or runs it for a row count through ExecSQL. Parameters are bound marker by marker on
 * each run: unnamed ones by position from Params, named ones from an open master's field of that
 * name, else from Params. A detail and its master point at each other, and SetDataSource and the
 * destructor keep both sides in step.
 */
#include "dataset/SQLDataSet.h"
#include "dataset/DataSetData.h"

TSQLDataSet::TSQLDataSet() = default;

TSQLDataSet::~TSQLDataSet() {
    SetDataSource(nullptr);
    // Details are unlinked by hand because calling SetDataSource on each would remove it from
    // details_ while this loop walks that list.
    for (TSQLDataSet* detail : details_) {
        detail->dataSource_ = nullptr;
        detail->master_ = nullptr;
    }
}

TSQLConnection& TSQLDataSet::Connection() const {
    if (!SQLConnection)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + QStringLiteral(": ")) +
                             QStringLiteral("Falta a SQLConnection"));
    return *SQLConnection;
}

void TSQLDataSet::RefreshParams() {
    QStringList names;
    for (const QString& n : ParseSqlParams(StatementText()).Names)
        names << n;
    Params.AssignNames(names);
}

TParam& TSQLDataSet::ParamByName(const QString& name) {
    if (TParam* p = Params.FindParam(name))
        return *p;
    // Only a name not yet in Params rebuilds the list.
    RefreshParams();
    return Params.ParamByName(name);
}

void TSQLDataSet::SetDataSource(TDataSource* source) {
    // The old link is undone before a new one is made, so this dataset sits in at most one
    // master's list.
    if (master_)
        master_->details_.removeAll(this);
    master_ = nullptr;
    dataSource_ = source;
    if (dataSource_ && dataSource_->DataSet())
        if ((master_ = dynamic_cast<TSQLDataSet*>(dataSource_->DataSet())))
            master_->details_.append(this);
}

TParams TSQLDataSet::BindParams() const {
    const TParsedSql parsed = ParseSqlParams(StatementText());
    TDataSet* master = dataSource_ ? dataSource_->DataSet() : nullptr;
    TParams out;
    int positional = 0;
    // For example, markers :ID, ?, :ID give two values, ID and one unnamed. The repeated name is
    // skipped, and positional counts only unnamed markers, so the ? takes Params[0].
    for (const QString& name : parsed.Names) {
        if (name.isEmpty()) {
            if (positional >= Params.Count())
                throw EDatabaseError(
                    QStringLiteral("Sem valor para o parâmetro %1").arg(positional + 1));
            out.Add(QString(), Params[positional++].Value);
            continue;
        }
        if (out.FindParam(name))
            continue;
        // An open master's field wins over a value set in Params.
        if (master && master->Active())
            if (TField* f = master->FindField(name)) {
                out.Add(name, f->Value());
                continue;
            }
        const TParam* p = Params.FindParam(name);
        if (!p)
            throw EDatabaseError((Name.isEmpty() ? QString() : Name + QStringLiteral(": ")) +
                                 QStringLiteral("Sem valor para o parâmetro '%1'").arg(name));
        out.Add(name, p->Value);
    }
    return out;
}

void TSQLDataSet::InternalOpen() {
    TSQLConnection& conn = Connection();
    const QString sql = StatementText();
    if (sql.trimmed().isEmpty())
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + QStringLiteral(": ")) +
                             QStringLiteral("O comando SQL está vazio"));
    TSQLResult result = conn.Execute(sql, BindParams());
    resultFields_ = result.Fields;
    TDataPacket packet;
    for (const TFieldMeta& m : result.Fields)
        packet.Fields.append(TPacketField{m, false, nullptr});
    packet.Rows.reserve(result.Rows.size());
    // Rows are moved out of result, which is not read after this loop.
    for (TRow& row : result.Rows)
        packet.Rows.append(TPacketRow{std::move(row), {}});
    LoadPacket(packet);
}

void TSQLDataSet::InternalClose() {}

qint64 TSQLDataSet::ExecSQL() {
    TSQLConnection& conn = Connection();
    return conn.Execute(StatementText(), BindParams()).RowsAffected;
}

QString TSQLQuery::StatementText() const {
    return SQL.isEmpty() ? CommandText : SQL.join(QLatin1Char('\n'));
}
