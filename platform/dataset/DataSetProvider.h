#pragma once
// TDataSetProvider: serves a TSQLDataSet's result (with nested detail queries) to client
// datasets and writes their change logs back with generated statements. The update table is
// the table of the result's first column that has one; key columns are that table's primary
// key (or the fields flagged InKey). Values always travel as parameters.
#include "dataset/DataPacket.h"
#include "dataset/SQLDataSet.h"

#include <functional>

enum class TUpdateMode {
    upWhereAll,     // condition on the old value of every non-blob column (default)
    upWhereChanged, // key columns and the old values of the changed columns
    upWhereKeyOnly  // key columns only
};

// Provider options, combined with "|".
using TProviderOptions = unsigned;
enum : unsigned {
    poAllowCommandText = 1, // a client dataset's CommandText replaces the query's statement
    poUseQuoteChar = 2,     // names in generated statements are quoted
    poReadOnly = 4,         // refuses every change
    poDisableInserts = 8,
    poDisableEdits = 16,
    poDisableDeletes = 32,
};

// A change the database refused, or an update or delete that hit no row.
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(QString message, int code, TUpdateKind kind, QStringList fieldNames,
                 TDeltaRow row);

    TUpdateKind UpdateKind;
    QStringList FieldNames; // columns of the row, in the order of its values
    TDeltaRow Row;          // the failing row's old and new values
    Variant OldValue(const QString& fieldName) const;
    Variant NewValue(const QString& fieldName) const;
};

// Called for each failed row; raising from it stops the apply, which then raises that error.
// Returning counts the row as failed.
using TResolverErrorEvent = std::function<void(const EUpdateError& E)>;

struct TApplyResult {
    int ErrorCount = 0;
    QVector<quint64> Applied; // record ids written to the database
    bool Completed = true;    // false when stopped by too many errors (nothing kept)
};

class TDataSetProvider {
public:
    TDataSetProvider() = default;
    explicit TDataSetProvider(TSQLDataSet* dataSet) : DataSet(dataSet) {}
    TDataSetProvider(const TDataSetProvider&) = delete;
    TDataSetProvider& operator=(const TDataSetProvider&) = delete;

    QString Name;
    TSQLDataSet* DataSet = nullptr;
    TProviderOptions Options = 0;
    TUpdateMode UpdateMode = TUpdateMode::upWhereAll;
    TResolverErrorEvent OnUpdateError;

    // Opens the query (with commandText when not empty and allowed), reads every row and
    // every nested detail, and closes it again.
    TDataPacket GetRecords(const QString& commandText, const TParams& params);
    // Parameter names of the statement that would run.
    QStringList ParamNames(const QString& commandText) const;
    // Runs a statement without rows; returns the rows it changed.
    qint64 Execute(const QString& commandText, const TParams& params);

    // Writes a change log in order inside the connection's current transaction, or in a
    // transaction of its own (all or nothing) when none is open. Stops after more than
    // maxErrors failed rows (maxErrors < 0: never), undoing everything it wrote.
    TApplyResult ApplyUpdates(const TDelta& delta, int maxErrors);

private:
    TSQLDataSet& CheckDataSet() const;
    QString StatementFor(const QString& commandText) const;
};
