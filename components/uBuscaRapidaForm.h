#pragma once
// TfBuscaRapidaForm: the modal quick-search dialog of TBuscaRapida. The user types the start of
// a value of the search column, searches, moves through the result, sorts it by a title click
// and confirms a row (Enter, double click) or cancels (Esc). The choice goes into the
// component's ValorChave/ValorLista and into wValorChaveEscolhido.
#include "ui/DBGrid.h"
#include "ui/EditCharCase.h"
#include "ui/KeyPreviewDialog.h"
#include "variant/Variant.h"

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QStatusBar;
class QToolButton;
class TBuscaRapida;
class TClientDataSet;

class TfBuscaRapidaForm : public TKeyPreviewDialog {
    Q_OBJECT
public:
    // Builds the dialog and, with the component's cache on, repeats the remembered search
    // (whose failure is raised here).
    static std::unique_ptr<TfBuscaRapidaForm> Create(TBuscaRapida& pBuscaRapida,
                                                     const TDBGridColumns& Colunas);
    TfBuscaRapidaForm(TBuscaRapida& pBuscaRapida, const TDBGridColumns& Colunas); // never throws

    QWidget* Panel1;
    QLabel* lbCampoLista;
    QLineEdit* edCampoLista;
    QToolButton* sbBusca;
    QLabel* Label1;
    QCheckBox* ckbDiferenciarMaiusMinusc;
    TDBGrid* DBGrid1;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel; // the status bar's one panel

    const Variant& wValorChaveEscolhido() const { return FwValorChaveEscolhido; }
    void SetwValorChaveEscolhido(const Variant& value) { FwValorChaveEscolhido = value; }
    const QString& campoBusca() const { return FcampoBusca; }
    void SetcampoBusca(const QString& value) { FcampoBusca = value; }

    // The dialog's outer size, frame included, as designed for Tahoma (scaled to the font used).
    void SetOuterSize(int width, int height);
    void SetCharCase(TEditCharCase charCase);

    // Sorts CDS by the column's field, ascending unless it already is (then descending), and
    // makes that column's title the only bold one.
    static void OrdenaDataSetGrid(TClientDataSet& CDS, int Column, TDBGrid& dbgPrin);

protected:
    bool PreviewKeyPress(QWidget* control, QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TClientDataSet& DataSet() const;
    bool TemLinhaAtual() const;
    void RestaurarCache();

    void edCampoListaChange();
    void edCampoListaKeyDown(int key);
    void sbBuscaClick();
    void DBGrid1DblClick();
    void DBGrid1TitleClick(int column);
    void FormKeyDown(int key);
    void FormClose();

    void MontarConsulta();
    void ConfirmarEscolha();
    void CancelarEscolha();
    void LimparPesquisa();
    void GuardarCache();
    void LimparCache();

    void AjustarTamanhoExterno();

    TBuscaRapida& FBuscaRapida;
    QSize FOuterSize; // empty until SetOuterSize
    Variant FwValorChaveEscolhido;
    QString FcampoBusca;
};
