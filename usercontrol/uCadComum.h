#pragma once
// What the user and profile maintenance forms share: the right check of their buttons, the
// list-box items that carry user-control objects, and the table of granted functions with its
// "Adicionar..." (function picker) and "Remover".
#include <QList>
#include <QListWidgetItem>
#include <memory>

class QWidget;
class TClientDataSet;
class TFuncao;
class TUserControl;

// Asks the component for the function (its own refusal box included); with ComAviso a refusal
// also shows "Função do sistema não permitida!\r\rAcesso negado!".
bool PermiteFuncao(TUserControl* uc, int Codigo, bool ComAviso);

// A list-box item with the object it stands for; the object lives while any holder refers to
// it.
template <class T> class TItemObjeto : public QListWidgetItem {
public:
    TItemObjeto(const QString& texto, std::shared_ptr<T> objeto)
        : QListWidgetItem(texto), Objeto(std::move(objeto)) {}
    std::shared_ptr<T> Objeto;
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
