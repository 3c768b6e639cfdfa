#pragma once
// What the user and profile maintenance forms share: the window with its list and edit pages,
// the right check of their buttons, the list-box items that carry user-control objects, and
// the table of granted functions with its "Adicionar..." (function picker) and "Remover".
#include "dataset/ClientDataSet.h"
#include "ui/DBGrid.h"
#include "ui/EditCharCase.h"
#include "ui/KeyPreviewDialog.h"

#include <QList>
#include <QListWidget>
#include <QListWidgetItem>
#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;
class TFuncao;
class TUserControl;

// Asks the component for the function (its own refusal box included); with ComAviso a refusal
// also shows "Função do sistema não permitida!\r\rAcesso negado!".
bool PermiteFuncao(TUserControl* uc, int Codigo, bool ComAviso);

// Runs the query on the shared dataset and hands back a copy of its rows, the dataset closed.
TDataPacket CopiarConsulta(TClientDataSet& cds, const QString& sql);

// A list-box item with the object it stands for; the object lives while any holder refers to
// it.
template <class T> class TItemObjeto : public QListWidgetItem {
public:
    TItemObjeto(const QString& texto, std::shared_ptr<T> objeto)
        : QListWidgetItem(texto), Objeto(std::move(objeto)) {}
    std::shared_ptr<T> Objeto;
};

// The objects carried by the items of a list box, first to last.
template <class T> QList<std::shared_ptr<T>> ObjetosDaLista(const QListWidget* lista) {
    QList<std::shared_ptr<T>> objetos;
    for (int i = 0; i < lista->count(); ++i)
        objetos << static_cast<TItemObjeto<T>*>(lista->item(i))->Objeto;
    return objetos;
}

// Adds an item carrying the object unless an item with that text is listed already; then
// Aviso is shown and nothing is added.
template <class T>
void AcrescentarItem(QListWidget* lista, const QString& texto, std::shared_ptr<T> objeto,
                     const QString& Aviso, QWidget* parent);

// Asks Pergunta followed by the selected item's text; on Yes removes the item.
void RemoverItem(QListWidget* lista, const QString& Pergunta, QWidget* parent);

// The window of the user and profile maintenance forms: a list page and an edit page whose
// tabs are hidden (only code changes the page), a grid over the copy of the last list query,
// and the table of granted functions. The forms build their controls and assign the shared
// ones; this base gives them the list query, the page switch and the keys Enter and Esc.
class TfrmCadastro : public TKeyPreviewDialog {
public:
    TUserControl* UserControl() const { return FUserControl; }
    void SetUserControl(TUserControl* value) { FUserControl = value; }

    QStackedWidget* PageControl1 = nullptr; // pages without tabs: only code changes them
    QWidget* tsGeral = nullptr;             // the list page
    QWidget* tsDetalhe = nullptr;           // the edit page
    QPushButton* btnCancelar = nullptr;

    TClientDataSet cdsGrid;       // copy of the last list query
    TClientDataSet cdsPermissoes; // FUNCOD, FUNNOME, ModCod, ModNome

protected:
    explicit TfrmCadastro(TUserControl* pUC); // creates cdsPermissoes; never throws

    bool TemLinhaAtual() const; // the list has a current row
    void MostrarLista();
    // Replaces the list with the rows of sql, run on the shared dataset, and keeps the current
    // position when there is one.
    void CarregarGrade(const QString& sql);
    // Wires a button to its handler, the button disabled while the handler runs.
    void Ligar(QPushButton* botao, std::function<void()> handler);

    // Keys of the list page (F keys, Ctrl+Delete); called for every key before Enter and Esc.
    virtual void FormKeyDown(QKeyEvent* event) = 0;
    // On the list page only: the button of the key among atalhos is clicked, and excluir on
    // Ctrl+Delete (Ctrl alone held).
    void ClicarAtalho(QKeyEvent* event, std::initializer_list<std::pair<int, QPushButton*>> atalhos,
                      QPushButton* excluir);
    // Enter moves to the next control; Esc cancels the edit page or closes the window.
    bool PreviewKeyPress(QWidget* control, QKeyEvent* event) override;

    static QPushButton* Botao(const QString& caption, QWidget* parent);
    static QLineEdit* Edit(QWidget* parent, TEditCharCase charCase = TEditCharCase::ecNormal,
                           int maximo = 32767);
    // A tab page: a list or grid above its "Adicionar..." and "Remover" buttons.
    static QWidget* PainelLista(QWidget* tab, QWidget* lista, QPushButton* adicionar,
                                QPushButton* remover);
    // The grid of the granted functions over cdsPermissoes.
    TDBGrid* CriarGradePermissoes();

    TUserControl* FUserControl;
};

// The granted functions on a maintenance form's "Permissões" tab: an in-memory table of
// FUNCOD, FUNNOME, ModCod and ModNome, one row per function.
namespace PermissoesTela {
void Criar(TClientDataSet& cds); // the empty, open table
void Carregar(TClientDataSet& cds, const QList<std::shared_ptr<TFuncao>>& funcoes);
// New function objects made from the rows, first to last (nothing is loaded).
QList<std::shared_ptr<TFuncao>> Ler(TClientDataSet& cds, TUserControl* uc);
// Opens the function picker without the functions already listed and appends the chosen
// ones; a chosen function already listed is announced and ends the additions.
void Adicionar(TClientDataSet& cds, TUserControl* uc, QWidget* parent);
// Asks, then deletes the current row.
void Remover(TClientDataSet& cds, QWidget* parent);
} // namespace PermissoesTela

void AvisarItemRepetido(const QString& Aviso, QWidget* parent);

template <class T>
void AcrescentarItem(QListWidget* lista, const QString& texto, std::shared_ptr<T> objeto,
                     const QString& Aviso, QWidget* parent) {
    for (int i = 0; i < lista->count(); ++i)
        if (lista->item(i)->text() == texto) {
            AvisarItemRepetido(Aviso, parent);
            return;
        }
    lista->addItem(new TItemObjeto<T>(texto, std::move(objeto)));
}
