#pragma once
// TBuscaRapida: knows one table (key column and list column) and looks rows up in it through a
// client dataset whose statement it replaces; opens the quick-search dialog and leaves the
// chosen row's key and list values in ValorChave and ValorLista.
#include "dataset/ClientDataSet.h"
#include "ui/DBGridColumns.h"
#include "ui/EditCharCase.h"
#include "variant/Variant.h"

#include <functional>

class TBuscaRapida;
class TfBuscaRapidaForm;

using TEditMask = QString;
using TBuscaRapidaNotifyEvent = std::function<void(TBuscaRapida& Sender)>;

class TBuscaRapida {
public:
    TBuscaRapida();
    ~TBuscaRapida();
    TBuscaRapida(const TBuscaRapida&) = delete;
    TBuscaRapida& operator=(const TBuscaRapida&) = delete;

    // Settings.
    QString NomeTabela; // read under the alias A
    QString CampoChave;
    QString CampoLista;                      // also the order of key look-ups
    TClientDataSet* ClientDataSet = nullptr; // not owned
    Variant ValorChave;                      // of the last look-up or choice
    Variant ValorLista;
    TEditMask MascaraChave; // kept with the settings; nothing applies it
    QString FiltroDefault;  // empty or "and ...", appended to every statement
    int FormWidth = 600;    // outer size of the dialog
    int FormHeight = 410;
    TEditCharCase CharCase = TEditCharCase::ecNormal; // of the dialog's search edit
    QString CampoDefaultParaPesquisa;    // the dialog's first search column; empty: CampoLista
    bool Cache = false;                  // the dialog remembers its last search
    TBuscaRapidaNotifyEvent onAfterOpen; // after each search of the dialog

    // The dialog's columns: the component's own collection until another one is assigned
    // (which is then referred to, not copied).
    TDBGridColumns& ColunasGrid() const { return *FColunasGrid; }
    void SetColunasGrid(TDBGridColumns* colunas) { FColunasGrid = colunas ? colunas : &FColunas; }

    // The remembered search, written by the dialog.
    QString FUltimaPesquisa;
    Variant FUltimoValorChave;
    bool FCached = false;

    // Whether a row with key pValor exists; loads ValorChave and ValorLista from it.
    bool ExisteValorChave(const QString& pValor);
    // The list value of the row with key pValor (null without one); loads both values.
    Variant ExisteValorLista(const Variant& pValor);
    int QuantasOpcoesExistem();
    Variant ValorChavePrimeiraOpcao(); // null when no row passes the filter
    void Limpar();
    void showFormBusca(); // the modal dialog; the choice lands in ValorChave and ValorLista

    // Checks a table or column name before it is pasted into a statement.
    static void CheckName(const QString& name);

    // The client dataset every statement runs through; raises a clear error when none is set.
    TClientDataSet& DataSet() const;

private:
    void CarregarValores(const QString& pValor);

    TDBGridColumns FColunas;
    TDBGridColumns* FColunasGrid = &FColunas;
};

// The dialog of the showFormBusca in progress (none outside it).
extern TfBuscaRapidaForm* fBuscaRapidaForm;
