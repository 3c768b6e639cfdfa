/*
 * Shows the rows of the edit control's dataset in a grid without headers, plus a row count, in a
 * tool window that opens without taking the focus. The data source's change handler refreshes the
 * count, and SetDataSet refreshes it at once for an already open dataset. A double click writes
 * the current row's key field into the control, then closes.
 */
#include "uListSearch.h"
#include "uSmartEdit.h"
#include "ui/DBGrid.h"
#include "ui/Guarded.h"

#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

TfListSearch::TfListSearch(TSmartEdit* pWinControl)
    : TfPopup(pWinControl, Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("fListSearch"));
    setWindowTitle(QStringLiteral("Selecione na lista"));
    // Shown beside the edit without taking the focus from it.
    setAttribute(Qt::WA_ShowWithoutActivating);

    DBGridList = new TDBGrid(this);
    DBGridList->horizontalHeader()->hide();
    DBGridList->verticalHeader()->hide();
    DBGridList->setShowGrid(false);
    // No drawing of its own: the current row in the platform's selection colour, each text
    // inside its cell.
    delete DBGridList->itemDelegate();
    // The old delegate is deleted first; the grid owns the new one.
    DBGridList->setItemDelegate(new QStyledItemDelegate(DBGridList));
    DBGridList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QFont fonteTitulo(QStringLiteral("Tahoma"));
    fonteTitulo.setPointSize(8);
    DBGridList->horizontalHeader()->setFont(fonteTitulo);

    stBar1 = new QStatusBar(this);
    stBar1->setFixedHeight(19);
    stBar1->setSizeGripEnabled(false);
    stBar1Panel0 = new QLabel(stBar1);
    stBar1Panel0->setFixedWidth(100);
    stBar1->addWidget(stBar1Panel0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(DBGridList, 1);
    layout->addWidget(stBar1);
    resize(326, 200);

    // Each data change of the source refreshes the count.
    DSList.OnDataChange = guarded([this] { DSListDataChange(); });
    connect(DBGridList, &TDBGrid::DblClick, this, guarded([this] {
                TEmUso emUso(*this);
                DBGridListDblClick();
            }));
}

void TfListSearch::SetDataSet(TDataSet* dataSet) {
    DSList.SetDataSet(dataSet);
    DBGridList->SetDataSet(dataSet);
    // An already open dataset gets its count now, without waiting for a change.
    if (dataSet && dataSet->Active())
        DSListDataChange();
}

void TfListSearch::SetColumns(const TDBGridColumns& columns) {
    DBGridList->SetColumns(columns);
}

void TfListSearch::DBGridListDblClick() {
    TDataSet* ds = DSList.DataSet();
    // The key is written only when there is a current row; the list closes either way.
    if (FWinControl && ds && ds->Active() && !ds->IsEmpty())
        FWinControl->SetKeyValue(ds->FieldByName(FWinControl->KeyField).Value());
    close();
}

void TfListSearch::DSListDataChange() {
    TDataSet* ds = DSList.DataSet();
    // A closed dataset leaves the last count shown.
    if (ds && ds->Active())
        stBar1Panel0->setText(QString::number(ds->RecordCount()) + QStringLiteral(" Registros"));
}
