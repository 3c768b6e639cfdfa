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
    rows_ = ReadRows();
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
    if (!ds || !ds->Active() || row < 0 || row >= int(rows_.size()) || row == current_)
        return;
    ds->SetRecNo(row + 1);
}

QVector<QStringList> TDataSetTableModel::ReadRows() const {
    QVector<QStringList> rows;
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty())
        return rows;
    // Walking the cursor notifies the data source; those notifications are ours.
    auto* self = const_cast<TDataSetTableModel*>(this);
    self->reading_ = true;
    const int recNo = ds->RecNo();
    ds->DisableControls();
    try {
        QVector<TField*> fields;
        for (const TDBGridColumn& c : columns_)
            fields.append(ds->FindField(c.FieldName));
        for (ds->First(); !ds->Eof(); ds->Next()) {
            QStringList texts;
            for (TField* f : fields)
                texts.append(f ? f->DisplayText() : QString());
            rows.append(texts);
        }
        ds->SetRecNo(recNo);
    } catch (...) {
        ds->EnableControls();
        self->reading_ = false;
        throw;
    }
    ds->EnableControls();
    self->reading_ = false;
    return rows;
}

void TDataSetTableModel::Reload() {
    if (reading_)
        return;
    // Reading the rows walks the cursor, which would post a record being edited or inserted;
    // the rows are read again when it is posted or cancelled.
    if (const TDataSet* ds = DataSet(); ds && (ds->State() == dsEdit || ds->State() == dsInsert))
        return;
    QVector<QStringList> rows = ReadRows();
    if (rows != rows_) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    TDataSet* ds = DataSet();
    const int current = ds && ds->Active() && !ds->IsEmpty() ? ds->RecNo() - 1 : -1;
    if (current != current_) {
        const int old = current_;
        current_ = current;
        if (old >= 0 && old < rowCount())
            emit headerDataChanged(Qt::Vertical, old, old);
        emit CurrentRowChanged(current_);
    }
    if (current_ >= 0) {
        emit headerDataChanged(Qt::Vertical, current_, current_);
        emit dataChanged(index(current_, 0), index(current_, columnCount() - 1));
    }
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_.Count();
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(rows_.size()))
        return {};
    return rows_[index.row()].value(index.column());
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
        font.setBold(bold_.contains(section));
        return font;
    }
    return {};
}
