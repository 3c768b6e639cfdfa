#pragma once
// TfrmCadPerfil: the "Cadastro de Perfil" window. Its list page filters the profiles by name
// and offers include, edit and delete; its edit page holds the profile's code, name and
// description, its members and the functions it grants. Every action asks the user control
// for its function first.
#include "uCadComum.h"

class QLabel;
class QTabWidget;
class TPerfil;

class TfrmCadPerfil : public TfrmCadastro {
    Q_OBJECT
public:
    explicit TfrmCadPerfil(TUserControl* pUC); // runs no query and never throws

    // The profile of the current action; kept after a save until the next action.
    const std::shared_ptr<TPerfil>& Perfil() const { return FPerfil; }
    void SetPerfil(std::shared_ptr<TPerfil> value) { FPerfil = std::move(value); }

    // The list query: profiles whose name holds the filter text.
    void Aplicarfiltro();

    QWidget* pnFiltro;
    QLabel* Label1;
    QLineEdit* edNomefiltro;
    QPushButton* btnConsultar;
    TDBGrid* DBGrid1;
    QPushButton* btnIncluir;
    QPushButton* btnAlterar;
    QPushButton* btnExcluir;

    QLabel* Label4;
    QLabel* lbCodigo; // the profile's code as text, "0" for a new one
    QLabel* Label2;
    QLineEdit* edNomePerfil;
    QLabel* Label3;
    QLineEdit* edDescricaoPerfil;
    QTabWidget* PageControl2;
    QWidget* tsMembros;
    QWidget* pnMenbros;
    QListWidget* lbMembros; // items carry their TUsuario (TItemObjeto)
    QPushButton* btnAdicionar;
    QPushButton* btnRemover;
    QWidget* tsPermissoes;
    QWidget* Panel1;
    TDBGrid* GridPermissoes;
    QPushButton* btnAdicionarPermissao;
    QPushButton* btnRemoverPermissao;
    QPushButton* btnSalvar;
    // cdsGrid holds PERCOD, PERNOME, PERDESCRICAO.

protected:
    void FormKeyDown(QKeyEvent* event) override;

private:
    int PerCodAtual() const;
    void NovoPerfil();
    void MostrarEdicao();

    void LimparTela();
    void CarregarTela(const TPerfil& pPerfil);
    void PreencherPerfil(TPerfil& pPerfil);

    void btnConsultarClick();
    void btnIncluirClick();
    void btnAlterarClick();
    void btnExcluirClick();
    void btnSalvarClick();
    void btnCancelarClick();
    void btnAdicionarClick();
    void btnRemoverClick();
    void btnAdicionarPermissaoClick();
    void btnRemoverPermissaoClick();

    std::shared_ptr<TPerfil> FPerfil;
};
