/*
 * Shows an attached dataset as rows and columns. rows_ caches the record count and current_ the
 * current record, and every state or data notification from source_ calls Reload to refresh both.
 * Cells are read by record number (row + 1) through ReadRecord. The view's cursor moves come back
 * through SetCurrentRow.
 */
#include "DataSetTableModel.h"

#include <QFont>

TDataSetTableModel::TDataSetTableModel(QObject* parent) : QAbstractTableModel(parent) {
    source_.OnStateChange = [this] { Reload(); };
    source_.OnDataChange = [this] { Reload(); };
}

void TDataSetTableModel::SetDataSet(TDataSet* dataSet) {
    source_.SetDataSet(dataSet);
    Reload();
}

void TDataSetTableModel::SetColumns(const TDBGridColumns& columns) {
    beginResetModel();
    columns_ = columns;
    bold_.clear();
    // The row count is taken inside the reset, so the view gets the new columns and rows together.
    rows_ = DataSetRowCount();
    endResetModel();
}

void TDataSetTableModel::SetTitleBold(int column, bool bold) {
    if (bold)
        bold_.insert(column);
    else
        bold_.remove(column);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TDataSetTableModel::SetCurrentRow(int row) {
    TDataSet* ds = DataSet();
    // Rows are 0-based and records 1-based, so row 0 becomes SetRecNo(1). A move to the row
    // already current is skipped.
    if (!ds || !ds->Active() || row < 0 || row >= rows_ || row == current_)
        return;
    ds->SetRecNo(row + 1);
}

int TDataSetTableModel::DataSetRowCount() const {
    const TDataSet* ds = DataSet();
    return ds && ds->Active() ? ds->RecordCount() : 0;
}

void TDataSetTableModel::Reload() {
    // A record being edited or inserted is shown once it is posted or cancelled.
    if (const TDataSet* ds = DataSet(); ds && (ds->State() == dsEdit || ds->State() == dsInsert))
        return;
    const int rows = DataSetRowCount();
    // A changed count resets the view. An equal count only repaints, so 10 records before and
    // after a sort emit dataChanged from (0,0) to (9, last column).
    if (rows != rows_) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    } else if (rows_ > 0 && columnCount() > 0) {
        // Values or order may have changed: the view reads again what it shows.
        emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
    }
    TDataSet* ds = DataSet();
    // -1 when there is no dataset, it is inactive, or it is empty; otherwise RecNo minus 1.
    const int current = ds && ds->Active() && !ds->IsEmpty() ? ds->RecNo() - 1 : -1;
    if (current != current_) {
        const int old = current_;
        current_ = current;
        // The old row's indicator is cleared only if that row still exists after a shrink.
        if (old >= 0 && old < rowCount())
            emit headerDataChanged(Qt::Vertical, old, old);
        emit CurrentRowChanged(current_);
    }
    // Refreshed on every reload, including after a reset above.
    if (current_ >= 0)
        emit headerDataChanged(Qt::Vertical, current_, current_);
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_.Count();
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
    TDataSet* ds = DataSet();
    // Only display text is served, and a row past the cached count yields nothing.
    if (role != Qt::DisplayRole || !ds || !index.isValid() || index.row() >= rows_)
        return {};
    // Between a change the dataset did not announce (controls disabled) and the next
    // notification the row may be gone; it then shows empty.
    try {
        QString text;
        ds->ReadRecord(index.row() + 1, [&] {
            // A field name the dataset lacks leaves the cell empty.
            if (const TField* f = ds->FindField(columns_[index.column()].FieldName))
                text = f->DisplayText();
        });
        return text;
    } catch (...) {
        return {};
    }
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        // The row indicator marks the current record.
        if (role == Qt::DisplayRole)
            return section == current_ ? QStringLiteral("\u25B6") : QString();
        return {};
    }
    if (section < 0 || section >= columns_.Count())
        return {};
    if (role == Qt::DisplayRole)
        return columns_[section].TitleCaption();
    if (role == Qt::FontRole) {
        QFont font;
        // Every title gets a font; only the bold flag differs between columns.
        font.setBold(bold_.contains(section));
        return font;
    }
    return {};
}
