#pragma once
// TfrmBuscaFuncao: the modal function picker. The operator filters the functions of the user
// control by module, code and name, marks any number of them (F4, F5, F6, double click) and
// confirms with OK. The opener lists the codes to leave out in lFunJaTem before the modal show
// and reads the marked codes from lFunCod (and the row current at OK from wFunCod) after it.
#include "dataset/ClientDataSet.h"
#include "ui/DBGrid.h"
#include "ui/KeyPreviewDialog.h"

#include <QList>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TUserControl;

class TfrmBuscaFuncao : public TKeyPreviewDialog {
    Q_OBJECT
public:
    // Builds the picker and loads the module list; a failing module query is raised here.
    static std::unique_ptr<TfrmBuscaFuncao> Create(TUserControl* pUC);
    explicit TfrmBuscaFuncao(TUserControl* pUC); // runs no query and never throws

    QWidget* Panel1;
    QLabel* Label1;
    QComboBox* cbModulo; // lists cdsModulo; the item data is MODCOD
    QLabel* Label3;
    QLineEdit* edFunCod; // up to four digits
    QLabel* Label2;
    QLineEdit* edFunNome;
    QToolButton* btnFiltrar;
    TDBGrid* DBGrid1;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QPushButton* btnCancelar;
    QPushButton* btnOk;

    TClientDataSet cdsModulo;  // MODCOD, MODNOME
    TClientDataSet cdsEscolha; // MODNOME, FUNCOD, FUNNOME, Marca ("X" marked, " " not)

    TUserControl* UserControl() const { return FUserControl; }
    void SetUserControl(TUserControl* value) { FUserControl = value; }
    int wFunCod() const { return FwFunCod; }
    void SetwFunCod(int value) { FwFunCod = value; }

    QList<int> lFunCod;   // the marked codes in grid order, written by OK
    QList<int> lFunJaTem; // codes the list leaves out, set by the opener

    // Loads the grid from the filter fields and lFunJaTem; every row arrives unmarked.
    void AplicarFiltro();

protected:
    bool PreviewKeyPress(QWidget* control, QKeyEvent* event) override;

private:
    TClientDataSet& SharedDataSet() const;
    bool TemLinhas() const;
    void CarregarModulos();
    QString MontarConsulta() const;

    void btnFiltrarClick();
    void btnOkClick();
    void btnCancelarClick();
    void DBGrid1DblClick();
    void FormKeyDown(QWidget* control, QKeyEvent* event);
    bool FormKeyPress(QWidget* control, QKeyEvent* event); // true: the key is swallowed

    void MarcarDesmarcar();
    void MarcarTodos();
    void DesmarcarTodos();
    void MarcarTodas(const QString& marca);

    TUserControl* FUserControl;
    int FwFunCod = 0;
};
