#pragma once
// TfListSearch: the list of found rows that drops down from a TSmartEdit in the search layout.
// Shows the control's client dataset (which the control re-opens while the user types) with
// its row count in the status bar; a double click takes the row's key into the control.
#include "dataset/DataSet.h"
#include "uPopup.h"

class QLabel;
class QStatusBar;
class TDBGrid;
class TDBGridColumns;

class TfListSearch : public TfPopup {
    Q_OBJECT
public:
    explicit TfListSearch(TSmartEdit* pWinControl); // never throws

    TDBGrid* DBGridList;
    TDataSource DSList;
    QStatusBar* stBar1;
    QLabel* stBar1Panel0; // the status bar's one panel

    void SetDataSet(TDataSet* dataSet);
    void SetColumns(const TDBGridColumns& columns); // copied into the grid

private:
    void DBGridListDblClick();
    void DSListDataChange();
};
