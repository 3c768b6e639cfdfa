#pragma once
// TSQLDataSet: one statement on a TSQLConnection. Opening runs it and holds its whole result
// (read only); ExecSQL runs a statement without rows. A detail query linked to a master
// through DataSource takes the values of its parameters from the master's current record.
#include "dataset/DataSet.h"
#include "db/SQLConnection.h"

class TSQLDataSet : public TDataSet {
public:
    TSQLDataSet();
    ~TSQLDataSet() override;

    TSQLConnection* SQLConnection = nullptr;
    QString CommandText; // ":name" parameters, matched by name without regard to case
    QString CommandType = QStringLiteral("Dbx.SQL");
    TParams Params;

    // Parameter of the statement; the list is filled from the statement's markers first.
    TParam& ParamByName(const QString& name);
    // Rebuilds Params from the statement's markers, keeping the values of names that stay.
    void RefreshParams();

    // Master link: parameters named like a field of the master's dataset take that field's
    // value from the master's current record.
    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    QList<TSQLDataSet*> Details() const { return details_; } // queries linked to this one

    // Runs a statement that returns no rows; returns the number of rows it changed.
    qint64 ExecSQL();

    // The statement text as run (CommandText here; the SQL lines for TSQLQuery).
    virtual QString StatementText() const { return CommandText; }
    // Result columns of the last open, with their table and column of origin.
    const QVector<TFieldMeta>& ResultFields() const { return resultFields_; }

    bool CanModify() const override { return false; }

protected:
    void InternalOpen() override;
    void InternalClose() override;

private:
    TSQLConnection& Connection() const; // raises when none is set
    TParams BindParams() const;

    TDataSource* dataSource_ = nullptr;
    TSQLDataSet* master_ = nullptr; // the linked master, kept so the link can be undone even
                                    // after the data source between them is gone
    QList<TSQLDataSet*> details_;
    QVector<TFieldMeta> resultFields_;
};

// The same with the statement held as lines.
class TSQLQuery : public TSQLDataSet {
public:
    QStringList SQL;
    QString StatementText() const override;
};
