#pragma once
// Read-only data grid over a dataset: whole-row selection that follows the dataset's cursor,
// the current row drawn sky blue with black text, title clicks reported, bold titles.
#include "ui/DataSetTableModel.h"

#include <QColor>
#include <QTableView>

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    static QColor CurrentRowColor() { return QColor(166, 202, 240); }

    TDataSetTableModel& Model() { return model_; }
    TDataSet* DataSet() const { return model_.DataSet(); }
    void SetDataSet(TDataSet* dataSet) { model_.SetDataSet(dataSet); }

    // Replaces the columns; widths and visibility are applied to the view. Widths are designed
    // for Tahoma 8 pt: the view scales them to its font, and a shown title always fits.
    const TDBGridColumns& Columns() const { return model_.Columns(); }
    void SetColumns(const TDBGridColumns& columns);
    int ShownWidth(const TDBGridColumn& column) const;

    // Room around a title's text in its section (the style's margin and the sort mark).
    static constexpr int kTitleMargin = 8;

    void SetTitleBold(int column, bool bold) { model_.SetTitleBold(column, bold); }
    bool TitleBold(int column) const { return model_.TitleBold(column); }

    // Centre of a column's title and of a data cell, for clicks.
    QPoint TitlePos(int column) const;
    QPoint CellPos(int row, int column) const;

    // With cell hints on, resting the mouse on a cell shows the cell's full text.
    void SetCellHints(bool on) { cellHints_ = on; }
    bool CellHints() const { return cellHints_; }

    // Rows are chosen whole: bringing a row into view never scrolls the grid sideways.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void TitleClick(int column);
    void DblClick(); // on a data row

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void FollowDataSet(int row);

    TDataSetTableModel model_;
    bool following_ = false;
    bool cellHints_ = false;
};
