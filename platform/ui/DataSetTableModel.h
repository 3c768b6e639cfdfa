#pragma once
// Table model over a dataset: one row per visible record in the dataset's order, one column per
// grid column, display texts of the fields. Follows the dataset through a data source (open,
// close, sort, cursor moves) and reports the dataset's current record as the current row.
// Cells are read from the dataset when the view asks for them, without moving its cursor, so a
// notification costs the same whatever the number of rows.
#include "dataset/DataSet.h"
#include "ui/DBGridColumns.h"

#include <QAbstractTableModel>
#include <QSet>

class TDataSetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetTableModel(QObject* parent = nullptr);

    TDataSet* DataSet() const { return source_.DataSet(); }
    void SetDataSet(TDataSet* dataSet);

    const TDBGridColumns& Columns() const { return columns_; }
    void SetColumns(const TDBGridColumns& columns);

    // Bold column titles (the sorted column).
    bool TitleBold(int column) const { return bold_.contains(column); }
    void SetTitleBold(int column, bool bold);

    int CurrentRow() const { return current_; } // -1 without a current record
    void SetCurrentRow(int row);                // moves the dataset's cursor

    // Takes the dataset's row count and current record again and repaints; called on its own
    // when the dataset notifies.
    void Reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void CurrentRowChanged(int row);

private:
    int DataSetRowCount() const;

    TDataSource source_;
    TDBGridColumns columns_;
    int rows_ = 0; // row count the view was last told
    QSet<int> bold_;
    int current_ = -1;
};
