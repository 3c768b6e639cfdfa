#pragma once
// TPerfil: one profile of the user control in memory (its UCPERFIL row, its members and the
// functions it grants). Lives in a shared pointer like the user object.
#include <QList>
#include <QString>
#include <memory>

class TDMBusca;
class TFuncao;
class TUserControl;
class TUsuario;

class TPerfil {
public:
    explicit TPerfil(TUserControl* pUC);
    ~TPerfil();
    TPerfil(const TPerfil&) = delete;
    TPerfil& operator=(const TPerfil&) = delete;

    int PERCOD = 0; // 0: no profile loaded (a new profile)
    QString PerNome;
    QString PerDescricao;
    TUserControl* UserControl;                // not owned
    QList<std::shared_ptr<TUsuario>> Membros; // loaded in full, in the order of their names
    QList<std::shared_ptr<TFuncao>> Permissoes;

    void CarregamentoMinimo(int pPerCod); // the row only; lists untouched
    void Carregar(int pPerCod);           // row, members and permissions
    // Inserts or updates the row, then replaces members and permissions. Failures are shown,
    // not raised.
    void Salvar();
    // Deletes the profile and its permissions when it has no members; refusals and failures
    // are shown, not raised.
    void Excluir();
    void limpar();
    void Buscar(); // quick search over profiles; loads the chosen one minimally

private:
    std::unique_ptr<TDMBusca> FDMBusca; // created by the first search
};
